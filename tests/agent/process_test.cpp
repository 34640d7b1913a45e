/*
 * Drives ChildProcess against a real fake agent program and checks the result from both sides:
 * what the parent sees through pipes, exit codes and pids, and what the child wrote to its record
 * folder. The fixture names that folder in the environment, start() sets the plan the agent
 * follows and spawns it, and the record is read after wait(), when the child has finished.
 * Environment changes are process-wide, so the fixture clears its own after each test.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <map>

#include "platform/path_utf8.h"
#include "platform/process.h"
#include "tests/agent/fake_agent.h"
#include "tests/agent/os_forms.h"
#include "tests/support/scratch_home.h"

namespace velorin::agent {
namespace {

using platform::ChildProcess;
using platform::ProcessSpec;

// Gathers chunks until a read returns zero bytes, the end of the stream, or fails; a failure just
// ends the loop, so callers see the text gathered so far.
std::string read_all(platform::PipeReader& pipe) {
  std::string out;
  char buf[512];
  while (auto n = pipe.read_some(buf, sizeof buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records_ = home_.path() / "records";
    std::filesystem::create_directories(records_);
    testing::set_env("VELORIN_FAKE_RECORD_DIR", platform::path_to_utf8(records_));
    testing::unset_env("VELORIN_FAKE_PLAN");
  }
  void TearDown() override {
    testing::unset_env("VELORIN_FAKE_RECORD_DIR");
    testing::unset_env("VELORIN_FAKE_PLAN");
  }
  std::shared_ptr<ChildProcess> start(const std::vector<std::string>& steps,
                                      std::vector<std::string> args = {"--api", "B", "sync", "--watch"}) {
    testing::set_fake_plan(steps);
    ProcessSpec spec;
    spec.program = VELORIN_FAKE_AGENT;
    spec.args = std::move(args);
    auto child = ChildProcess::spawn(spec);
    // error() runs only when the expectation fails, which matters because an expected holding a
    // value has no error to read. On failure the caller gets null and must check for it before
    // use.
    EXPECT_TRUE(child.has_value()) << child.error();
    return child ? *child : nullptr;
  }

  testing::ScratchHome home_;
  std::filesystem::path records_;
};

TEST_F(ChildProcessTest, ArgumentsEnvironmentAndDescriptorsAreExact) {
  testing::set_env("VELORIN_TEST_REPLACED", "ours");
  testing::set_fake_plan({"out:hello", "err:oops"});
  ProcessSpec spec;
  spec.program = VELORIN_FAKE_AGENT;
  // The arguments hold quoting traps: inner quotes, a $HOME no shell may expand, and a trailing
  // backslash, which on Windows would escape the closing quote of a joined command line.
  spec.args = {"--api", "a b \"c\" $HOME", "sync", "--root", "", "--root", "C:\\x;y", "--root", "trailing\\",
               "--root", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"};
  spec.set_env("VELORIN_TEST_REPLACED", "theirs");
  spec.set_env("VELORIN_TEST_ADDED", "");
  spec.set_env("VELORIN_TEST_TEXT", "caf\xc3\xa9;\xe6\x97\xa5\xe6\x9c\xac");
  std::expected<std::shared_ptr<ChildProcess>, std::string> child;
  {
    // Descriptors a careless library might leave inheritable.
    testing::InheritableBait bait;
    child = ChildProcess::spawn(spec);
  }
  ASSERT_TRUE(child.has_value()) << child.error();

  auto out = (*child)->take_stdout();
  auto err = (*child)->take_stderr();
  ASSERT_TRUE(out && err);
  EXPECT_EQ((*child)->take_stdout(), nullptr);
  EXPECT_EQ(read_all(*out), "hello\n");
  EXPECT_EQ(read_all(*err), "oops\n");
  EXPECT_EQ((*child)->wait(), 0);

  auto records = testing::fake_records(records_);
  ASSERT_EQ(records.size(), 1u);
  const Json& rec = records[0];
  EXPECT_EQ(rec["args"], Json(spec.args));

  std::map<std::string, std::string> expected_env = testing::our_environment();
  expected_env["VELORIN_TEST_REPLACED"] = "theirs";
  expected_env["VELORIN_TEST_ADDED"] = "";
  expected_env["VELORIN_TEST_TEXT"] = "caf\xc3\xa9;\xe6\x97\xa5\xe6\x9c\xac";
  EXPECT_EQ(rec["env"].get<decltype(expected_env)>(), expected_env);

  const Json& fds = rec["fds"];
  // A bait handle that leaked into the child would show up here as a fourth entry.
  EXPECT_EQ(fds.size(), 3u) << fds.dump();
  EXPECT_TRUE(testing::is_null_device(fds["0"])) << fds.dump();
  EXPECT_TRUE(testing::is_pipe(fds["1"])) << fds.dump();
  EXPECT_TRUE(testing::is_pipe(fds["2"])) << fds.dump();
  EXPECT_NE(fds["1"], fds["2"]);
  testing::unset_env("VELORIN_TEST_REPLACED");
}

TEST_F(ChildProcessTest, ChildGetsDefaultSignalState) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signal dispositions or masks for a child to inherit";
#else
  // Ignored signals and the blocked mask survive exec, so a child would start with them unless
  // spawn resets both.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {}, old_hup {};
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  auto child = start({});
  // Restored before the first ASSERT, which returns from the test on failure and would leave these
  // settings to the tests after it.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
  auto records = testing::fake_records(records_);
  ASSERT_EQ(records.size(), 1u);
  // glibc leaves its two internal signals (32, 33) ignored across
  // posix_spawn and installs its own handlers for them in the new program;
  // every application signal must be back at its default.
  const auto ignored = std::stoull(records[0]["signals"]["ignored"].get<std::string>(), nullptr, 16);
  // Bit n-1 stands for signal n, so these are signals 32 and 33. An inherited SIGHUP (1) and
  // SIGPIPE (13) would read as 0x1001 and survive the masking.
  const unsigned long long glibc_internal = (1ULL << 31) | (1ULL << 32);
  EXPECT_EQ(ignored & ~glibc_internal, 0u) << records[0]["signals"].dump();
  EXPECT_EQ(records[0]["signals"]["blocked"], "0000000000000000");
#endif
}

// On Windows "signal:N" ends the fake agent at once with 128 + N: the codes
// match, though no signal is decoded there.
TEST_F(ChildProcessTest, ExitCodesAndSignalDeaths) {
  struct Case {
    std::vector<std::string> plan;
    int code;
  };
  const Case cases[] = {{{}, 0}, {{"exit:3"}, 3}, {{"exit:255"}, 255}, {{"signal:15"}, 128 + 15}, {{"signal:6"}, 128 + 6}};
  for (const auto& c : cases) {
    auto child = start(c.plan);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), c.code) << Json(c.plan).dump();
    // wait() has already collected the child, and POSIX hands out an exit status only once, so the
    // code must come from what ChildProcess kept.
    EXPECT_EQ(child->try_wait().value(), std::optional<int>(c.code)) << "the code stays known";
    EXPECT_TRUE(child->terminate()) << "an exited child counts as terminated";
  }
}

TEST_F(ChildProcessTest, TryWaitWhileRunningThenTerminate) {
  auto child = start({"hang"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->try_wait().value(), std::optional<int>());
  EXPECT_TRUE(child->terminate());
  std::optional<int> code;
  // The exit may show only some time after terminate() returns, so the code is polled for. A
  // failed try_wait counts as not yet.
  ASSERT_TRUE(testing::eventually([&] {
    auto r = child->try_wait();
    code = r ? *r : std::nullopt;
    return code.has_value();
  }));
  EXPECT_EQ(*code, testing::kKilledCode);
}

TEST_F(ChildProcessTest, DroppedChildrenAreReapedNotLeftAsZombies) {
  long quick_pid = 0;
  long killed_pid = 0;
  {
    auto quick = start({});
    auto killed = start({"hang"});
    ASSERT_TRUE(quick && killed);
    // The pids are noted while the handles live. Neither child is waited for here, and an unreaped
    // one would keep its pid on Linux after it ended.
    quick_pid = quick->pid();
    killed_pid = killed->pid();
    EXPECT_TRUE(killed->terminate());
  }
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_exists(quick_pid); }));
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_exists(killed_pid); }));
}

TEST_F(ChildProcessTest, StartFailuresCarryTheOsText) {
  ProcessSpec folder;
  folder.program = home_.path();
  auto refused = ChildProcess::spawn(folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), testing::folder_start_error());

  ProcessSpec missing;
  missing.program = home_.path() / "no-such-agent";
  auto absent = ChildProcess::spawn(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), testing::missing_program_error());
}

TEST_F(ChildProcessTest, FakeAgentRefusesOtherCommandLines) {
  auto child = start({}, {"--api", "B", "upload"});
  ASSERT_TRUE(child);
  auto err = child->take_stderr();
  EXPECT_TRUE(read_all(*err).starts_with("fake-agent: unexpected command line:"));
  EXPECT_EQ(child->wait(), 64);
  // The refusal comes before any record is written, so the record folder stays empty.
  EXPECT_TRUE(testing::fake_records(records_).empty());
}

}  // namespace
}  // namespace velorin::agent
