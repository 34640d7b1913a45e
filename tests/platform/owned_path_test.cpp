/*
 * Builds folder trees with chosen modes, links and owners on the real file system and compares
 * what path_open_to_others returns with the exact text expected. No value is expected when other
 * users can neither write nor swap anything on the way; otherwise the text names the entry at
 * fault, which may be a parent folder or a link's target instead of the path asked about. Each
 * test works in its own OwnedScratch and skips when that is unusable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/owned_path.h"
#include "tests/support/owned_scratch.h"

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

// A folder the user owns holding one another user may write in (as a team
// share or the system's temporary folder is), and links between the two.
TEST(OwnedPath, EveryFolderOnTheWayAndEveryLinkTargetCounts) {
  testing::OwnedScratch owned;
  if (owned.unusable()) GTEST_SKIP() << *owned.unusable();
  const fs::path o = owned.path();
  fs::create_directories(o / "mine" / "sub");
  std::ofstream(o / "mine" / "agent") << "x";
  // The mode needs a chmod of its own: create_directories applies the umask, which commonly strips
  // the write bit for others.
  fs::create_directories(o / "shared");
  ::chmod((o / "shared").c_str(), 0777);
  std::ofstream(o / "shared" / "agent") << "x";
  fs::create_directories(o / "sticky");
  ::chmod((o / "sticky").c_str(), 01777);
  fs::create_directories(o / "sticky" / "mine");
  std::ofstream(o / "sticky" / "mine" / "agent") << "x";
  std::ofstream(o / "mine" / "open-file") << "x";
  ::chmod((o / "mine" / "open-file").c_str(), 0666);
  fs::create_symlink(o / "shared", o / "mine" / "to-shared");
  // A relative target counts from the folder holding the link, so mine/sub/up is mine, and
  // mine/sub/up/agent reaches mine/agent without touching shared.
  fs::create_symlink("..", o / "mine" / "sub" / "up");
  fs::create_symlink(o / "mine" / "agent", o / "shared" / "link-to-mine");

  struct Case {
    fs::path path;
    std::optional<std::string> expected;
  };
  const std::string s = (o / "shared").string();
  const Case cases[] = {
      {o / "mine" / "agent", std::nullopt},
      {o / "mine" / "sub" / ".." / "agent", std::nullopt},
      {o / "mine" / "sub" / "up" / "agent", std::nullopt},
      {o / "shared" / "agent", s + " is writable by other users"},
      {o / "mine" / "sub" / ".." / ".." / "shared" / "agent", s + " is writable by other users"},
      {o / "mine" / "to-shared" / "agent", s + " is writable by other users"},
      // The link lies in a folder others may write: they could swap it.
      {o / "shared" / "link-to-mine", s + " is writable by other users"},
      // Others may add to a sticky folder but not swap what is ours there.
      {o / "sticky" / "mine" / "agent", std::nullopt},
      {o / "sticky" / "mine", std::nullopt},
      {o / "sticky", (o / "sticky").string() + " is writable by other users"},
      {o / "mine" / "open-file", (o / "mine" / "open-file").string() + " is writable by other users"},
      {o / "mine" / "missing", (o / "mine" / "missing").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_open_to_others(c.path), c.expected) << c.path;
  fs::permissions(o / "shared", fs::perms::owner_all);
}

TEST(OwnedPath, AnotherUsersEntryIsRefused) {
  testing::OwnedScratch owned;
  if (owned.unusable()) GTEST_SKIP() << *owned.unusable();
  if (!testing::other_user_available()) GTEST_SKIP() << "needs root to act as another user";
  const fs::path o = owned.path();
  fs::create_directories(o / "f");
  ::chmod(o.c_str(), 0755);
  ::chmod((o / "f").c_str(), 0777);
  // The other user can only create an entry while f is open to all. Mode 755 on the new folder,
  // and closing f again afterwards, leave ownership as the one reason to refuse; with f still at
  // 0777 the answer could name f instead.
  ASSERT_EQ(testing::run_as_other_user("mkdir '" + (o / "f" / "theirs").string() + "' && chmod 755 '" +
                                       (o / "f" / "theirs").string() + "'"),
            0);
  ::chmod((o / "f").c_str(), 0755);
  EXPECT_EQ(path_open_to_others(o / "f" / "theirs"), (o / "f" / "theirs").string() + " is owned by another user");
  fs::remove(o / "f" / "theirs");
}

}  // namespace
}  // namespace velorin::platform
