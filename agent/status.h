#pragma once
// The `agent` entry of state.json (AgentStatus) and the `tasks` map: the
// writes agent control makes and the two commands that serve them.

#include <optional>
#include <string>

#include "shell/command.h"

namespace velorin::agent {

// Seconds since the UNIX epoch with a fraction; 0 before the epoch.
double now_ts();

// The `agent` value of state.json, or {"status":"unknown"}.
Json get_status();
// Removes `tasks` and the agent's `progress` and `active_tasks`.
std::expected<void, std::string> clear_tasks();

// Status-only writes: a failed write is not reported.
void mark_agent_starting();
void mark_agent_paused();
void record_agent_error(const std::string& message);

// The monitor's final write: `code` when the exit code is known, else the
// failure text of the exit check in `wait_error`.
void record_agent_exit(std::optional<int> code, const std::string& wait_error);

void register_status_commands(shell::CommandTable& table);

}  // namespace velorin::agent
