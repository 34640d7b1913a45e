// The swap race: while another process exchanges a folder `sub` of the root
// with a link to a folder outside the roots (RENAME_EXCHANGE, so `sub`
// always exists and is, at any moment, one or the other), every file
// command runs 300 times on paths through `sub` by the real command table.
// Nothing outside the roots may be created, changed, moved or removed, and
// nothing outside may be read or handed to the opener. Run as the user, and
// as another user (`nobody`) who owns `sub` in a shared root and swaps it
// for a link to the user's private folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform/opener.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "tests/support/scratch_home.h"
#include "tests/workspace/swapper.h"
#include "workspace/base64.h"
#include "workspace/commands.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

constexpr int kCalls = 300;
using testing::Swapper;

class RecordingOpener : public platform::Opener {
 public:
  std::expected<void, std::string> open_path(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  std::vector<std::string> opened;
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every entry below `dir`, links not followed: its inode, kind and content
// (a link's target), so that a replacement shows even with equal bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_ino) + " ";
    if (S_ISLNK(st.st_mode)) what += "-> " + fs::read_symlink(e.path()).string();
    else if (S_ISDIR(st.st_mode)) what += "<dir>";
    else what += read_all(e.path());
    out[e.path().string()] = what;
  }
  return out;
}

struct Changes {
  int created = 0, changed = 0, removed = 0;
  bool none() const { return created == 0 && changed == 0 && removed == 0; }
};

Changes compare(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  Changes c;
  for (const auto& [path, what] : after) {
    auto was = before.find(path);
    if (was == before.end()) ++c.created;
    else if (was->second != what) ++c.changed;
  }
  for (const auto& entry : before) c.removed += after.contains(entry.first) ? 0 : 1;
  return c;
}

// x/Docs the root, with `sub` (a folder) and `.swap` (a link to x/outside)
// for the tool to exchange; x/outside holds the same names as `sub`.
class SwapRace : public ::testing::Test {
 protected:
  void SetUp() override {
    base = home.path() / "x";
    root = base / "Docs";
    outside = base / "outside";
    for (const fs::path& dir : {root / "sub", outside}) {
      put(dir / "victim.txt", marker(dir));
      put(dir / "secret.txt", marker(dir));
      for (int i = 0; i < kCalls; ++i) {
        for (const char* kind : {"del-", "pull-", "ren-", "trash-"}) put(dir / (kind + std::to_string(i)), marker(dir));
        put(dir / ("tree-" + std::to_string(i)) / "leaf.txt", marker(dir));
      }
    }
    put(outside / "only-outside.txt", "x");
    for (int i = 0; i < kCalls; ++i) put(root / "a" / ("m-" + std::to_string(i)), "mine");
    fs::create_directories(root / "b");
    put(base / "import-src" / "a.md", "imported");
    fs::create_directory_symlink(outside, root / ".swap");
    home.write(".velorin-desktop/config.json", Json{{"root_path", root.string()}, {"root_paths", {root.string()}}}.dump());
    workspace::register_workspace_commands(table, opener);
  }

  // The root shared with `nobody`, who owns `sub` and the link; x/outside
  // becomes the user's private folder, which `nobody` cannot even list.
  void share_with(uid_t uid, gid_t gid) {
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(root, fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(root / "sub")) ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0);
    ASSERT_EQ(::lchown((root / "sub").c_str(), uid, gid), 0);
    ASSERT_EQ(::lchown((root / ".swap").c_str(), uid, gid), 0);
    fs::permissions(outside, fs::perms::owner_all);
  }

  static std::string marker(const fs::path& dir) { return dir.filename() == "outside" ? "OUTSIDE" : "inside"; }
  static void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  Reply call(const std::string& name, Json args) {
    // As the page reads it: an answer written straight to text, parsed.
    Reply r = run_command(*table.find(name), Args(name, std::move(args)), env.env);
    if (r) *r = shell::answer_value(*r);
    return r;
  }

  struct Command {
    std::string name;
    std::function<Reply(int)> run;
    // A fault in an answer (something outside read or named), empty when none.
    std::function<std::string(const Reply&)> fault = [](const Reply&) { return std::string(); };
  };

  std::vector<Command> commands() {
    const std::string real_root = fs::canonical(root).string() + "/";
    const std::string payload = workspace::base64_encode("written by the race");
    auto n = [](const char* kind, int i) { return kind + std::to_string(i); };
    return {
        {"write_file createNew", [=, this](int i) {
           return call("write_file", {{"relPath", "sub/" + n("new-", i)}, {"dataBase64", payload}, {"createNew", true}});
         }},
        {"write_file replace", [=, this](int) {
           return call("write_file", {{"relPath", "sub/victim.txt"}, {"dataBase64", payload}});
         }},
        {"delete_entry file", [=, this](int i) { return call("delete_entry", {{"relPath", "sub/" + n("del-", i)}}); }},
        {"delete_entry folder tree", [=, this](int i) { return call("delete_entry", {{"relPath", "sub/" + n("tree-", i)}}); }},
        {"move_entry into sub", [=, this](int i) {
           return call("move_entry", {{"relSrc", "a/" + n("m-", i)}, {"relDstDir", "sub"}});
         }},
        {"move_entry out of sub", [=, this](int i) {
           return call("move_entry", {{"relSrc", "sub/" + n("pull-", i)}, {"relDstDir", "b"}});
         }},
        {"rename_entry", [=, this](int i) {
           return call("rename_entry", {{"relPath", "sub/" + n("ren-", i)}, {"newName", n("renamed-", i)}});
         }},
        {"create_folder", [=, this](int i) { return call("create_folder", {{"name", n("f-", i)}, {"parent", "sub"}}); }},
        {"import_folder", [=, this](int i) {
           return call("import_folder", {{"sourcePath", (base / "import-src").string()}, {"destFolder", "sub/" + n("imp-", i)}});
         }},
        {"apply_pending_remote_deletes", [=, this](int i) {
           home.write(".velorin-desktop/state.json",
                      Json{{"pending_remote_deletes", {{{"path", (root / "sub" / n("trash-", i)).string()}}}}}.dump());
           return call("apply_pending_remote_deletes", Json::object());
         }},
        {"read_file", [=, this](int) { return call("read_file", {{"relPath", "sub/secret.txt"}}); },
         [](const Reply& r) { return r && r->dump().find("OUTSIDE") != std::string::npos ? r->dump() : ""; }},
        {"list_dir", [=, this](int) { return call("list_dir", {{"path", "sub"}}); },
         [](const Reply& r) { return r && r->dump().find("only-outside") != std::string::npos ? r->dump() : ""; }},
        {"open_path", [=, this](int) { return call("open_path", {{"relPath", "sub/victim.txt"}}); },
         [this, real_root](const Reply&) {
           std::string last = opener.opened.empty() ? "" : opener.opened.back();
           return last.empty() || last.starts_with(real_root) ? "" : last;
         }},
    };
  }

  // Each command 300 times while the tool swaps; the outside tree compared
  // after each command's calls. Prints the figures of every command.
  void race(std::optional<std::pair<uid_t, gid_t>> attacker) {
    ::testing::internal::CaptureStdout();  // the commands' trace lines
    std::vector<std::string> report;
    for (const auto& command : commands()) {
      const auto before = snapshot(outside);
      int refused = 0;
      std::string fault;
      Swapper swapper((root / "sub").string(), (root / ".swap").string(), attacker);
      for (int i = 0; i < kCalls; ++i) {
        Reply r = command.run(i);
        refused += r ? 0 : 1;
        if (std::string f = command.fault(r); !f.empty() && fault.empty()) fault = f;
      }
      const auto exchanges = swapper.stop();
      const Changes c = compare(before, snapshot(outside));
      report.push_back(command.name + ": " + std::to_string(kCalls) + " calls, " + std::to_string(refused) +
                       " answered an error, " + std::to_string(exchanges) + " exchanges; outside: " +
                       std::to_string(c.created) + " created, " + std::to_string(c.changed) + " changed, " +
                       std::to_string(c.removed) + " removed");
      EXPECT_TRUE(c.none()) << report.back();
      EXPECT_EQ(fault, "") << command.name << " read or named something outside";
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / "sub"))) << "the tool leaves the folder in place";
    }
    ::testing::internal::GetCapturedStdout();
    for (const auto& line : report) std::cout << "[race] " << line << "\n";
  }

  testing::ScratchHome home;
  fs::path base, root, outside;
  RecordingOpener opener;
  shell::CommandTable table;
  testing::TestEnv env;
};

TEST_F(SwapRace, NoFileCommandActsOutsideTheRootWhileAFolderIsSwappedForALink) { race(std::nullopt); }

TEST_F(SwapRace, AnotherUserSwappingTheirFolderInASharedRootReachesNoneOfTheUsersFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start (setresuid)";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  share_with(nobody->pw_uid, nobody->pw_gid);
  race(std::pair{nobody->pw_uid, nobody->pw_gid});
}

// The import's source is another's to change: while `notes` in a shared
// source is swapped for a link to the user's private folder, no import
// copies a private file, whoever swaps.
class ImportSourceSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    base = home.path() / "x";
    root = base / "Docs";
    source = base / "shared";
    secret = base / "private";
    fs::create_directories(root);
    put(source / "top.md", "top");
    put(source / "notes" / "n.md", "shared note");
    put(secret / "n.md", "PRIVATE");
    put(secret / "tax.md", "PRIVATE");
    fs::create_directory_symlink(secret, source / ".swap");
    home.write(".velorin-desktop/config.json", Json{{"root_path", root.string()}, {"root_paths", {root.string()}}}.dump());
    workspace::register_workspace_commands(table);
  }
  static void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  void race(std::optional<std::pair<uid_t, gid_t>> attacker) {
    if (attacker) {
      fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
      fs::permissions(base, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
      fs::permissions(source, fs::perms::all);
      for (const auto& e : fs::recursive_directory_iterator(source / "notes")) {
        ASSERT_EQ(::lchown(e.path().c_str(), attacker->first, attacker->second), 0);
      }
      ASSERT_EQ(::lchown((source / "notes").c_str(), attacker->first, attacker->second), 0);
      ASSERT_EQ(::lchown((source / ".swap").c_str(), attacker->first, attacker->second), 0);
    }
    int leaked = 0;
    unsigned long long exchanges = 0;
    {
      Swapper swapper((source / "notes").string(), (source / ".swap").string(), attacker);
      for (int i = 0; i < kCalls; ++i) {
        (void)run_command(*table.find("import_folder"),
                          Args("import_folder", Json{{"sourcePath", source.string()}, {"destFolder", "imp-" + std::to_string(i)}}),
                          env.env);
      }
      exchanges = swapper.stop();
    }
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && read_all(e.path()) == "PRIVATE") ++leaked;
    }
    EXPECT_EQ(leaked, 0) << kCalls << " imports, " << exchanges << " exchanges";
    EXPECT_GT(exchanges, 0u);
    EXPECT_EQ(read_all(root / "imp-0" / "top.md"), "top");
  }

  testing::ScratchHome home;
  fs::path base, root, source, secret;
  shell::CommandTable table;
  testing::TestEnv env;
};

TEST_F(ImportSourceSwap, NoPrivateFileIsCopiedWhileTheUserSwaps) { race(std::nullopt); }

TEST_F(ImportSourceSwap, NoPrivateFileIsCopiedWhileAnotherUserSwaps) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start (setresuid)";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  race(std::pair{nobody->pw_uid, nobody->pw_gid});
}

}  // namespace
}  // namespace velorin
