// The file commands on real bad days: a small file system that fills up, a
// read-only root, a file system mounted inside a folder to delete, a tree
// deeper than the descriptors a process may hold. What is on disk
// afterwards is compared byte for byte, with what the command answered.
// The mounts need root (CI runs as root); elsewhere those cases skip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "platform/files.h"
#include "platform/folder.h"
#include "platform/path_utf8.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "tests/workspace/tree.h"
#include "workspace/commands.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceTree;

constexpr const char* kNoMount = "mounting needs root (CAP_SYS_ADMIN); CI runs as root";

// A mount made for one test and taken away at its end.
class Mounted {
 public:
  Mounted(const std::string& source, const std::string& at, const char* type, unsigned long flags, const char* data) {
    fs::create_directories(at);
    ok_ = ::mount(source.c_str(), at.c_str(), type, flags, data) == 0;
    if (ok_) at_ = at;
  }
  static Mounted bind(const std::string& source, const std::string& at, bool read_only = false) {
    Mounted m(source, at, nullptr, MS_BIND, nullptr);
    if (m.ok_ && read_only && ::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      m.release();
    }
    return m;
  }
  Mounted(Mounted&& other) noexcept : ok_(other.ok_), at_(std::move(other.at_)) { other.ok_ = false; }
  ~Mounted() { release(); }
  bool ok() const { return ok_; }

 private:
  void release() {
    if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
    ok_ = false;
  }
  bool ok_ = false;
  std::string at_;
};

class Disk : public ::testing::Test {
 protected:
  void SetUp() override {
    source = WorkspaceTree::join(platform::path_to_utf8(t.base), "src");
    settings(t.root);
    workspace::register_workspace_commands(table);
  }
  void settings(const std::string& root, bool to_trash = true) {
    t.home.write(".velorin-desktop/config.json",
                 Json{{"root_path", root}, {"root_paths", {root}}, {"delete_to_trash", to_trash}}.dump());
  }
  Reply call(const std::string& name, Json args) {
    // As the page reads it: an answer written straight to text, parsed.
    Reply r = run_command(*table.find(name), Args(name, std::move(args)), env.env);
    if (r) *r = shell::answer_value(*r);
    return r;
  }
  static std::string told(const Reply& r) { return r ? "<ok " + r->dump() + ">" : r.error(); }
  std::string p(const std::string& rel) const { return t.at(rel); }
  std::string in_source(const std::string& rel) const { return WorkspaceTree::join(source, rel); }
  // No temporary copy left anywhere below `dir`.
  static void expect_no_temporaries(const std::string& dir) {
    for (const auto& [path, _] : WorkspaceTree::snapshot(dir)) {
      EXPECT_EQ(path.find(".velorin-copy-"), std::string::npos) << path;
    }
  }

  WorkspaceTree t;
  std::string source;
  shell::CommandTable table;
  testing::TestEnv env;
};

TEST_F(Disk, AnImportThatRunsOutOfSpaceLeavesNoPartFileAndSaysWhereItStopped) {
  const std::string small = p("Small");
  Mounted tmpfs("velorin-test", small, "tmpfs", 0, "size=2m");
  if (!tmpfs.ok()) GTEST_SKIP() << kNoMount;
  settings(small);
  const std::string big(3 << 20, 'B');
  WorkspaceTree::put(in_source("big.pdf"), big);
  auto r = call("import_folder", {{"sourcePath", source}, {"destFolder", "Thesis [g1]"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Copied 0 files, then stopped at \"big.pdf\": " + platform::os_error_text(ENOSPC));
  EXPECT_EQ(WorkspaceTree::snapshot(WorkspaceTree::join(small, "Thesis [g1]")),
            (std::map<std::string, std::string>{}))
      << "no partial document for the agent to upload";

  // With files copied before the stop, the count says so, and they are whole.
  WorkspaceTree::put(in_source("a/note.md"), "a note");
  WorkspaceTree::put(WorkspaceTree::join(small, "Thesis [g1]/a/note.md"), "a note");  // an earlier import's copy
  r = call("import_folder", {{"sourcePath", source}, {"destFolder", "Thesis [g1]"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Copied 1 file, then stopped at \"big.pdf\"") ||
              r.error().starts_with("Copied 0 files, then stopped at \"big.pdf\""))
      << r.error();
  EXPECT_EQ(WorkspaceTree::read(WorkspaceTree::join(small, "Thesis [g1]/a/note.md")), "a note");
  EXPECT_FALSE(fs::exists(WorkspaceTree::path(WorkspaceTree::join(small, "Thesis [g1]/big.pdf"))));
  expect_no_temporaries(small);
}

TEST_F(Disk, AnImportNeverReplacesTheUsersFileWithRoomOrWithout) {
  const std::string small = p("Small");
  Mounted tmpfs("velorin-test", small, "tmpfs", 0, "size=2m");
  if (!tmpfs.ok()) GTEST_SKIP() << kNoMount;
  settings(small);
  WorkspaceTree::put(in_source("thesis.md"), "the older text");
  const std::string newest(1'500'000, 'N');  // most of the disk: the copy itself cannot fit beside it
  for (const bool room : {true, false}) {
    const std::string user = WorkspaceTree::join(small, "Thesis/thesis.md");
    WorkspaceTree::put(user, room ? "the newest text" : newest);
    auto r = call("import_folder", {{"sourcePath", source}, {"destFolder", "Thesis"}});
    ASSERT_FALSE(r) << room;
    EXPECT_TRUE(r.error().starts_with("Copied 0 files, then stopped at \"thesis.md\": ")) << r.error();
    if (room) {
      EXPECT_EQ(r.error().substr(r.error().find(": ") + 2), platform::kTargetExists);
    }
    EXPECT_EQ(WorkspaceTree::read(user), room ? "the newest text" : newest) << room;
    expect_no_temporaries(small);
  }
}

// Read-only the root: nothing can move to the trash, and the answer says
// why instead of a count; every entry stays pending, every file in place.
TEST_F(Disk, RemoteDeletionsOnAReadOnlyRootSayWhyAndKeepEverything) {
  WorkspaceTree::put(p("Team [g1]/a.md"), "a");
  WorkspaceTree::put(p("Team [g1]/b.md"), "b");
  const std::string ro = platform::path_to_utf8(t.base / "ro");
  Mounted bind = Mounted::bind(t.root, ro, true);
  if (!bind.ok()) GTEST_SKIP() << kNoMount;
  settings(ro);
  const auto before = WorkspaceTree::snapshot(t.root);
  const Json pending = Json::array({Json{{"path", WorkspaceTree::join(ro, "Team [g1]/a.md")}},
                                    Json{{"path", WorkspaceTree::join(ro, "Team [g1]/b.md")}}});
  t.home.write(".velorin-desktop/state.json", Json{{"pending_remote_deletes", pending}}.dump());
  for (const bool to_trash : {true, false}) {
    settings(ro, to_trash);
    EXPECT_EQ(told(call("apply_pending_remote_deletes", Json::object())),
              std::string(to_trash ? "Could not move 2 files to the trash: " : "Could not remove 2 files: ") +
                  platform::os_error_text(EROFS));
    EXPECT_EQ(shell::load_state()["pending_remote_deletes"], pending);
    EXPECT_EQ(WorkspaceTree::snapshot(t.root), before);
  }
}

// A folder holding a mount point is refused before anything is removed,
// whether the mount is another device or a bind of the same one.
TEST_F(Disk, ADeleteNeverCrossesIntoAnotherFileSystem) {
  WorkspaceTree::put(p("Trip/own.md"), "own");
  WorkspaceTree::put(p("Trip/deeper/keep.md"), "keep");
  WorkspaceTree::put(WorkspaceTree::join(t.outside, "usb/photo.md"), "on the disk");
  struct Case {
    const char* what;
    const char* mount_at;  // below Trip
    const char* remove;    // the entry asked to delete
  };
  const Case cases[] = {
      {"bind", "deeper/usb", "Trip"},
      {"tmpfs", "deeper/usb", "Trip"},
      {"bind", "deeper/usb", "Trip/deeper/usb"},
  };
  for (const auto& c : cases) {
    const std::string at = p(std::string("Trip/") + c.mount_at);
    Mounted m = std::string(c.what) == "bind" ? Mounted::bind(WorkspaceTree::join(t.outside, "usb"), at)
                                              : Mounted("velorin-test", at, "tmpfs", 0, "size=1m");
    if (!m.ok()) GTEST_SKIP() << kNoMount;
    if (std::string(c.what) == "tmpfs") WorkspaceTree::put(WorkspaceTree::join(at, "photo.md"), "on the disk");
    const auto before = WorkspaceTree::snapshot(p("Trip"));
    const auto outside_before = WorkspaceTree::snapshot(t.outside);
    EXPECT_EQ(told(call("delete_entry", {{"relPath", c.remove}})), platform::kHoldsFileSystem) << c.what << " " << c.remove;
    EXPECT_EQ(WorkspaceTree::snapshot(p("Trip")), before) << c.what;
    EXPECT_EQ(WorkspaceTree::snapshot(t.outside), outside_before) << c.what;
    EXPECT_EQ(WorkspaceTree::read(WorkspaceTree::join(at, "photo.md")), "on the disk");
  }
  // Unmounted, the same folder goes whole.
  EXPECT_EQ(told(call("delete_entry", {{"relPath", "Trip"}})), "<ok null>");
  EXPECT_FALSE(fs::exists(WorkspaceTree::path(p("Trip"))));
  EXPECT_EQ(WorkspaceTree::read(WorkspaceTree::join(t.outside, "usb/photo.md")), "on the disk");
}

TEST_F(Disk, AMoveOntoAnotherFileSystemInsideTheRootSaysSo) {
  WorkspaceTree::put(p("a.md"), "a");
  Mounted m("velorin-test", p("Disk"), "tmpfs", 0, "size=1m");
  if (!m.ok()) GTEST_SKIP() << kNoMount;
  EXPECT_EQ(told(call("move_entry", {{"relSrc", "a.md"}, {"relDstDir", "Disk"}})),
            "The destination is on another disk or file system mounted inside the root; nothing was moved");
  EXPECT_EQ(WorkspaceTree::read(p("a.md")), "a");
  EXPECT_FALSE(fs::exists(WorkspaceTree::path(p("Disk/a.md"))));
}

// A copy takes the mode of a new file, never the source's set-user-id,
// set-group-id or executable bits.
TEST_F(Disk, CopiesTakeTheModeOfANewFile) {
  WorkspaceTree::put(in_source("id.md"), "#!/bin/sh\nid\n");
  WorkspaceTree::put(in_source("plain.md"), "plain");
  ASSERT_EQ(::chmod(WorkspaceTree::path(in_source("id.md")).c_str(), 06755), 0);
  ASSERT_EQ(::chmod(WorkspaceTree::path(in_source("plain.md")).c_str(), 0600), 0);
  const mode_t old = ::umask(022);
  auto r = call("import_folder", {{"sourcePath", source}, {"destFolder", "In"}});
  ::umask(old);
  ASSERT_TRUE(r) << r.error();
  for (const char* name : {"id.md", "plain.md"}) {
    struct stat st {};
    ASSERT_EQ(::stat(WorkspaceTree::path(p(std::string("In/") + name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
  }
}

// A tree 2,000 levels deep under a limit of 1,024 descriptors: listing and
// reading at its bottom work, an import or a delete of it is refused whole.
class DeepTree : public Disk {
 protected:
  static constexpr int kLevels = 2000;
  void SetUp() override {
    Disk::SetUp();
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(1024, saved_.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    make(p("deep"));
    make(in_source("deep"));
  }
  void TearDown() override {
    unmake(in_source("deep"));
    unmake(p("deep"));
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // kLevels folders "d" in `top`, a file at the bottom.
  static void make(const std::string& top) {
    fs::create_directories(WorkspaceTree::path(top));
    int fd = ::open(WorkspaceTree::path(top).c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kLevels; ++i) {
      ::mkdirat(fd, "d", 0755);
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    int file = ::openat(fd, "bottom.md", O_WRONLY | O_CREAT, 0644);
    (void)!::write(file, "at the bottom", 13);
    ::close(file);
    ::close(fd);
  }
  // Taken apart from the top, a few descriptors at a time: the level below
  // the top is lifted into its place until only the last one is left.
  static void unmake(const std::string& top) {
    int fd = ::open(WorkspaceTree::path(top).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    for (int guard = 0; guard <= kLevels; ++guard) {
      int d = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      if (d < 0) break;
      const bool lifted = ::renameat(d, "d", fd, "d.up") == 0;
      if (!lifted) ::unlinkat(d, "bottom.md", 0);
      ::close(d);
      ::unlinkat(fd, "d", AT_REMOVEDIR);
      if (!lifted) break;
      ::renameat(fd, "d.up", fd, "d");
    }
    ::unlinkat(fd, "bottom.md", 0);
    ::close(fd);
  }
  static std::string levels() {
    std::string rel = "deep";
    for (int i = 0; i < kLevels; ++i) rel += "/d";
    return rel;
  }
  rlimit saved_{};
};

TEST_F(DeepTree, ListAndReadWorkAtTheBottomImportAndDeleteAreRefusedWhole) {
  auto listed = call("list_dir", {{"path", levels()}});
  ASSERT_TRUE(listed) << listed.error();
  const Json items = listed->at("items");
  ASSERT_EQ(items.size(), 1u) << items.dump().substr(0, 200);
  EXPECT_EQ(items[0]["name"], "bottom.md");
  auto read = call("read_file", {{"relPath", levels() + "/bottom.md"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_NE(read->dump().find("at the bottom"), std::string::npos);

  EXPECT_EQ(told(call("import_folder", {{"sourcePath", source}, {"destFolder", "Copy"}})), platform::kTooDeep);
  EXPECT_FALSE(fs::exists(WorkspaceTree::path(p("Copy")))) << "refused before anything was made";

  EXPECT_EQ(told(call("delete_entry", {{"relPath", "deep"}})), platform::kTooDeep);
  int fd = ::open(WorkspaceTree::path(p("deep")).c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kLevels && fd >= 0; ++i) {
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0) << "every level still there";
  EXPECT_EQ(::faccessat(fd, "bottom.md", F_OK, 0), 0);
  ::close(fd);
}

}  // namespace
}  // namespace velorin
