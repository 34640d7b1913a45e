/*
 * Checks how a scan counts the documents below a list of roots and sorts them into new, changed
 * and unchanged against an index of earlier records. The first test takes the folder-name rule on
 * its own; the others build real files in a scratch home with put(), call estimate_scan() and
 * compare the counts. The index is keyed by UTF-8 path text, so the tests spell paths through
 * text(). Sizes and times are fixed, so that a record can match or miss a file on purpose.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/path_utf8.h"
#include "tests/support/file_times.h"
#include "tests/support/scratch_home.h"
#include "tests/workspace/tree.h"
#include "workspace/estimate.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;

TEST(EstimateScan, StrictGroupTagOfTopLevelNames) {
  // A blank, a dot or a non-ASCII letter between the brackets spoils the tag, as does text after
  // the closing bracket. In "Team [x] [y]" the last pair ends the name, which is enough.
  struct Case {
    const char* name;
    bool walked;
  } cases[] = {
      {"Team [a1-b_2]", true}, {"[abc]", true},       {"Team [x] [y]", true}, {".old [abc]", true},
      {"Team [a b]", false},   {"Team []", false},    {"Team [x]y", false},   {"Team [\xC3\xA9]", false},
      {"Team (abc)", false},   {"Team [a.b]", false}, {"abc]", false},        {"", false},
      {"]", false},            {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_strict_group_tag(c.name), c.walked) << c.name;
}

class Scan : public ::testing::Test {
 protected:
  // A file with a fixed size and modification time (seconds, nanoseconds).
  static void put(const fs::path& path, std::size_t size, long sec = 1700000000, long nsec = 250000000) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    // Set once the stream has closed, because writing would move the time again. A failed ASSERT
    // leaves put() alone; the calling test runs on.
    ASSERT_TRUE(testing::set_modification_time(path, testing::FileTime(std::chrono::seconds(sec) +
                                                                       std::chrono::nanoseconds(nsec))));
  }
  // The UTF-8 text of a path, as the records hold it.
  static std::string text(const fs::path& path) { return platform::path_to_utf8(path); }
  static shell::KnownFile known(std::optional<std::uint64_t> size, std::optional<double> mtime) { return {size, mtime}; }

  // Members are initialised in the order of declaration, so home_ must stay above root_ and root_
  // above group_: each path is built from the one before.
  testing::ScratchHome home_;
  fs::path root_ = home_.path() / "root";
  fs::path group_ = root_ / "Team [g1]";
};

TEST_F(Scan, WalksOnlyGroupFoldersAndSkipsIgnoredFolders) {
  put(root_ / "notes.md", 3);          // directly in the root
  put(root_ / "Letters" / "a.md", 3);  // untagged folder
  put(group_ / "a.md", 1);
  put(group_ / "photo.jpg", 1);
  put(group_ / "notes.md.tmp", 1);
  put(group_ / "deep" / "deeper" / "b.PDF", 1);
  // "Build" shows that case is ignored, while "builds" below is another name and is walked.
  for (const char* skipped : {".git", "node_modules", "Build", ".velorin-trash", ".github"}) {
    put(group_ / skipped / "c.md", 1);
  }
  put(group_ / "builds" / "d.md", 1);

  const EstimateCounts counts = estimate_scan({text(root_)}, {});
  EXPECT_EQ(counts, (EstimateCounts{3, 3, 0, 0})) << "a.md, deep/deeper/b.PDF, builds/d.md";
}

TEST_F(Scan, NeverEntersOrCountsLinks) {
  put(group_ / "a.md", 1);
  put(home_.path() / "elsewhere" / "e.md", 1);
  put(home_.path() / "elsewhere" / "f.md", 1);
  std::error_code no_link;
  // Windows may refuse to make links, and the test is then skipped; elsewhere a refusal fails it.
  // The later links use the throwing overloads, since linking is known to work by then.
  fs::create_directory_symlink(home_.path() / "elsewhere", group_ / "link-dir", no_link);
#ifdef _WIN32
  if (no_link) GTEST_SKIP() << testing::kNoLinks;
#endif
  ASSERT_FALSE(no_link) << no_link.message();
  fs::create_symlink(home_.path() / "elsewhere" / "e.md", group_ / "link.md");
  fs::create_directory_symlink(group_, root_ / "Alias [g2]");  // a link at the top level
  fs::create_symlink(group_ / "nowhere.md", group_ / "dangling.md");

  // Following link-dir would add e.md and f.md, and link.md would add e.md again. "Alias [g2]" has
  // a valid tag, so it is left out for being a link and not for its name.
  EXPECT_EQ(estimate_scan({text(root_)}, {}), (EstimateCounts{1, 1, 0, 0})) << "a.md only";
}

TEST_F(Scan, ClassifiesAgainstTheRecordsBySizeAndTime) {
  // The records' keys as the OS spells the paths.
  const std::string g = text(group_) + workspace::kPathSeparator;
  for (const char* name : {"new.md", "same.md", "one-second.md", "late.md", "size-only.md", "time-only.md"}) {
    put(group_ / name, 4);
  }
  put(group_ / "grown.md", 5);
  put(group_ / "old.md", 4, -100, 0);
  // Recorded exactly as listed, so only the before-the-epoch rule decides.
  const auto listed = testing::modification_time(group_ / "old.md").time_since_epoch();
  // floor rounds towards the past, so the remainder added below is not negative even for a time
  // before 1970.
  const auto listed_sec = std::chrono::floor<std::chrono::seconds>(listed);
  const double old_time =
      static_cast<double>(listed_sec.count()) + static_cast<double>((listed - listed_sec).count()) / 1e9;
  const bool pre_epoch = listed_sec.count() < 0;

  // The time put() sets by default, 1700000000 s plus 250000000 ns. A double holds it exactly, so
  // the offsets of 1.0 and 1.5 below are exact too.
  const double t = 1700000000.25;
  // A difference of exactly one second still counts as unchanged, 1.5 seconds does not, and a
  // record lacking its size or time counts as changed. not-there.md has a record but no file, so
  // it adds to no count.
  shell::KnownFilesIndex index{
      {g + "same.md", known(4, t)},           {g + "one-second.md", known(4, t + 1.0)},
      {g + "late.md", known(4, t - 1.5)},     {g + "grown.md", known(4, t)},
      {g + "size-only.md", known(4, {})},     {g + "time-only.md", known({}, t)},
      {g + "old.md", known(4, old_time)},       {g + "not-there.md", known(4, t)},
      {g + workspace::kPathSeparator + "new.md", known(4, t)},  // keys compare byte for byte
  };
  EstimateCounts counts = estimate_scan({text(root_)}, index);
  // Six files from the loop, plus grown.md and old.md.
  EXPECT_EQ(counts.candidate, 8u);
  // new.md is new although the index holds a similar key: that key has a doubled separator.
  EXPECT_EQ(counts.new_files, 1u);
  EXPECT_EQ(counts.unchanged, pre_epoch ? 2u : 3u) << "same, one-second (and old when the file system kept no time before 1970)";
  EXPECT_EQ(counts.changed, pre_epoch ? 5u : 4u) << "late, grown, size-only, time-only, old";
  EXPECT_EQ(counts.candidate, counts.new_files + counts.changed + counts.unchanged);
}

TEST_F(Scan, EachRootOnItsOwnAndMissingRootsCountNothing) {
  put(group_ / "Inner [g3]" / "a.md", 1);
  put(group_ / "b.md", 1);
  const std::vector<std::string> roots{text(root_), text(group_), text(home_.path() / "missing")};
  // The first root gives two files. For the second, group_ is itself the root, so b.md lies
  // directly in it and is not counted, and "Inner [g3]" gives one. The missing root adds nothing:
  // 2 + 1 + 0 = 3.
  EXPECT_EQ(estimate_scan(roots, {}), (EstimateCounts{3, 3, 0, 0})) << "Inner [g3]/a.md is reached from both roots";
  EXPECT_EQ(estimate_scan({text(home_.path() / "missing")}, {}), EstimateCounts{});
}

}  // namespace
}  // namespace velorin::workspace
