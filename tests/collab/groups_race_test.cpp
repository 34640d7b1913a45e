// Binding folders to groups while the swap tool exchanges a folder `sub` of
// the root with a link to a folder outside it: the marker is written, and
// a new group's folder renamed, only where the check found them, never
// outside the root.
#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/collab/collab_fixture.h"
#include "tests/fake_service/group_routes.h"
#include "tests/workspace/swapper.h"

namespace velorin::collab {
namespace {

namespace fs = std::filesystem;

constexpr int kCalls = 300;

// Every entry below `dir` with its inode, links not followed.
std::map<std::string, ino_t> entries(const fs::path& dir) {
  std::map<std::string, ino_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[e.path().string()] = st.st_ino;
  }
  return out;
}

class GroupsRace : public CollabFixture {
 protected:
  void SetUp() override {
    CollabFixture::SetUp();
    root = home.path() / "root";
    outside = home.path() / "outside";
    for (int i = 0; i < kCalls; ++i) {
      fs::create_directories(root / "sub" / ("x-" + std::to_string(i)));
      fs::create_directories(outside / ("x-" + std::to_string(i)));
    }
    fs::create_directory_symlink(outside, root / ".swap");
    home.write(".velorin-desktop/config.json",
               Json{{"use_keychain", false}, {"base_url", fake.base_url() + "/"}, {"auth_token", "tok-1"},
                    {"user_id", "u1"}, {"root_path", root.string()}, {"root_paths", {root.string()}}}
                   .dump());
  }

  testing::GroupRoutes groups{fake, "tok-1"};
  fs::path root, outside;
};

TEST_F(GroupsRace, MarkersAndRenamesStayInsideTheRoot) {
  const auto before = entries(outside);
  ::testing::internal::CaptureStdout();  // the commands' trace lines
  {
    testing::Swapper swapper((root / "sub").string(), (root / ".swap").string(), std::nullopt);
    for (int i = 0; i < kCalls; ++i) {
      (void)call("map_folder_to_group", {{"folderPath", (root / "sub").string()}, {"groupId", "g" + std::to_string(i)}});
      (void)call("create_group_for_folder", {{"name", "x-" + std::to_string(i)}, {"parent", "sub"}});
    }
    EXPECT_GT(swapper.stop(), 0u);
  }
  ::testing::internal::GetCapturedStdout();
  const auto after = entries(outside);
  int created = 0, changed = 0, removed = 0;
  for (const auto& [path, inode] : after) {
    auto was = before.find(path);
    if (was == before.end()) ++created;
    else if (was->second != inode) ++changed;
  }
  for (const auto& entry : before) removed += after.contains(entry.first) ? 0 : 1;
  EXPECT_EQ(std::to_string(created) + " created, " + std::to_string(changed) + " changed, " + std::to_string(removed) +
                " removed",
            "0 created, 0 changed, 0 removed")
      << "outside the root: no marker written, no folder renamed";
}

// The folder to become a group's is itself exchanged with a link to the
// user's private folder (by another program of the user, as a second user
// could in a share) while "Create group" renames it: whatever wins, the
// folder bound in state.json is a folder, never the link.
TEST_F(GroupsRace, AFolderSwappedForALinkIsNeverBoundAsTheGroupFolder) {
  constexpr int kRounds = 60;
  const fs::path sub = root / "sub";
  for (int i = 0; i < kRounds; ++i) {
    fs::create_directories(sub / ("v-" + std::to_string(i)));
    fs::create_directory_symlink(outside, sub / (".bait-" + std::to_string(i)));
  }
  const auto before = entries(outside);
  std::atomic<int> current{0};
  std::atomic<bool> stop{false};
  std::thread attacker([&] {
    while (!stop) {
      const std::string i = std::to_string(current.load());
      (void)::renameat2(AT_FDCWD, (sub / ("v-" + i)).c_str(), AT_FDCWD, (sub / (".bait-" + i)).c_str(),
                        RENAME_EXCHANGE);
    }
  });
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < kRounds; ++i) {
    current = i;
    (void)call("create_group_for_folder", {{"name", "v-" + std::to_string(i)}, {"parent", "sub"}});
  }
  stop = true;
  attacker.join();
  ::testing::internal::GetCapturedStdout();

  std::ifstream in(home.path() / ".velorin-desktop" / "state.json");
  const Json state = Json::parse(in, nullptr, false);
  ASSERT_TRUE(state.is_object() && state.contains("groups"));
  int bound = 0;
  for (const auto& [id, folders] : state["groups"].items()) {
    for (const auto& folder : folders.is_array() ? folders : Json::array({folders})) {
      ++bound;
      const fs::path path = folder.get<std::string>();
      EXPECT_FALSE(fs::is_symlink(path)) << id << " is bound to a link: " << path;
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path))) << path;
    }
  }
  EXPECT_GT(bound, 0) << "some creations won the race";
  EXPECT_EQ(entries(outside), before) << "nothing written or renamed in the private folder";
}

}  // namespace
}  // namespace velorin::collab
