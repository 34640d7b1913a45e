// A root in a folder others may write (a team share without the sticky
// bit): another user moves it away and puts a link to the user's private
// folder in its place. No command acts there and the agent is not handed it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "shell/config.h"
#include "shell/root_identity.h"
#include "shell/state.h"
#include "tests/support/owned_scratch.h"
#include "tests/support/scratch_home.h"
#include "tests/workspace/tree.h"
#include "workspace/entries.h"
#include "workspace/files.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;

TEST(RootIdentity, ARootSwappedForALinkIsRefusedByEveryCommandAndNotHandedOn) {
  testing::ScratchHome home;
  const fs::path share = home.path() / "share";
  const fs::path team = share / "team";
  const fs::path mine = home.path() / "private";
  fs::create_directories(team);
  fs::create_directories(mine);
  std::ofstream(team / "t.md") << "team";
  std::ofstream(mine / "secret.md") << "secret";
  ::chmod(share.c_str(), 0777);
  const std::string root = team.string();
  shell::DesktopConfig cfg = shell::default_config();
  cfg.root_path = root;
  cfg.root_paths = {root};
  EXPECT_EQ(shell::choose_roots(cfg.root_paths, {}), cfg.root_paths);
  const Roots roots = roots_of(cfg);
  ASSERT_TRUE(list_dir(roots, std::nullopt, std::nullopt));

  const std::string swap = "mv '" + root + "' '" + root + ".moved' && ln -s '" + mine.string() + "' '" + root + "'";
  if (testing::other_user_available()) {
    ASSERT_EQ(testing::run_as_other_user(swap), 0);
  } else {
    ASSERT_EQ(std::system(swap.c_str()), 0) << "a second process of the user stands in for the other user";
  }
  const std::string replaced = "Root " + root + " was replaced; choose it again";
  EXPECT_EQ(list_dir(roots, std::nullopt, std::nullopt).error(), replaced);
  EXPECT_EQ(read_file(roots, "secret.md", 1000).error(), replaced);
  EXPECT_EQ(write_file(roots, "new.md", "eA==", true).error(), replaced);
  EXPECT_EQ(create_folder(roots, "Taxes", std::nullopt).error(), replaced);
  EXPECT_EQ(delete_entry(cfg, "secret.md").error(), replaced);
  EXPECT_EQ(rename_entry(cfg, "secret.md", "x.md").error(), replaced);
  EXPECT_TRUE(shell::usable_roots(cfg.root_paths).empty());
  EXPECT_EQ(testing::WorkspaceTree::snapshot(mine.string()), (std::map<std::string, std::string>{{(mine / "secret.md").string(), "secret"}}));

  // The share's folder back in its place: the root is the one chosen again.
  fs::remove(team);
  fs::rename(share / "team.moved", team);
  EXPECT_TRUE(list_dir(roots, std::nullopt, std::nullopt));
  EXPECT_EQ(shell::usable_roots(cfg.root_paths), cfg.root_paths);
  ::chmod(share.c_str(), 0755);
}

// A root the user chose through a link is held as the folder it led to.
TEST(RootIdentity, ALinkChosenAsARootIsFollowedOnceWhenChosen) {
  testing::ScratchHome home;
  fs::create_directories(home.path() / "real");
  fs::create_directories(home.path() / "other");
  fs::create_directory_symlink(home.path() / "real", home.path() / "via");
  const std::string via = (home.path() / "via").string();
  const std::string real = fs::canonical(home.path() / "real").string();
  EXPECT_EQ(shell::choose_roots({via}, {}), std::vector<std::string>{real});
  // Choosing it again after it was taken out records it anew.
  EXPECT_EQ(shell::choose_roots({}, {real}), std::vector<std::string>{});
  fs::remove(home.path() / "via");
  fs::create_directory_symlink(home.path() / "other", home.path() / "via");
  EXPECT_EQ(shell::choose_roots({via}, {}), std::vector<std::string>{fs::canonical(home.path() / "other").string()});
}

TEST(RootIdentity, AMissingRootIsNotAvailableAndNotHandedOn) {
  testing::ScratchHome home;
  const std::string gone = (home.path() / "unplugged").string();
  const std::string first = shell::default_root_path();
  EXPECT_EQ(shell::open_checked_root(gone).error(),
            "Root " + gone + " is not available: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(shell::usable_roots({gone, first}), std::vector<std::string>{first}) << "the default root is made on first use";
  EXPECT_TRUE(fs::is_directory(first));
}

}  // namespace
}  // namespace velorin::workspace
