/*
 * Runs the sync commands against a fake agent executable, from the command table through to the
 * child process and its recorded end. A plan set before start_sync tells the fake what to print
 * and how to end, and it leaves a record of its arguments, environment and descriptors. Reader and
 * monitor threads turn its output and exit into sync-log events, while the state file holds its
 * status. Because those threads run independently, the tests poll for expected results and sleep
 * before asserting that something did not happen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "agent/commands.h"
#include "agent/sidecar.h"
#include "platform/path_utf8.h"
#include "shell/config.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "tests/agent/fake_agent.h"
#include "tests/agent/os_forms.h"
#include "tests/support/scratch_home.h"

namespace velorin::agent {
namespace {

using namespace std::chrono_literals;

class WatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    register_agent_commands(table_);
    // Reader and monitor threads keep using the app handle and the slot
    // after a test ends, as they do in the program: these live forever.
    env_ = new testing::TestEnv;
    records_ = home_.path() / "records";
    std::filesystem::create_directories(records_);
    testing::set_env("VELORIN_FAKE_RECORD_DIR", platform::path_to_utf8(records_));
    testing::set_env("VELORIN_SIDECAR", VELORIN_FAKE_AGENT);
    // The empty element in the middle would show up as a change if the value were split and joined
    // again on its way to the agent.
    testing::set_env("PYTHONPATH", "/py1::/py2");
    // Roots that exist: the agent is handed no root that is gone.
    r1_ = platform::path_to_utf8(home_.path() / "r1");
    r2_ = platform::path_to_utf8(home_.path() / "r2");
    std::filesystem::create_directories(home_.path() / "r1");
    std::filesystem::create_directories(home_.path() / "r2");
    std::filesystem::create_directories(home_.path() / "stored");
    // The stored root and notify=true differ from what some tests pass to start_sync, which makes
    // it visible that a start saves its own settings.
    home_.write(".velorin-desktop/config.json",
                Json{{"base_url", "https://sync.example.test/api"}, {"auth_token", "tok-123"}, {"use_keychain", false},
                     {"root_paths", {platform::path_to_utf8(home_.path() / "stored")}}, {"notify", true}}
                    .dump());
  }
  void TearDown() override {
    (void)call("stop_sync");
    for (const char* name : {"VELORIN_FAKE_RECORD_DIR", "VELORIN_SIDECAR", "PYTHONPATH", "VELORIN_FAKE_PLAN"}) {
      testing::unset_env(name);
    }
  }

  // Commands are looked up by name and run with packed arguments, so these tests cover
  // registration and argument reading as well as the command itself.
  Reply call(const std::string& name, Json args = Json::object()) {
    const shell::CommandBody* body = table_.find(name);
    EXPECT_NE(body, nullptr) << name;
    return run_command(*body, Args(name, std::move(args)), env_->env);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : env_->app.events()) {
      if (e.name == "sync-log") out.push_back(e.payload.get<std::string>());
    }
    return out;
  }
  long count_lines(const std::string& line) const {
    auto all = lines();
    return std::count(all.begin(), all.end(), line);
  }
  // Looks at all events since the test began, so a line already sent by an earlier run in the same
  // test satisfies it at once. Tests that start several agents therefore wait for a different line
  // each time. The limit only matters on failure.
  bool wait_line(const std::string& line, std::chrono::milliseconds limit = 30s) const {
    return testing::eventually([&] { return count_lines(line) > 0; }, limit);
  }
  Json agent_status() const { return shell::load_state()["agent"]; }
  long held_pid() {
    // The monitor thread may empty the slot at the same moment, so the child is read under the
    // mutex. The result is 0 when no agent is held.
    std::lock_guard lock(env_->sync.mutex);
    return env_->sync.child ? env_->sync.child->pid() : 0;
  }

  testing::ScratchHome home_;
  std::string r1_, r2_;
  shell::CommandTable table_;
  testing::TestEnv* env_ = nullptr;
  std::filesystem::path records_;
};

TEST_F(WatchRun, StartsExactlyOneAgentWithItsCommandLineAndEnvironment) {
  testing::set_fake_plan({"out:ready", "hang"});
  // The address loses its spaces and final slash. The four root entries reduce to two: r1 with a
  // slash and the repeated r1 are one root, and r2 is trimmed.
  const Json args = {{"apiBase", "  https://sync.example.test/api/ "},
                     {"rootPath", r1_ + "/"},
                     {"rootPaths", {r1_, " " + r2_ + " ", r1_}},
                     {"generateFeedback", false},
                     {"pythonPath", "/ignored"}};
  std::vector<std::thread> callers;
  // Sized before the threads start, because each thread writes to its own element by reference and
  // the vector must not move them.
  std::vector<Reply> replies(3);
  for (auto& reply : replies) callers.emplace_back([&] { reply = call("start_sync", args); });
  for (auto& t : callers) t.join();
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, Json(nullptr));
  }
  ASSERT_TRUE(wait_line("ready"));
  // Leaves time for a wrongly started second agent to write its record before the records are
  // counted.
  std::this_thread::sleep_for(300ms);
  auto records = testing::fake_records(records_);
  ASSERT_EQ(records.size(), 1u) << "one agent for three calls";
  const Json& rec = records[0];
  EXPECT_EQ(rec["args"], Json({"--api", "https://sync.example.test/api", "sync", "--no-feedback", "--watch", "--root",
                               r1_, "--root", r2_}));

  // Comparing the whole environment shows that the agent inherits everything and gains just these
  // two variables.
  std::map<std::string, std::string> expected_env = testing::our_environment();
  expected_env["VELORIN_AUTH_TOKEN"] = "tok-123";
  expected_env["VELORIN_AGENT_NOTIFY_MODE"] = "off";
  EXPECT_EQ(rec["env"].get<decltype(expected_env)>(), expected_env);
  EXPECT_EQ(rec["env"]["PYTHONPATH"], "/py1::/py2") << "no package folder: inherited value unchanged";
  // A fourth entry would mean that the agent inherited a descriptor beyond its standard three.
  EXPECT_EQ(rec["fds"].size(), 3u) << rec["fds"].dump();

  EXPECT_EQ(count_lines("[spawn] prefer_sidecar=true root=" + r1_ + " notify=true generate_feedback=Some(false)"), 1);
  EXPECT_EQ(count_lines(std::string("[spawn] using sidecar at ") + VELORIN_FAKE_AGENT), 1);
  shell::DesktopConfig saved = shell::load_config();
  EXPECT_EQ(saved.base_url, "https://sync.example.test/api");
  EXPECT_EQ(saved.root_paths, (std::vector<std::string>{r1_, r2_}));
  EXPECT_EQ(agent_status()["status"], "starting");
  EXPECT_EQ(agent_status()["mode"], "watch");

  // The held process must be the agent itself: stopping acts on this pid, and a wrapper process in
  // between would give a different one.
  const long pid = held_pid();
  ASSERT_EQ(pid, rec["pid"].get<long>());
  EXPECT_EQ(call("stop_sync"), Reply(Json(nullptr)));
  EXPECT_EQ(held_pid(), 0);
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_exists(pid); })) << "killed and reaped";
  // Gives the monitor time to notice the death. A deliberate stop must stay recorded as paused and
  // must not produce an exit line.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(agent_status()["status"], "paused");
  EXPECT_EQ(agent_status()["mode"], "paused");
  for (const auto& line : lines()) EXPECT_FALSE(line.starts_with("[sync-exit]")) << line;
}

TEST_F(WatchRun, RelaysEveryOutputLine) {
  // Six entries go to standard output and five lines are expected from it, because the invalid one
  // is dropped. The empty line counts as output and has to arrive.
  testing::set_fake_plan({"out:plain", "crlf:windows line", "err:problem", "hex:6f6bff0a", "out:", "out:after",
                          "hex:7061727469616c"});
  ASSERT_TRUE(call("start_sync", {{"apiBase", "https://sync.example.test/api"}}));
  ASSERT_TRUE(wait_line("[sync-exit] code=0"));
  // The readers and the monitor are independent threads: the exit line may
  // overtake the last output lines, so wait for the streams to be relayed.
  ASSERT_TRUE(wait_line("partial"));
  ASSERT_TRUE(wait_line("[stderr] problem"));
  std::vector<std::string> from_stdout;
  for (const auto& line : lines()) {
    // Lines from the spawn trace, standard error and the exit report begin with a bracket. What
    // remains is standard output in its original order, including the empty line.
    if (!line.starts_with("[")) from_stdout.push_back(line);
  }
  EXPECT_EQ(from_stdout, (std::vector<std::string>{"plain", "windows line", "", "after", "partial"}))
      << "the line that is not UTF-8 is skipped";
  EXPECT_EQ(count_lines("[stderr] problem"), 1);
  EXPECT_EQ(count_lines("[sync-exit] code=0"), 1);
  // The exit line and the state file are written separately, so seeing the line does not mean that
  // the status is already stored.
  ASSERT_TRUE(testing::eventually([&] { return agent_status()["status"] == "stopped"; }));
  Json agent = agent_status();
  EXPECT_EQ(agent["status"], "stopped");
  EXPECT_EQ(agent["last_error"], "sync stopped");
  EXPECT_EQ(agent["exit_code"], 0);
}

TEST_F(WatchRun, CrashAndSignalDeathAreRecorded) {
  struct Case {
    std::vector<std::string> plan;
    int code;
  };
  // Death by a signal is reported as 128 plus the signal number, so signal 15 gives 143.
  const Case cases[] = {{{"exit:3"}, 3}, {{"signal:15"}, 143}};
  for (const auto& c : cases) {
    testing::set_fake_plan(c.plan);
    ASSERT_TRUE(call("start_sync", {{"apiBase", "https://sync.example.test/api"}}));
    const long pid = held_pid();
    const std::string exit_line = "[sync-exit] code=" + std::to_string(c.code);
    ASSERT_TRUE(wait_line(exit_line));
    // Checked without polling: the slot has to be empty by the time the exit line is visible, so
    // that whoever reacts to the line can start again.
    EXPECT_EQ(held_pid(), 0) << "the monitor emptied the slot";
    EXPECT_TRUE(testing::process_freed(pid)) << "reaped by the monitor";
    ASSERT_TRUE(testing::eventually([&] { return agent_status()["status"] == "crashed"; }));
    Json agent = agent_status();
    EXPECT_EQ(agent["mode"], "stopped");
    EXPECT_EQ(agent["last_error"], "sync exited with code " + std::to_string(c.code));
    EXPECT_EQ(agent["exit_code"], c.code);
    EXPECT_TRUE(agent["exit_ts"].is_number_float());
    EXPECT_EQ(count_lines(exit_line), 1);
  }
  EXPECT_EQ(testing::fake_records(records_).size(), 2u) << "a new start after an exit starts a new agent";
}

TEST_F(WatchRun, OldMonitorNeverReportsTheNextAgent) {
  testing::set_fake_plan({"hang"});
  ASSERT_TRUE(call("start_sync", {{"apiBase", "https://sync.example.test/api"}}));
  ASSERT_TRUE(call("stop_sync"));
  // The new agent stays alive for a while, so the first agent's monitor gets its chance to run
  // while the slot already holds a different child.
  testing::set_fake_plan({"sleep:1500", "exit:3"});
  ASSERT_TRUE(call("start_sync", {{"apiBase", "https://sync.example.test/api"}}));
  ASSERT_TRUE(wait_line("[sync-exit] code=3"));
  // A second report of the same exit would arrive late, so wait before counting.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(count_lines("[sync-exit] code=3"), 1);
  // 137 is 128 + 9, the code that a report on the agent killed by stop_sync would carry.
  for (const auto& line : lines()) EXPECT_NE(line, "[sync-exit] code=137") << "the stopped agent is not reported";
}

TEST_F(WatchRun, StartFailuresAreReportedAndRecorded) {
  const std::filesystem::path folder = home_.path() / "agent-folder";
  std::filesystem::create_directories(folder);
  // A folder exists but cannot be executed, so the failure comes from the operating system at
  // spawn time and not from the search for the agent.
  testing::set_env("VELORIN_SIDECAR", platform::path_to_utf8(folder));
  auto refused = call("start_sync", {{"apiBase", "https://sync.example.test/api"}, {"notify", false}});
  ASSERT_FALSE(refused);
  const std::string message = "failed to spawn sidecar: " + testing::folder_start_error();
  EXPECT_EQ(refused.error(), message);
  EXPECT_EQ(count_lines("[spawn] " + message), 1);
  Json agent = agent_status();
  EXPECT_EQ(agent["status"], "error");
  EXPECT_EQ(agent["mode"], "stopped");
  EXPECT_EQ(agent["last_error"], message);
  // The start time shows that the agent was marked as starting before the spawn failed and that
  // the error record kept that key.
  EXPECT_TRUE(agent.contains("started_ts"));
  EXPECT_FALSE(shell::load_config().notify) << "settings are saved before the start";
  EXPECT_EQ(held_pid(), 0);

  testing::unset_env("VELORIN_SIDECAR");
  // Without the override the search may find a real agent, and the missing-agent case cannot be
  // produced then. The checks above have already run.
  if (locate_sidecar()) GTEST_SKIP() << "an agent is installed beside the test program";
  auto missing = call("start_sync", {{"apiBase", "https://sync.example.test/api"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kAgentMissing);
  EXPECT_EQ(count_lines(std::string("[spawn] ") + kAgentMissing), 1);
  EXPECT_EQ(agent_status()["last_error"], kAgentMissing);
}

TEST_F(WatchRun, StatusCommandsThroughTheTable) {
  home_.write(".velorin-desktop/state.json", R"({"tasks":{"d":{}},"agent":{"status":"syncing","progress":1}})");
  EXPECT_EQ(call("get_status"), Reply(Json({{"status", "syncing"}, {"progress", 1}})));
  EXPECT_EQ(call("clear_tasks"), Reply(Json(nullptr)));
  EXPECT_EQ(call("get_status"), Reply(Json({{"status", "syncing"}})));
  EXPECT_FALSE(shell::load_state().contains("tasks"));
  // The call fails on its arguments, so no agent is needed for this test.
  EXPECT_FALSE(call("start_sync", {{"rootPath", "/r"}})) << "apiBase is required";
}

}  // namespace
}  // namespace velorin::agent
