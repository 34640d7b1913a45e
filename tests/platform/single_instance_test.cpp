// The lock of one program per data folder and user: where it lives, the
// hand-over between two launches (the first answers from its main loop; one
// whose loop does not run counts as not answering once the limit has
// passed), a dead socket left by a killed run, launches racing each other,
// and a socket of another user posing as the first program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "platform/single_instance.h"

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
// A first program that answers is waited for however busy the machine is;
// one that never answers is given longer than the default, so the wait
// shows that the limit asked for is the one kept.
constexpr auto kAnswerLimit = 60s;
constexpr auto kStuckLimit = kHandOverLimit + 1s;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velorin-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    data_ = base_ / "data";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    if (saved_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path folder(const std::string& name, fs::perms mode) const {
    fs::path dir = base_ / name;
    fs::create_directories(dir);
    fs::permissions(dir, mode);
    return dir;
  }
  static std::vector<fs::path> sockets_in(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.is_socket()) found.push_back(entry.path());
    }
    return found;
  }
  // Runs the main loop of a first program for `span`; the activations seen.
  static int serve(InstanceListener& listener, std::chrono::milliseconds span) {
    int activations = 0;
    listener.on_activate([&] { ++activations; });
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return activations;
  }

  fs::path base_;
  fs::path data_;
  std::optional<std::string> saved_runtime_;
};

TEST_F(SingleInstance, TheHandOverCarriesTheLaunchsActivationTokenAndNothingElse) {
  InstanceClaim first = claim_single_instance(data_);
  ASSERT_EQ(first.kind, InstanceClaim::Kind::first) << first.error;
  std::vector<std::string> tokens;
  first.listener->on_activate_with_token([&](const std::string& token) { tokens.push_back(token); });
  struct Case {
    const char* wayland;  // XDG_ACTIVATION_TOKEN, null when unset
    const char* x11;      // DESKTOP_STARTUP_ID
    std::string seen;
  };
  const std::string longest(kActivationTokenLimit, 't');
  const Case cases[] = {
      {"wl-token_1:2", "x11_TIME123", "wl-token_1:2"},
      {nullptr, "launcher-42_TIME98765", "launcher-42_TIME98765"},
      {nullptr, nullptr, ""},
      {"two words", nullptr, ""},              // a blank: not a token
      {"line\nbreak", nullptr, ""},            // would end the line early
      {"", "x11_TIME5", "x11_TIME5"},          // an empty one falls back
      {longest.c_str(), nullptr, longest},
  };
  const std::string too_long(kActivationTokenLimit + 1, 't');
  auto run = [&](const char* wayland, const char* x11) {
    if (wayland) ::setenv("XDG_ACTIVATION_TOKEN", wayland, 1); else ::unsetenv("XDG_ACTIVATION_TOKEN");
    if (x11) ::setenv("DESKTOP_STARTUP_ID", x11, 1); else ::unsetenv("DESKTOP_STARTUP_ID");
    auto second = std::async(std::launch::async, [&] { return claim_single_instance(data_, kAnswerLimit).kind; });
    while (second.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(second.get(), InstanceClaim::Kind::handed_over);
  };
  for (const Case& c : cases) {
    tokens.clear();
    run(c.wayland, c.x11);
    EXPECT_EQ(tokens, std::vector<std::string>{c.seen}) << (c.wayland ? c.wayland : "-") << " " << (c.x11 ? c.x11 : "-");
  }
  tokens.clear();
  run(too_long.c_str(), nullptr);
  EXPECT_EQ(tokens, std::vector<std::string>{""});
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  ::unsetenv("DESKTOP_STARTUP_ID");
}

TEST_F(SingleInstance, AnAnsweringFirstProgramTakesTheHandOver) {
  InstanceClaim first = claim_single_instance(data_);
  ASSERT_EQ(first.kind, InstanceClaim::Kind::first) << first.error;
  std::atomic<int> activations = 0;
  first.listener->on_activate([&] { ++activations; });

  auto second = std::async(std::launch::async, [&] { return claim_single_instance(data_, kAnswerLimit).kind; });
  // The first program's loop runs while the second one waits.
  while (second.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(second.get(), InstanceClaim::Kind::handed_over);
  EXPECT_EQ(activations, 1);

  // Another data folder has a lock of its own.
  InstanceClaim other = claim_single_instance(base_ / "other");
  EXPECT_EQ(other.kind, InstanceClaim::Kind::first) << other.error;
}

TEST_F(SingleInstance, AFirstProgramWhoseLoopIsStuckDoesNotAnswer) {
  InstanceClaim first = claim_single_instance(data_);
  ASSERT_EQ(first.kind, InstanceClaim::Kind::first) << first.error;
  auto start = std::chrono::steady_clock::now();
  // Nobody iterates the main context: the first program is hung.
  InstanceClaim second = claim_single_instance(data_, kStuckLimit);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(second.kind, InstanceClaim::Kind::not_answering);
  EXPECT_EQ(second.first_pid, getpid());
  EXPECT_GE(took, kStuckLimit - 50ms);  // the wait is timed in whole milliseconds
  EXPECT_LT(took, kStuckLimit + 30s);
}

// The runtime folder serves only when no other user can change it; else the
// data folder does (made 0700 when missing), and a data folder open to
// others' writes gives no lock at all.
TEST_F(SingleInstance, TheLockLivesOnlyWhereNoOtherUserCanWrite) {
  struct Case {
    std::string name;
    std::optional<fs::path> runtime;
    fs::perms data_mode;  // none: the claim makes it
    bool in_runtime;
    bool locked;
  };
  const fs::perms owner = fs::perms::owner_all;
  std::vector<Case> cases = {
      {"no runtime folder", std::nullopt, fs::perms::none, false, true},
      {"private runtime folder", folder("run-private", owner), fs::perms::none, true, true},
      {"relative runtime folder", fs::path("run"), fs::perms::none, false, true},
      {"missing runtime folder", base_ / "absent", fs::perms::none, false, true},
      {"runtime folder all may write", folder("run-open", fs::perms::all), fs::perms::none, false, true},
      {"runtime folder its group may write", folder("run-group", owner | fs::perms::group_all), fs::perms::none,
       false, true},
      {"data folder others may read", std::nullopt, owner | fs::perms::group_read | fs::perms::group_exec |
                                                        fs::perms::others_read | fs::perms::others_exec,
       false, true},
      {"data folder all may write", std::nullopt, fs::perms::all, false, false},
  };
  if (::geteuid() == 0) {
    fs::path foreign = folder("run-foreign", owner);
    ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
    cases.push_back({"runtime folder of another user", foreign, fs::perms::none, false, true});
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path data = base_ / ("data-" + std::to_string(n++));
    if (c.data_mode != fs::perms::none) {
      fs::create_directories(data);
      fs::permissions(data, c.data_mode);
    }
    if (c.runtime) {
      ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    const std::size_t runtime_sockets = c.runtime ? sockets_in(*c.runtime).size() : 0;
    InstanceClaim claim = claim_single_instance(data);
    if (!c.locked) {
      EXPECT_EQ(claim.kind, InstanceClaim::Kind::unavailable);
      EXPECT_EQ(claim.error, "the data folder is writable by other users");
      continue;
    }
    ASSERT_EQ(claim.kind, InstanceClaim::Kind::first) << claim.error;
    if (c.in_runtime) {
      EXPECT_EQ(sockets_in(*c.runtime).size(), runtime_sockets + 1);
      EXPECT_FALSE(fs::exists(data)) << "nothing made in the data folder";
    } else {
      EXPECT_EQ(sockets_in(data), std::vector<fs::path>{data / "instance.sock"});
      if (c.runtime && fs::exists(*c.runtime)) {
        EXPECT_EQ(sockets_in(*c.runtime).size(), runtime_sockets);
      }
      if (c.data_mode == fs::perms::none) {
        EXPECT_EQ(fs::status(data).permissions(), owner);
      }
    }
  }
}

TEST_F(SingleInstance, ADeadSocketOfAKilledRunIsReplaced) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceClaim claim = claim_single_instance(data_);
    if (claim.kind != InstanceClaim::Kind::first) ::_exit(1);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child claimed first and was killed";
  ASSERT_EQ(sockets_in(data_).size(), 1u) << "its socket stays behind";

  InstanceClaim next = claim_single_instance(data_, 500ms);
  ASSERT_EQ(next.kind, InstanceClaim::Kind::first) << next.error;
  auto later = std::async(std::launch::async, [&] { return claim_single_instance(data_, kAnswerLimit).kind; });
  while (later.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(later.get(), InstanceClaim::Kind::handed_over) << "the new socket answers";
}

// Launches at the same moment, one from each process: one program runs,
// every other hands over to it.
TEST_F(SingleInstance, LaunchesRacingEachOtherEndWithOneProgram) {
  constexpr int kLaunches = 6;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kLaunches; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(gate[1]);
      char byte;
      (void)::read(gate[0], &byte, 1);  // released all at once
      InstanceClaim claim = claim_single_instance(data_);
      if (claim.kind == InstanceClaim::Kind::first) ::_exit(100 + serve(*claim.listener, 1500ms));
      ::_exit(claim.kind == InstanceClaim::Kind::handed_over ? 1 : 2);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> codes;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    codes.push_back(WEXITSTATUS(status));
  }
  int firsts = 0, handed = 0;
  for (int code : codes) {
    if (code >= 100) {
      ++firsts;
      EXPECT_EQ(code - 100, kLaunches - 1) << "every other launch reached it";
    }
    if (code == 1) ++handed;
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(handed, kLaunches - 1);
}

// The attacker's move: a process of another user listens where the first
// program would and answers as it does. The launch does not take its answer
// for a hand-over, and runs.
TEST_F(SingleInstance, AnAnswerFromAnotherUserIsNoHandOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  fs::create_directories(data_);
  fs::permissions(data_, fs::perms::owner_all);
  // The lock taken, as by a first program between its lock and its socket.
  int lock = ::open((data_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (data_ / "instance.sock").c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The kernel gives a listener's peers the credentials it had at listen().
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(3);
    if (::listen(listener, 8) != 0) ::_exit(4);
    ::alarm(10);
    for (;;) {
      int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) ::_exit(5);
      (void)::write(peer, "1", 1);
      ::close(peer);
    }
  }
  ::close(listener);
  InstanceClaim claim = claim_single_instance(data_, 1000ms);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the impostor ran until killed";
  EXPECT_EQ(claim.kind, InstanceClaim::Kind::unavailable);
  EXPECT_EQ(claim.error, "the instance socket belongs to another user");
  ::close(lock);
}

}  // namespace
}  // namespace velorin::platform
