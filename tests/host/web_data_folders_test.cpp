// The web engine's data and cache folders against other users, under any
// umask: every folder of ours 0700, whatever an earlier run left readable
// tightened, links inside never followed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/web_data_folders.h"
#include "tests/support/scratch_home.h"

namespace velorin::host {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  // lstat looks at a link itself and not at its target. The mask keeps the permission bits
  // together with setuid, setgid and sticky, and drops the file type.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void make(const fs::path& path, unsigned mode, bool folder) {
  if (folder) {
    fs::create_directories(path);
  } else {
    std::ofstream(path) << "x";
  }
  // Set explicitly, as creation takes its mode from the umask. Only the last part of the path gets
  // it: parents made on the way keep 0777 under the fixture's umask of 0. A failed assertion here
  // leaves this helper, not the calling test.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The umask belongs to the whole process, so TearDown puts the old one back for later tests.
// Members are set up in order: the scratch home exists before the paths built from it, and before
// the umask drops to 0.
class WebDataFolders : public ::testing::Test {
 protected:
  testing::ScratchHome home;
  fs::path data = home.path() / "share";
  fs::path cache = home.path() / "cache";
  mode_t old_umask = ::umask(0);
  void TearDown() override { ::umask(old_umask); }
};

// With the umask at 0 nothing narrows a new folder's mode, so 0700 must come from the code itself.
// The two outer folders do not exist yet and are made private as well.
TEST_F(WebDataFolders, MadeForTheUserAloneUnderUmaskZero) {
  auto made = prepare_web_data_folders(data.string(), cache.string());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->data, (data / "velorin-desktop/webview").string());
  EXPECT_EQ(made->cache, (cache / "velorin-desktop/webview").string());
  for (const fs::path& folder :
       {data, data / "velorin-desktop", data / "velorin-desktop/webview", data / "velorin-desktop/webview/localstorage",
        cache, cache / "velorin-desktop", cache / "velorin-desktop/webview"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
}

// Group and other lose all their bits while the owner's stay: 0644 and 0666 become 0600, and the
// script goes from 0755 to 0700, still executable. An outer folder that already exists is left
// alone, unlike one that had to be made.
TEST_F(WebDataFolders, TightensWhatAnEarlierRunLeftAndFollowsNoLink) {
  const fs::path ours = data / "velorin-desktop";
  make(data, 0755, true);
  make(ours, 0777, true);
  make(ours / "webview", 0755, true);
  make(ours / "webview/localstorage", 0777, true);
  make(ours / "webview/localstorage/velorin_app_0.localstorage", 0666, false);
  make(ours / "webview/deep/er", 0755, true);
  make(ours / "webview/deep/er/notes", 0644, false);
  make(ours / "webview/run.sh", 0755, false);
  make(cache / "velorin-desktop/webview", 0777, true);
  make(cache / "velorin-desktop/webview/hsts-storage.sqlite", 0644, false);
  const fs::path outside = home.path() / "outside";
  make(outside, 0755, true);
  make(outside / "shared.txt", 0644, false);
  // chmod follows links, so a walk that did not skip this one would change the folder outside.
  fs::create_directory_symlink(outside, ours / "webview/link");

  auto made = prepare_web_data_folders(data.string(), cache.string());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(mode_of(data), 0755u) << "the user's own XDG folder stays as it is";
  for (const char* folder : {"", "webview", "webview/localstorage", "webview/deep", "webview/deep/er"}) {
    EXPECT_EQ(mode_of(ours / folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(ours / "webview/localstorage/velorin_app_0.localstorage"), 0600u);
  EXPECT_EQ(mode_of(ours / "webview/deep/er/notes"), 0600u);
  EXPECT_EQ(mode_of(ours / "webview/run.sh"), 0700u);
  EXPECT_EQ(mode_of(cache / "velorin-desktop/webview"), 0700u);
  EXPECT_EQ(mode_of(cache / "velorin-desktop/webview/hsts-storage.sqlite"), 0600u);
  EXPECT_EQ(mode_of(outside), 0755u) << "a link inside is not followed";
  EXPECT_EQ(mode_of(outside / "shared.txt"), 0644u);
}

TEST_F(WebDataFolders, RefusesAFolderOfAnotherUser) {
  // Only root may give a folder away, so the case cannot be set up under an ordinary user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  make(data / "velorin-desktop", 0777, true);
  ASSERT_EQ(::chown((data / "velorin-desktop").c_str(), 65534, 65534), 0);
  auto made = prepare_web_data_folders(data.string(), cache.string());
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("belongs to another user"), std::string::npos) << made.error();
  // Ownership has to be checked before any mode is changed: root could have tightened this folder,
  // yet it must still read 0777 after the refusal.
  EXPECT_EQ(mode_of(data / "velorin-desktop"), 0777u) << "left as it is";
}

}  // namespace
}  // namespace velorin::host
