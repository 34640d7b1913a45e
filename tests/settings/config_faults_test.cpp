// config.json on a disk that fails: reads that fail with EIO (through the
// preloaded read fault library), a small full tmpfs, and a Secret Service
// that never answers. Each case compares the file's bytes before and after.

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>

#include "platform/credential_store.h"
#include "shell/close_policy.h"
#include "shell/dispatch.h"
#include "tests/settings/settings_fixture.h"
#include "workspace/commands.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kUserConfig = R"({
  "base_url": "https://docs.example.org/api",
  "auth_token": "user-token",
  "user_id": "u7",
  "root_path": "ROOT",
  "root_paths": ["ROOT"],
  "theme": "dark",
  "close_behavior": "quit",
  "close_behavior_prompted": true,
  "use_keychain": false
})";

class ConfigFaultsTest : public testing::SettingsTest {
 protected:
  ConfigFaultsTest() {
    register_settings_commands(table);
    register_close_policy_commands(table);
    workspace::register_workspace_commands(table);
  }
  ~ConfigFaultsTest() override {
    unsetenv("VELORIN_READ_FAULT_PATH");
    unsetenv("VELORIN_READ_FAULT_SWITCH");
  }

  Reply call(const std::string& name, Json args) {
    Args a(name, std::move(args));
    return run_command(*table.find(name), a, t.env);
  }

  std::string user_config() {
    std::string text = kUserConfig;
    std::string root = (home.path() / "Notes").string();
    for (auto at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT")) text.replace(at, 4, root);
    return text;
  }

  // From now on reads of config.json fail while the switch file exists.
  void fail_reads() {
    if (dlsym(RTLD_DEFAULT, "velorin_read_fault_loaded") == nullptr) GTEST_SKIP() << "the read fault library is not preloaded";
    setenv("VELORIN_READ_FAULT_PATH", fs::canonical(home.data_dir() / "config.json").c_str(), 1);
    setenv("VELORIN_READ_FAULT_SWITCH", switch_file().c_str(), 1);
    std::ofstream(switch_file()).put('1');
  }
  void mend_reads() { fs::remove(switch_file()); }
  fs::path switch_file() { return home.path() / "disk-fails"; }

  shell::CommandTable table;
  testing::TestEnv t;
};

TEST_F(ConfigFaultsTest, UnreadableFileIsNeverReplacedAndComesBackWhenTheDiskDoes) {
  const std::string bytes = user_config();
  write_config(bytes);
  fail_reads();
  if (::testing::Test::IsSkipped()) return;

  const std::string unreadable = "Settings could not be read (Input/output error)";
  const std::string not_saved = unreadable + "; nothing was saved";
  // Loads may answer the defaults; nothing acts on them.
  EXPECT_EQ(shell::load_config(), shell::default_config());
  EXPECT_EQ(shell::load_readable_config().error(), unreadable);

  Json pane = Json::parse(shell::config_to_json(shell::default_config()));
  pane["theme"] = "light";
  struct Writer {
    const char* what;
    std::function<Reply()> run;
    std::string error;  // empty: answers null, writing nothing
  };
  const std::vector<Writer> writers = {
      {"save_settings", [&] { return call("save_settings", {{"cfg", pane}}); }, not_saved},
      {"remembered close choice",
       [&] { return call("resolve_close_behavior_decision", {{"action", "hide_to_tray"}, {"remember", true}}); },
       not_saved},
      {"close choice for this time",
       [&] { return call("resolve_close_behavior_decision", {{"action", "hide_to_tray"}, {"remember", false}}); }, ""},
      {"save_config", [&]() -> Reply {
         auto saved = shell::save_config(shell::default_config());
         if (!saved) return fail(saved.error());
         return Json(nullptr);
       }, not_saved},
      {"list_dir", [&] { return call("list_dir", Json::object()); }, unreadable},
      {"create_folder", [&] { return call("create_folder", {{"name", "Drafts"}}); }, unreadable},
  };
  for (const Writer& w : writers) {
    Reply reply = w.run();
    if (w.error.empty()) {
      EXPECT_TRUE(reply) << w.what;
    } else {
      ASSERT_FALSE(reply) << w.what;
      EXPECT_EQ(reply.error(), w.error) << w.what;
    }
    mend_reads();
    EXPECT_EQ(read_config(), bytes) << w.what;
    std::ofstream(switch_file()).put('1');
  }
  EXPECT_FALSE(fs::exists(home.data_dir() / "config.json.rejected"));
  EXPECT_FALSE(fs::exists(home.path() / "Velorin")) << "the defaults' root was made";
  EXPECT_FALSE(fs::exists(home.path() / "Notes")) << "the user's root was made";
  EXPECT_EQ(shell::take_settings_notice(), std::nullopt);

  // The disk answers again: the user's settings, and saves work.
  mend_reads();
  shell::DesktopConfig back = shell::load_config();
  EXPECT_EQ(back.theme, "dark");
  EXPECT_EQ(back.auth_token, "user-token");
  Json own = Json::parse(config_to_json(back));
  own["theme"] = "light";
  ASSERT_TRUE(call("save_settings", {{"cfg", own}}));
  EXPECT_EQ(config_file()["theme"], "light");
  EXPECT_EQ(config_file()["auth_token"], "user-token");
  EXPECT_EQ(config_file()["user_id"], "u7");
}

TEST_F(ConfigFaultsTest, RejectedFileIsSetAsideAndToldOnceThroughTheDispatcher) {
  const std::string bad = R"({"notify":"yes","theme":"dark"})";
  write_config(bad);
  shell::TaskPool pool;
  std::promise<Reply> answered;
  Json args = {{"cfg", Json::parse(shell::config_to_json(shell::default_config()))}};
  shell::Call c{"save_settings", args, std::nullopt, false, [&](Reply r) { answered.set_value(std::move(r)); }, {}};
  ASSERT_TRUE(dispatch_command(table, pool, t.env, std::move(c)));
  ASSERT_TRUE(answered.get_future().get());
  EXPECT_EQ(home.read(".velorin-desktop/config.json.rejected"), bad);
  std::vector<Json> events;
  for (const auto& e : t.app.events())
    if (e.name == "settings-notice") events.push_back(e.payload);
  ASSERT_EQ(events.size(), 1u);
  const std::string kept = (home.data_dir() / "config.json.rejected").string();
  EXPECT_EQ(events[0]["message"], "The settings file could not be read (invalid type: string \"yes\", expected a boolean); "
                                  "it was kept as " + kept + " and the settings start again from the defaults");
  // The next save replaces a readable file: nothing more to tell.
  ASSERT_TRUE(shell::save_config(shell::default_config()));
  EXPECT_EQ(shell::take_settings_notice(), std::nullopt);
  EXPECT_EQ(home.read(".velorin-desktop/config.json.rejected"), bad);
}

// Fails the test on any call: the keychain is off and was off.
class UntouchableStore : public platform::CredentialStore {
 public:
  std::expected<std::string, platform::StoreError> read(const std::string&, const std::string&) override {
    ADD_FAILURE() << "read";
    return std::unexpected(platform::StoreError::Unavailable);
  }
  std::expected<void, platform::StoreError> unlock(const std::string&, const std::string&) override {
    ADD_FAILURE() << "unlock";
    return std::unexpected(platform::StoreError::Unavailable);
  }
  std::expected<void, platform::StoreError> write(const std::string&, const std::string&,
                                                  const std::string&) override {
    ADD_FAILURE() << "write";
    return std::unexpected(platform::StoreError::Unavailable);
  }
  std::expected<void, platform::StoreError> remove(const std::string&, const std::string&) override {
    ADD_FAILURE() << "remove";
    return std::unexpected(platform::StoreError::Unavailable);
  }
};

TEST_F(ConfigFaultsTest, KeychainOffAndOffBeforeNeverAsksTheStore) {
  write_config(user_config());
  UntouchableStore untouchable;
  platform::set_credential_store_for_tests(&untouchable);
  Json pane = Json::parse(shell::config_to_json(shell::load_config()));
  for (const char* theme : {"light", "dark"}) {
    pane["theme"] = theme;
    ASSERT_TRUE(call("save_settings", {{"cfg", pane}})) << theme;
  }
  ASSERT_TRUE(call("resolve_close_behavior_decision", {{"action", "hide_to_tray"}, {"remember", true}}));
  EXPECT_EQ(config_file()["auth_token"], "user-token");
  platform::set_credential_store_for_tests(&store);

  // Turning it off still deletes what the store held.
  put_stored("https://docs.example.org/api", "old");
  pane["use_keychain"] = true;
  ASSERT_TRUE(call("save_settings", {{"cfg", pane}}));
  pane["use_keychain"] = false;
  ASSERT_TRUE(call("save_settings", {{"cfg", pane}}));
  EXPECT_EQ(stored("https://docs.example.org/api"), std::nullopt);
}

// A few hundred KiB of tmpfs over the data folder, in a mount namespace of
// this process' own; filled up to its last byte.
bool mount_full_tmpfs(const fs::path& dir, std::string& why) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("no mount namespace: ") + std::strerror(errno);
    return false;
  }
  fs::create_directories(dir);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
    why = std::string("no tmpfs: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void fill(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

TEST(ConfigFullDisk, SaveOnAFullDiskFailsWithTheReasonAndLeavesTheFile) {
  // The namespace stays with this process: the test runs in a child.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::ScratchHome home;
    std::string why;
    if (!mount_full_tmpfs(home.data_dir(), why)) {
      std::fprintf(stderr, "skipped: %s\n", why.c_str());
      std::_Exit(77);
    }
    platform::MemoryCredentialStore store;
    platform::set_credential_store_for_tests(&store);
    shell::DesktopConfig cfg = shell::default_config();
    cfg.theme = "dark";
    cfg.use_keychain = false;
    if (!save_config(cfg)) std::_Exit(2);
    const std::string before = home.read(".velorin-desktop/config.json");
    fill(home.data_dir() / "filler");
    shell::CommandTable table;
    register_settings_commands(table);
    register_close_policy_commands(table);
    testing::TestEnv t;
    Json pane = Json::parse(config_to_json(cfg));
    pane["theme"] = "light";
    Args save("save_settings", {{"cfg", pane}});
    Reply saved = run_command(*table.find("save_settings"), save, t.env);
    Args close("resolve_close_behavior_decision", {{"action", "quit"}, {"remember", true}});
    Reply closed = run_command(*table.find("resolve_close_behavior_decision"), close, t.env);
    bool ok = !saved && saved.error().find("No space left on device") != std::string::npos && !closed &&
              closed.error() == saved.error() && t.app.exit_code == -1 &&
              home.read(".velorin-desktop/config.json") == before;
    for (const auto& entry : fs::directory_iterator(home.data_dir())) {
      std::string name = entry.path().filename().string();
      if (name != "config.json" && name != "filler") ok = false;  // a temporary left
    }
    if (!ok) std::fprintf(stderr, "save: %s; close: %s\n", saved ? "ok" : saved.error().c_str(),
                          closed ? "ok" : closed.error().c_str());
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A private session bus with a Secret Service that never answers.
class HungSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/python3", X_OK) != 0 || std::system("command -v dbus-daemon >/dev/null") != 0)
      GTEST_SKIP() << "needs python3 and dbus-daemon";
    FILE* bus = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    ASSERT_NE(bus, nullptr);
    char address[512] = {};
    char pid[32] = {};
    ASSERT_NE(std::fgets(address, sizeof address, bus), nullptr);
    ASSERT_NE(std::fgets(pid, sizeof pid, bus), nullptr);
    ::pclose(bus);
    bus_pid_ = std::atoi(pid);
    std::string text(address);
    while (!text.empty() && (text.back() == '\n')) text.pop_back();
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);

    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    service_pid_ = ::fork();
    ASSERT_GE(service_pid_, 0);
    if (service_pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl("/usr/bin/python3", "python3", VELORIN_HUNG_SECRET_SERVICE, nullptr);
      std::_Exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    service_stdin_ = to_child[1];
    char ready[8] = {};
    ASSERT_EQ(::read(from_child[0], ready, 5), 5) << "the stand-in did not start";
    ::close(from_child[0]);
    platform::set_credential_store_for_tests(nullptr);
    shell::reset_token_cache_for_tests();
  }
  void TearDown() override {
    if (service_stdin_ >= 0) ::close(service_stdin_);
    if (service_pid_ > 0) ::waitpid(service_pid_, nullptr, 0);
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    if (old_address_) setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    shell::reset_token_cache_for_tests();
  }

  pid_t bus_pid_ = -1;
  pid_t service_pid_ = -1;
  int service_stdin_ = -1;
  std::optional<std::string> old_address_;
};

TEST_F(HungSecretService, EveryCallIsBoundedAndAnOffKeychainNeverWaits) {
  platform::CredentialStore& real = platform::secret_service_store();
  auto started = Clock::now();
  EXPECT_EQ(real.read("velorin-desktop", "auth_token|https://hung.example").error(),
            platform::StoreError::Unavailable);
  EXPECT_FALSE(real.write("velorin-desktop", "auth_token|https://hung.example", "t"));
  EXPECT_FALSE(real.remove("velorin-desktop", "auth_token|https://hung.example"));
  // Each is cut off after its bound (D-Bus alone would wait 25 s each).
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));

  // With the keychain on, the token goes to the file after one bounded try.
  testing::ScratchHome home;
  shell::DesktopConfig cfg = shell::default_config();
  cfg.auth_token = "tok";
  started = Clock::now();
  ASSERT_TRUE(save_config(cfg));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(Json::parse(home.read(".velorin-desktop/config.json"))["auth_token"], "tok");

  // Off and off before: saves do not wait on the store at all.
  cfg.use_keychain = false;
  ASSERT_TRUE(save_config(cfg));  // leaving the store: one bounded delete
  started = Clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save_config(cfg));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace velorin
