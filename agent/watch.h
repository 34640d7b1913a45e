#pragma once
// The watch-mode agent: at most one, held in SyncProc from a successful
// start until the monitor sees it exit or a stop takes it.

#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"

namespace velorin::agent {

struct StartSyncArgs {
  std::string api_base;
  std::optional<std::string> root_path;
  std::optional<std::vector<std::string>> root_paths;
  std::optional<bool> notify;
  std::optional<bool> generate_feedback;
  std::optional<std::string> python_path;  // only shown in a trace line
  std::optional<bool> use_sidecar;         // accepted and ignored
};

// Saves the sync settings, then starts the agent unless one is held.
Reply start_sync(const StartSyncArgs& args, shell::AppHandle& app, shell::SyncProc& sync);
// Marks the agent paused and terminates the one held, without waiting.
Reply stop_sync(shell::SyncProc& sync);

void register_watch_commands(shell::CommandTable& table);

}  // namespace velorin::agent
