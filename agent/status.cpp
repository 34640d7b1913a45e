/*
 * Keeps the agent's part of the shared state document: its status, mode, times and last error.
 * Each change runs as a callback inside shell::update_state, so reading and editing happen in one
 * update. The mark and record functions give no result back, while clear_tasks reports a failed
 * update. Order matters between two of them: a pause must be marked before the exit is recorded,
 * or a requested stop is noted as an ordinary exit or a crash.
 */
#include "agent/status.h"

#include <chrono>

#include "platform/text.h"
#include "shell/state.h"

namespace velorin::agent {

namespace {

// Applies `change` to the `agent` object, created when absent; a document
// that is not an object, or an `agent` that is not one, stays as it is.
void change_agent(const std::function<void(Json&)>& change) {
  (void)shell::update_state([&](Json& state) -> std::expected<void, std::string> {
    if (!state.is_object()) return {};
    if (!state.contains("agent")) state["agent"] = Json::object();
    Json& agent = state["agent"];
    if (agent.is_object()) change(agent);
    return {};
  });
}

}  // namespace

double now_ts() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives 0 instead of a negative time; otherwise 1500000000 ns becomes
  // 1.5 s.
  if (ns < 0) return 0.0;
  return static_cast<double>(ns) / 1e9;
}

Json get_status() {
  // The snapshot stays held until the return has copied the agent object out of it.
  auto copy = shell::read_state();
  if (const Json* agent = copy->member("agent")) return *agent;
  return Json{{"status", "unknown"}};
}

std::expected<void, std::string> clear_tasks() {
  return shell::update_state([](Json& state) -> std::expected<void, std::string> {
    if (!state.is_object()) return {};
    state.erase("tasks");
    if (auto agent = state.find("agent"); agent != state.end() && agent->is_object()) {
      // Only the task details go; status, mode and times stay. Erasing an absent key does nothing.
      agent->erase("progress");
      agent->erase("active_tasks");
    }
    return {};
  });
}

void mark_agent_starting() {
  change_agent([](Json& agent) {
    agent["status"] = "starting";
    agent["mode"] = "watch";
    agent["started_ts"] = now_ts();
    // A stop request from an earlier run must not appear to apply to this one.
    agent.erase("stop_requested_ts");
  });
}

void mark_agent_paused() {
  change_agent([](Json& agent) {
    // record_agent_exit looks for this word to tell a requested stop from an unexpected one.
    agent["status"] = "paused";
    agent["mode"] = "paused";
    agent["paused_ts"] = now_ts();
    agent["stop_requested_ts"] = now_ts();
  });
}

void record_agent_error(const std::string& message) {
  change_agent([&](Json& agent) {
    agent["status"] = "error";
    agent["mode"] = "stopped";
    agent["last_error"] = message;
    agent["exit_ts"] = now_ts();
  });
}

void record_agent_exit(std::optional<int> code, const std::string& wait_error) {
  change_agent([&](Json& agent) {
    std::string status_text;
    if (auto it = agent.find("status"); it != agent.end() && it->is_string()) status_text = it->get<std::string>();
    // Any status containing the word counts, in any letter case; a missing or non-text status is
    // empty and does not.
    bool paused = platform::utf8_lower(status_text).find("paused") != std::string::npos;
    agent["exit_ts"] = now_ts();
    if (code) agent["exit_code"] = *code;
    // A paused agent was meant to end: its exit time and code are kept, but status, mode and last
    // error stay as they are.
    if (paused) return;
    // An absent code is not equal to 0, so a failed wait counts as a crash. Code 0 gives
    // "stopped"; code 3 gives "crashed" and "sync exited with code 3".
    agent["status"] = code == 0 ? "stopped" : "crashed";
    agent["mode"] = "stopped";
    if (!code) {
      agent["last_error"] = "sync wait failed: " + wait_error;
    } else if (*code == 0) {
      agent["last_error"] = "sync stopped";
    } else {
      agent["last_error"] = "sync exited with code " + std::to_string(*code);
    }
  });
}

void register_status_commands(shell::CommandTable& table) {
  table.add("get_status", [](const Args&, shell::CommandEnv&) -> Reply { return get_status(); });
  table.add("clear_tasks", [](const Args&, shell::CommandEnv&) -> Reply {
    // Only a failed update becomes an error; a state without tasks still answers null.
    if (auto done = clear_tasks(); !done) return fail(done.error());
    return Json(nullptr);
  });
}

}  // namespace velorin::agent
