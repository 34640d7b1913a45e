#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scratch_home.h"
#include "workspace/estimate.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;

TEST(EstimateScan, StrictGroupTagOfTopLevelNames) {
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
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  static KnownFile known(std::optional<std::uint64_t> size, std::optional<double> mtime) { return {size, mtime}; }

  testing::ScratchHome home_;
  fs::path root_ = home_.path() / "root";
  fs::path group_ = root_ / "Team [g1]";
};

TEST_F(Scan, WalksOnlyGroupFoldersAndSkipsLinksAndIgnoredFolders) {
  put(root_ / "notes.md", 3);          // directly in the root
  put(root_ / "Letters" / "a.md", 3);  // untagged folder
  put(group_ / "a.md", 1);
  put(group_ / "photo.jpg", 1);
  put(group_ / "notes.md.tmp", 1);
  put(group_ / "deep" / "deeper" / "b.PDF", 1);
  for (const char* skipped : {".git", "node_modules", "Build", ".velorin-trash", ".github"}) {
    put(group_ / skipped / "c.md", 1);
  }
  put(group_ / "builds" / "d.md", 1);
  put(home_.path() / "elsewhere" / "e.md", 1);
  put(home_.path() / "elsewhere" / "f.md", 1);
  fs::create_directory_symlink(home_.path() / "elsewhere", group_ / "link-dir");
  fs::create_symlink(home_.path() / "elsewhere" / "e.md", group_ / "link.md");
  fs::create_directory_symlink(group_, root_ / "Alias [g2]");  // a link at the top level
  fs::create_symlink(group_ / "nowhere.md", group_ / "dangling.md");

  const EstimateCounts counts = estimate_scan({root_.string()}, {});
  EXPECT_EQ(counts, (EstimateCounts{3, 3, 0, 0})) << "a.md, deep/deeper/b.PDF, builds/d.md";
}

TEST_F(Scan, ClassifiesAgainstTheRecordsBySizeAndTime) {
  const std::string g = group_.string() + "/";
  put(g + "new.md", 4);
  put(g + "same.md", 4);
  put(g + "one-second.md", 4);
  put(g + "late.md", 4);
  put(g + "grown.md", 5);
  put(g + "size-only.md", 4);
  put(g + "time-only.md", 4);
  put(g + "old.md", 4, -100, 0);
  struct stat st{};
  ASSERT_EQ(::stat((g + "old.md").c_str(), &st), 0);
  // Recorded exactly as listed, so only the before-the-epoch rule decides.
  const double old_time = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  const bool pre_epoch = st.st_mtim.tv_sec < 0;

  const double t = 1700000000.25;
  KnownFilesIndex index{
      {g + "same.md", known(4, t)},           {g + "one-second.md", known(4, t + 1.0)},
      {g + "late.md", known(4, t - 1.5)},     {g + "grown.md", known(4, t)},
      {g + "size-only.md", known(4, {})},     {g + "time-only.md", known({}, t)},
      {g + "old.md", known(4, old_time)},       {g + "not-there.md", known(4, t)},
      {group_.string() + "//new.md", known(4, t)},  // keys compare byte for byte
  };
  EstimateCounts counts = estimate_scan({root_.string()}, index);
  EXPECT_EQ(counts.candidate, 8u);
  EXPECT_EQ(counts.new_files, 1u);
  EXPECT_EQ(counts.unchanged, pre_epoch ? 2u : 3u) << "same, one-second (and old when the file system kept no time before 1970)";
  EXPECT_EQ(counts.changed, pre_epoch ? 5u : 4u) << "late, grown, size-only, time-only, old";
  EXPECT_EQ(counts.candidate, counts.new_files + counts.changed + counts.unchanged);
}

TEST_F(Scan, EachRootOnItsOwnAndMissingRootsCountNothing) {
  put(group_ / "Inner [g3]" / "a.md", 1);
  put(group_ / "b.md", 1);
  const std::vector<std::string> roots{root_.string(), group_.string(), (home_.path() / "missing").string()};
  EXPECT_EQ(estimate_scan(roots, {}), (EstimateCounts{3, 3, 0, 0})) << "Inner [g3]/a.md is reached from both roots";
  EXPECT_EQ(estimate_scan({(home_.path() / "missing").string()}, {}), EstimateCounts{});
}

}  // namespace
}  // namespace velorin::workspace
