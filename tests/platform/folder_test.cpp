// Folders held open and the walk below a root: the same cases on every
// back end (the link cases need symbolic links, which Wine does not make).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/folder.h"
#include "platform/path_utf8.h"
#include "tests/support/scratch_home.h"

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on Windows. A file that cannot be opened reads as empty,
// so an expected empty text would not prove that the file exists.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
// Replaces what the file held. The stream closes before the function returns, so the bytes are
// there for whoever looks next.
void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}
std::string text(const fs::path& path) { return path_to_utf8(path); }
// A success gives a text that no system message matches, so comparing it with an expected error
// fails legibly instead of reading an error that is not there.
template <class T>
std::string error_of(const std::expected<T, std::string>& answer) {
  return answer ? "(no error)" : answer.error();
}
// From char8_t the path is taken as UTF-8 on every system; plain char would be read in the code
// page on Windows.
fs::path u8(const char8_t* name) { return fs::path(std::u8string(name)); }

// ASSERT cannot be used in a function with a result, so a failure is thrown, and GoogleTest
// reports the exception as a failed test.
Folder open_or_die(const fs::path& path) {
  auto folder = Folder::open(text(path));
  if (!folder) throw std::runtime_error(folder.error());
  return *folder;
}

// Symbolic links where the system makes them; false under Wine.
bool try_link(const fs::path& target, const fs::path& link, bool folder) {
  // The error code keeps a refusal from throwing, so the caller can skip. The target need not
  // exist: a link to nothing is made just the same.
  std::error_code ec;
  if (folder) fs::create_directory_symlink(target, link, ec);
  else fs::create_symlink(target, link, ec);
  return !ec;
}

TEST(Folder, EveryStepActsInTheHeldFolder) {
  testing::ScratchHome home;
  const fs::path dir = home.path() / u8(u8"d\u00e9j\u00e0");
  fs::create_directories(dir);
  Folder f = open_or_die(dir);
  const std::string cafe = text(u8(u8"caf\u00e9.txt"));

  ASSERT_TRUE(f.write_new(cafe, "one"));
  EXPECT_FALSE(f.write_new(cafe, "two")) << "never over an existing entry";
  EXPECT_EQ(slurp(dir / u8(u8"caf\u00e9.txt")), "one");
  ASSERT_TRUE(f.make_folder("sub"));
  EXPECT_TRUE(f.make_folder("sub")) << "a folder there already is fine";
  EXPECT_FALSE(f.make_folder(cafe)) << "a file is no folder";
  EXPECT_FALSE(f.open_folder(cafe));

  auto file = f.look(cafe);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, EntryKind::file);
  EXPECT_EQ(file->size, 3u);
  EXPECT_EQ(f.look("sub")->kind, EntryKind::folder);
  EXPECT_FALSE(f.look("missing"));

  // Rename: without replacing an entry is kept, with it a file is replaced.
  ASSERT_TRUE(f.write_new("b.tmp", "bee"));
  // The refused rename must leave b.tmp in place too, since the next one moves it.
  EXPECT_FALSE(f.rename("b.tmp", f, cafe, false));
  EXPECT_EQ(slurp(dir / u8(u8"caf\u00e9.txt")), "one");
  ASSERT_TRUE(f.rename("b.tmp", f, cafe, true));
  EXPECT_EQ(slurp(dir / u8(u8"caf\u00e9.txt")), "bee");
  // Unlike the other steps, sync() answers with the trouble, if there is any: an answer that tests
  // false is success.
  EXPECT_FALSE(f.sync()) << "the folder's entries forced to disk";
  {
    // Held only here: Windows keeps a folder, and a file in it, while a
    // handle to it is open.
    Folder sub = open_or_die(dir / "sub");
    ASSERT_TRUE(f.move_file(cafe, sub, "moved.txt"));
    EXPECT_EQ(slurp(dir / "sub" / "moved.txt"), "bee");
    EXPECT_FALSE(f.look(cafe));

    auto reading = sub.open_file("moved.txt");
    ASSERT_TRUE(reading) << reading.error();
    char buffer[8] = {};
    // Two of the three bytes are taken, so without the rewind the next read would return 1 and not
    // 3.
    EXPECT_EQ(reading->read(buffer, 2).value(), 2u);
    ASSERT_TRUE(reading->rewind());
    EXPECT_EQ(reading->read(buffer, sizeof buffer).value(), 3u);
    EXPECT_EQ(std::string(buffer, 3), "bee");
    EXPECT_EQ(reading->size(), 3u);
    EXPECT_FALSE(f.open_file("sub")) << "a folder is not read as a file";

    const fs::path from = home.path() / "from.md";
    put(from, "copied");
    Folder source = open_or_die(home.path());
    // copy_in() is called on the folder that receives the copy, with the source folder as an
    // argument; move_file() above is called on the folder that gives the file up.
    ASSERT_TRUE(sub.copy_in("copy.md", source, "from.md"));
    ASSERT_TRUE(sub.copy_in("copy.md", source, "from.md")) << "the same bytes there count as copied";
    put(dir / "sub" / "mine.md", "the user's own");
    // The name is taken by other bytes here, so the copy is refused with kTargetExists, where
    // equal bytes counted as done.
    EXPECT_EQ(error_of(sub.copy_in("mine.md", source, "from.md")), kTargetExists);
    EXPECT_EQ(slurp(dir / "sub" / "mine.md"), "the user's own");
    // Taken away so that the listing below finds exactly two entries.
    fs::remove(dir / "sub" / "mine.md");
    EXPECT_EQ(slurp(dir / "sub" / "copy.md"), "copied");

    std::set<std::string> listed;
    // Gathered in a set because a folder lists its entries in no fixed order. "copied" is 6 bytes
    // and "bee" is 3, which gives the sizes expected below.
    ASSERT_TRUE(sub.list([&](const Folder::Listed& e) {
      listed.insert(std::string(e.name) + (e.kind == EntryKind::file ? " " + std::to_string(e.size) : " dir"));
      return true;
    }));
    EXPECT_EQ(listed, (std::set<std::string>{"copy.md 6", "moved.txt 3"}));
    int seen = 0;
    // The first call makes seen 1, and 1 < 1 is false, so the listing stops there although a
    // second entry is waiting.
    EXPECT_TRUE(sub.list([&](const Folder::Listed&) { return ++seen < 1; })) << "a listing its caller stops is no failure";
    EXPECT_EQ(seen, 1);
  }

  // The block above has closed its handle to "sub", so what refuses the removal is the files still
  // in it.
  EXPECT_FALSE(f.remove("sub")) << "a full folder is no empty one";
  put(dir / "sub" / "deep" / "er" / "x.txt", "x");
  ASSERT_TRUE(f.remove_tree("sub"));
  EXPECT_FALSE(fs::exists(dir / "sub"));
  ASSERT_TRUE(f.make_folder("empty"));
  ASSERT_TRUE(f.remove("empty"));
  EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST(Folder, ACopyWhoseStepFailsReportsIt) {
  testing::ScratchHome home;
  Folder f = open_or_die(home.path());
  const fs::path from = home.path() / "from.bin";
  put(from, std::string(200'000, 'x'));
  ASSERT_TRUE(f.copy_in("to.bin", f, "from.bin"));
  EXPECT_EQ(slurp(home.path() / "to.bin"), std::string(200'000, 'x'));
  // Takes the place of the step that moves bytes between the two descriptors. It sets errno before
  // returning -1, as the system calls do, because the error text is made from errno.
  auto failing = [](int, int, std::size_t) -> long {
    errno = EIO;
    return -1;
  };
  auto copied = f.copy_in("again.bin", f, "from.bin", failing);
  ASSERT_FALSE(copied);
  // Only the part common to all such messages is checked; the words before it are the system's
  // own.
  EXPECT_NE(copied.error().find("os error"), std::string::npos) << copied.error();
  // Nothing half made stays, under the name or beside it.
  std::set<std::string> names;
  // The whole folder is read, since an unfinished copy could lie under a temporary name that a
  // look at "again.bin" alone would miss.
  for (const auto& e : fs::directory_iterator(home.path())) names.insert(text(e.path().filename()));
  EXPECT_EQ(names.count("again.bin"), 0u);
  for (const auto& n : names) EXPECT_FALSE(n.starts_with(".velorin-copy-")) << n;
  // On one file system a move is a rename: no step is taken.
  ASSERT_TRUE(f.move_file("to.bin", f, "moved.bin", failing));
  EXPECT_EQ(slurp(home.path() / "moved.bin"), std::string(200'000, 'x'));
  EXPECT_FALSE(fs::exists(home.path() / "to.bin"));
}

// What a command checked is what it acts on: a held folder renamed away
// (and its name taken by another folder) is still the one written to.
// A walk saw a link and another program put a file or folder there before
// the link was read: the user is told to try again, not "Invalid argument".
TEST(Folder, ALinkThatIsNoLinkWhenReadSaysItChanged) {
  testing::ScratchHome home;
  put(home.path() / "f" / "was-a-link", "x");
  fs::create_directories(home.path() / "f" / "folder-now");
  Folder f = open_or_die(home.path() / "f");
  // read_link() is called straight on entries that never were links, which puts it in the same
  // position as the race without needing a second program.
  for (const char* name : {"was-a-link", "folder-now"}) {
    auto target = f.read_link(name);
    ASSERT_FALSE(target) << name;
    EXPECT_EQ(target.error(), std::string(name) + " changed while it was being used; try again");
  }
}

TEST(Folder, AHeldFolderStaysTheFolderWhenItsPathChanges) {
  testing::ScratchHome home;
  fs::create_directories(home.path() / "a");
  Folder held = open_or_die(home.path() / "a");
  fs::rename(home.path() / "a", home.path() / "moved");
  // With the old name taken again, a write that went by path would succeed in the wrong folder
  // instead of failing, and the checks below tell the two apart.
  fs::create_directories(home.path() / "a");
  ASSERT_TRUE(held.write_new("n.txt", "new"));
  EXPECT_EQ(slurp(home.path() / "moved" / "n.txt"), "new");
  EXPECT_FALSE(fs::exists(home.path() / "a" / "n.txt"));
  auto place = held.real_place();
  ASSERT_TRUE(place) << place.error();
  // The place comes first and the folder it should lie in second; the next line swaps them to show
  // that the order matters.
  EXPECT_TRUE(place_within(*place, text(fs::canonical(home.path()))));
  EXPECT_FALSE(place_within(text(fs::canonical(home.path())), *place));
#ifdef _WIN32
  // Wine keeps the name a handle was opened by; Windows follows the rename.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine tells a held folder's old place after a rename";
  }
#endif
  // Compared in canonical form because the scratch home may itself be reached through a link,
  // while real_place() gives the resolved path.
  EXPECT_EQ(*place, text(fs::canonical(home.path() / "moved")));
}

// The root is x/Docs, with x/outside as its sibling. The extra level x lets a walk step out of the
// root with ".." and still stay within the scratch home.
class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    base = home.path() / "x";
    put(base / "Docs" / "sub" / "file.txt", "inside");
    put(base / "outside" / "secret.txt", "secret");
    // Opened only once the folders exist, which is why root is an optional and not a plain member.
    root.emplace(open_or_die(base / "Docs"));
  }
  // Without a start the walk begins at the root; a start elsewhere serves for absolute paths.
  std::expected<Walked, WalkError> walk(std::vector<std::string_view> names, Links links = Links::follow,
                                        const std::optional<Folder>& start = std::nullopt) {
    return walk_below(*root, names, links, start);
  }
  // Folder and name become one string, as in ".../Docs/sub|file.txt". If the place cannot be told,
  // its error stands there instead and shows up in the failed comparison.
  static std::string where(const Spot& spot) {
    auto place = spot.folder.real_place();
    return (place ? *place : place.error()) + "|" + spot.name;
  }
  // The expected side for where(). An empty rel is skipped because appending it would add a
  // trailing separator, and the texts would no longer match.
  std::string in_root(const std::string& rel, const std::string& name) const {
    fs::path dir = fs::canonical(base / "Docs");
    if (!rel.empty()) dir /= rel;
    return text(dir) + "|" + name;
  }

  // Declared first and so destroyed last: root's handle is closed before the scratch home goes, as
  // Windows does not remove a folder that is held open.
  testing::ScratchHome home;
  fs::path base;
  std::optional<Folder> root;
};

TEST_F(Walk, FindsMissesAndStepsBackInsideTheRoot) {
  auto found = walk({"sub", "file.txt"});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->complete);
  EXPECT_EQ(where(found->target), in_root("sub", "file.txt"));
  EXPECT_EQ(where(found->entry), in_root("sub", "file.txt"));
  EXPECT_EQ(found->info->kind, EntryKind::file);

  auto missing = walk({"sub", "new", "deeper", "x"});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->complete);
  EXPECT_EQ(where(missing->target), in_root("sub", "new"));
  // An index into the names given, not a count of those left: "sub" is 0 and "new", where the walk
  // stopped, is 1, so 2 is "deeper".
  EXPECT_EQ(missing->rest, 2u);

  auto through_file = walk({"sub", "file.txt", "x"});
  ASSERT_TRUE(through_file);
  EXPECT_FALSE(through_file->complete);
  EXPECT_EQ(where(through_file->target), in_root("sub", "file.txt"));
  // Again the index after the stop: "file.txt" is 1 and "x" is 2, though only one name is left. A
  // file in the middle ends the walk early but is no error.
  EXPECT_EQ(through_file->rest, 2u);

  auto back = walk({"sub", "..", "sub", ".."});
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->complete);
  // A walk that ends by stepping back has no last name, so the spot is the folder itself with an
  // empty name.
  EXPECT_EQ(where(back->target), in_root("", ""));

  // Out and back in: the root itself, as the root's own folder.
  auto again = walk({"..", "Docs"});
  ASSERT_TRUE(again);
  EXPECT_EQ(where(again->target), in_root("", ""));
  auto other = walk({"..", "outside", "secret.txt"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().fault, WalkFault::outside);
  // An end outside the root is an error either way; found tells whether an entry is there.
  EXPECT_TRUE(other.error().found);
  auto other_missing = walk({"..", "outside", "never"});
  ASSERT_FALSE(other_missing);
  EXPECT_FALSE(other_missing.error().found);

  // Started elsewhere (an absolute path): judged by where it ends.
  auto from_base = walk({"Docs", "sub"}, Links::follow, open_or_die(base));
  ASSERT_TRUE(from_base);
  // The last name is not entered, even when it is a folder: the spot is its parent plus the name.
  EXPECT_EQ(where(from_base->target), in_root("", "sub"));
  EXPECT_EQ(walk({"outside"}, Links::follow, open_or_die(base)).error().fault, WalkFault::outside);
}

TEST_F(Walk, FollowsLinksOnlyToPlacesInsideTheRoot) {
  const fs::path docs = base / "Docs";
  if (!try_link(docs / "sub", docs / "link_in", true)) GTEST_SKIP() << "no symbolic links here (Wine makes none)";
  // A relative target is read from the folder that holds the link, so this names
  // Docs/sub/file.txt.
  ASSERT_TRUE(try_link("sub/file.txt", docs / "rel_file", false));
  ASSERT_TRUE(try_link(base / "outside", docs / "link_out", true));
  ASSERT_TRUE(try_link(base / "outside" / "never", docs / "dangling", false));
  // The link names itself, so following it would never end.
  ASSERT_TRUE(try_link("loop", docs / "loop", false));

  auto in = walk({"link_in", "file.txt"});
  ASSERT_TRUE(in);
  EXPECT_EQ(where(in->target), in_root("sub", "file.txt"));
  auto rel = walk({"rel_file"});
  ASSERT_TRUE(rel);
  EXPECT_EQ(where(rel->entry), in_root("", "rel_file")) << "the link itself";
  EXPECT_EQ(where(rel->target), in_root("sub", "file.txt")) << "what it names";
  auto up = walk({"link_in", "..", "sub"});
  ASSERT_TRUE(up);
  EXPECT_EQ(where(up->target), in_root("", "sub")) << "\"..\" after a link is the target's parent";

  EXPECT_EQ(walk({"link_out"}).error().fault, WalkFault::outside);
  // "new.txt" does not exist, yet the fault is still outside and not an incomplete walk, so a
  // caller about to create the file is stopped.
  EXPECT_EQ(walk({"link_out", "new.txt"}).error().fault, WalkFault::outside);
  // The missing target would also lie outside the root, but a link to nothing is told as dangling.
  EXPECT_EQ(walk({"dangling"}).error().fault, WalkFault::dangling);
  EXPECT_EQ(walk({"loop"}).error().fault, WalkFault::loop);
  // This same walk succeeds above with links followed, so the link alone is the reason for the
  // refusal.
  auto refused = walk({"link_in", "file.txt"}, Links::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fault, WalkFault::linked);

  // A folder the walk held, swapped for a link afterwards: the held folder
  // is written to, never what the link names.
  auto held = walk({"sub", "file.txt"});
  ASSERT_TRUE(held);
  fs::rename(docs / "sub", docs / "sub.old");
  ASSERT_TRUE(try_link(base / "outside", docs / "sub", true));
  ASSERT_TRUE(held->target.folder.write_new("late.txt", "late"));
  EXPECT_TRUE(fs::exists(docs / "sub.old" / "late.txt"));
  EXPECT_FALSE(fs::exists(base / "outside" / "late.txt"));
  // ".." from the held folder is Docs, where "sub" is now the link. value() would throw if that
  // first step failed, so a false answer can only come from refusing the link.
  EXPECT_FALSE(held->target.folder.open_folder("..").value().open_folder("sub")) << "the link is not entered";
}

}  // namespace
}  // namespace velorin::platform
