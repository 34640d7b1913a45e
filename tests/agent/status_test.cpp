/*
 * Checks what the agent status functions read from and write to the agent entry of state.json,
 * using a scratch home. Tests seed the file as text through the fixture and call the functions
 * directly. The tests of the writers then read the file back from disk, so they compare what was
 * stored and not just a return value. Between them they cover the reader, the task cleanup, the
 * start, pause and error writers, and the record made when the agent ends.
 */
#include <gtest/gtest.h>

#include "agent/status.h"
#include "shell/state.h"
#include "tests/support/scratch_home.h"

namespace velorin::agent {
namespace {

class AgentStatusRecord : public ::testing::Test {
 protected:
  void put(const std::string& text) { home_.write(".velorin-desktop/state.json", text); }
  // Text that does not parse has to be compared through raw(), because parsed() would throw on it.
  std::string raw() const { return home_.read(".velorin-desktop/state.json"); }
  Json parsed() const { return Json::parse(raw()); }

  // gtest builds a new fixture for each test, so no state file carries over and a test can begin
  // with the missing-file case.
  testing::ScratchHome home_;
};

TEST_F(AgentStatusRecord, GetStatusAnswersTheAgentValueOrUnknown) {
  const Json unknown = {{"status", "unknown"}};
  EXPECT_EQ(get_status(), unknown) << "no file";
  struct Case {
    const char* file;
    Json answer;
  };
  // A null agent is a stored value and comes back as null, while a missing agent key, an array at
  // the root or broken text gives the unknown answer.
  const Case cases[] = {
      {"{not json", unknown},
      {"[1,2]", unknown},
      {R"({"files":{}})", unknown},
      {R"({"agent":null})", Json(nullptr)},
      {R"({"agent":"odd"})", Json("odd")},
      {R"({"agent":{"status":"syncing","mode":"watch"}})", Json{{"status", "syncing"}, {"mode", "watch"}}},
  };
  for (const auto& c : cases) {
    put(c.file);
    EXPECT_EQ(get_status(), c.answer) << c.file;
  }
}

TEST_F(AgentStatusRecord, ClearTasksRemovesOnlyTasksProgressAndActiveTasks) {
  ASSERT_TRUE(clear_tasks());
  EXPECT_EQ(parsed(), Json::parse(R"({"files":{},"groups":{}})")) << "missing file: default without tasks";

  put(R"({"files":{"f":1},"tasks":{"d":{}},"agent":{"status":"syncing","progress":5,"active_tasks":[1],"started_ts":2}})");
  ASSERT_TRUE(clear_tasks());
  EXPECT_EQ(parsed(), Json::parse(R"({"files":{"f":1},"agent":{"status":"syncing","started_ts":2}})"));

  // An array at the root has no tasks to remove, so the call still reports success and the content
  // stays.
  put("[1,2]");
  ASSERT_TRUE(clear_tasks());
  EXPECT_EQ(parsed(), Json::parse("[1,2]"));
}

TEST_F(AgentStatusRecord, UnparsableStateIsNeverReplaced) {
  put("{\"files\":{\"half-written");
  EXPECT_FALSE(clear_tasks());
  // These four writers return nothing that is checked here, so the unchanged bytes are the only
  // proof that they left the file alone.
  record_agent_exit(3, "");
  mark_agent_starting();
  mark_agent_paused();
  record_agent_error("x");
  EXPECT_EQ(raw(), "{\"files\":{\"half-written");
}

TEST_F(AgentStatusRecord, StartStopAndErrorWritersTouchOnlyTheirKeys) {
  // The seeded times are integers and the writers store floats, so the type checks below tell a
  // rewritten time from an old one.
  put(R"({"files":{"f":1},"agent":{"exit_code":3,"stop_requested_ts":1,"paused_ts":1,"last_error":"old"}})");
  mark_agent_starting();
  Json agent = parsed()["agent"];
  EXPECT_EQ(agent["status"], "starting");
  EXPECT_EQ(agent["mode"], "watch");
  EXPECT_TRUE(agent["started_ts"].is_number_float());
  EXPECT_GT(agent["started_ts"].get<double>(), 1.6e9);
  EXPECT_FALSE(agent.contains("stop_requested_ts"));
  // Starting drops the old stop request but keeps the exit code, pause time and error of the
  // previous run.
  EXPECT_EQ(agent["exit_code"], 3);
  EXPECT_EQ(agent["paused_ts"], 1);
  EXPECT_EQ(agent["last_error"], "old");
  EXPECT_EQ(parsed()["files"], Json({{"f", 1}}));

  mark_agent_paused();
  agent = parsed()["agent"];
  EXPECT_EQ(agent["status"], "paused");
  EXPECT_EQ(agent["mode"], "paused");
  EXPECT_TRUE(agent["paused_ts"].is_number_float());
  EXPECT_TRUE(agent["stop_requested_ts"].is_number_float());

  record_agent_error("boom");
  agent = parsed()["agent"];
  EXPECT_EQ(agent["status"], "error");
  EXPECT_EQ(agent["mode"], "stopped");
  EXPECT_EQ(agent["last_error"], "boom");
  EXPECT_TRUE(agent["exit_ts"].is_number_float());

  put(R"({"agent":null})");
  mark_agent_paused();
  EXPECT_EQ(parsed(), Json::parse(R"({"agent":null})")) << "an agent that is not an object stays";
}

TEST_F(AgentStatusRecord, MonitorExitRows) {
  struct Case {
    const char* before;
    // Empty when waiting for the process failed. The third row shows that an exit_code already
    // stored, 1, then survives.
    std::optional<int> code;
    const char* wait_error;
    Json expect;  // agent without exit_ts
  };
  // Code 0 gives stopped and other codes give crashed, unless the agent is paused: then status and
  // mode stay, no last_error is added, and only exit_ts and a known code are written. A status of
  // 7 does not count as paused, and a file without an agent gets one.
  const Case cases[] = {
      {R"({"agent":{"status":"syncing"}})", 0, "",
       {{"status", "stopped"}, {"mode", "stopped"}, {"last_error", "sync stopped"}, {"exit_code", 0}}},
      {R"({"agent":{"status":"syncing"}})", 3, "",
       {{"status", "crashed"}, {"mode", "stopped"}, {"last_error", "sync exited with code 3"}, {"exit_code", 3}}},
      {R"({"agent":{"status":"syncing","exit_code":1}})", std::nullopt, "No child processes (os error 10)",
       {{"status", "crashed"},
        {"mode", "stopped"},
        {"last_error", "sync wait failed: No child processes (os error 10)"},
        {"exit_code", 1}}},
      {R"({"agent":{"status":"Agent PAUSED by user","mode":"paused"}})", 0, "",
       {{"status", "Agent PAUSED by user"}, {"mode", "paused"}, {"exit_code", 0}}},
      {R"({"agent":{"status":"paused"}})", std::nullopt, "e", {{"status", "paused"}}},
      {R"({"agent":{"status":7}})", 0, "",
       {{"status", "stopped"}, {"mode", "stopped"}, {"last_error", "sync stopped"}, {"exit_code", 0}}},
      {R"({"files":{}})", 137, "",
       {{"status", "crashed"}, {"mode", "stopped"}, {"last_error", "sync exited with code 137"}, {"exit_code", 137}}},
  };
  for (const auto& c : cases) {
    put(c.before);
    record_agent_exit(c.code, c.wait_error);
    Json agent = parsed()["agent"];
    ASSERT_TRUE(agent.contains("exit_ts")) << c.before;
    // The exit time differs on each run, so it is removed once its presence is checked. Comparing
    // the whole remaining object also catches keys that should not be there.
    agent.erase("exit_ts");
    EXPECT_EQ(agent, c.expect) << c.before;
  }
}

}  // namespace
}  // namespace velorin::agent
