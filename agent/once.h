#pragma once
// One-shot agent runs: a single sync pass and a repair pass, started beside
// the watch-mode agent and never tracked. Neither takes the SyncProc lock,
// keeps the child or touches state.json; each answers once the agent runs.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "shell/command.h"

namespace velorin::agent {

struct SyncOnceArgs {
  std::string api_base;
  std::optional<std::string> root_path;
  std::optional<std::vector<std::string>> root_paths;
  std::optional<bool> generate_feedback;
};

struct RepairArgs {
  std::optional<std::string> api_base;  // absent: the stored base
  std::optional<bool> process_missing;
};

// The poll interval a one-shot agent gets: ours when set and valid UTF-8
// (unchanged, even empty), else "30".
std::string once_poll_seconds();

// Saves base and roots, then starts the agent for one pass; its lines and
// its exit reach the page as sync-log events.
Reply sync_once(const SyncOnceArgs& args, shell::AppHandle& app);
// Starts the agent's repair pass over the stored roots; writes nothing.
// The command "repair_state_cmd".
Reply repair_state(const RepairArgs& args, shell::AppHandle& app);

// Thread bodies, run detached. Lines that are not valid UTF-8 are dropped.
void once_stdout_reader(shell::AppHandle& app, std::unique_ptr<platform::PipeReader> pipe);
void once_stderr_reader(shell::AppHandle& app, std::unique_ptr<platform::PipeReader> pipe);
// "[sync-exit] status Some(n)" once the agent ended; nothing when the wait fails.
void once_exit_waiter(shell::AppHandle& app, std::shared_ptr<platform::ChildProcess> child);
void repair_stdout_echo(std::unique_ptr<platform::PipeReader> pipe);
void repair_stderr_echo(std::unique_ptr<platform::PipeReader> pipe);

void register_once_commands(shell::CommandTable& table);

}  // namespace velorin::agent
