/*
 * Starts and stops the single watch agent process held in SyncProc and exposes both actions as
 * commands. A start saves the settings, takes the mutex, marks the status as starting, finds and
 * spawns the sidecar, then hands its pipes to two detached readers and its exit to a monitor.
 * Failures after the starting mark go through start_failed, which logs, records and answers with
 * one message. A stop takes the child out of SyncProc under the same mutex.
 */
#include "agent/watch.h"

#include <thread>

#include "agent/relay.h"
#include "agent/sidecar.h"
#include "agent/status.h"
#include "shell/root_identity.h"
#include "shell/trace.h"
#include "platform/path_utf8.h"
#include "platform/process.h"
#include "platform/text.h"
#include "url/api_base.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/sync_proc.h"

namespace velorin::agent {

namespace {

// Records and reports a start failure; the caller answers with `message`.
Reply start_failed(shell::AppHandle& app, const std::string& message) {
  emit_sync_log(app, "[spawn] " + message);
  record_agent_error(message);
  return fail(message);
}

}  // namespace

Reply start_sync(const StartSyncArgs& args, shell::AppHandle& app, shell::SyncProc& sync) {
  const std::string base = url::normalize_api_base(args.api_base);
  shell::print_line("[start_sync] api_base=" + shell::plain_form(base) + " root=" + shell::optional_form(args.root_path) +
             " generate_feedback=" + shell::optional_form(args.generate_feedback));

  // Saving comes before the check for a held agent, so a call that starts nothing still stores its
  // settings. A failed save ends the call before any agent status is written.
  auto saved = save_run_settings(base, args.root_path, args.root_paths, args.notify);
  if (!saved) return fail(saved.error());
  // Refers into `saved`, which therefore has to live until the function ends.
  const shell::DesktopConfig& cfg = *saved;

  // Held across the whole start, so a second call and stop_sync see either
  // no agent or the fully started one.
  std::lock_guard lock(sync.mutex);
  shell::print_line(std::string("start_sync: guard is_some=") + shell::flag_text(sync.child != nullptr));
  // An agent already held is no error: the answer is the same null as after a fresh start.
  if (sync.child) return Json(nullptr);

  // A root that is gone or was replaced is left out (shell/root_identity.h).
  const std::vector<std::string> agent_args = watch_sync_args(base, shell::usable_roots(cfg.root_paths), args.generate_feedback);
  mark_agent_starting();

  auto path = locate_sidecar();
  if (!path) return start_failed(app, kAgentMissing);

  // This text is for the traces and the log only; the spawn below gets the path as it was found.
  const std::string path_text = platform::utf8_sanitize(platform::path_to_utf8(*path));
  shell::print_line("start_sync: prefer_sidecar=true sidecar=" + shell::optional_form(std::optional<std::string>(path_text)) +
             " root=" + shell::plain_form(cfg.root_path) + " notify=" + shell::flag_text(cfg.notify) +
             " generate_feedback=" + shell::optional_form(args.generate_feedback) +
             " python_path=" + shell::optional_form(args.python_path));
  emit_sync_log(app, "[spawn] prefer_sidecar=true root=" + shell::plain_form(cfg.root_path) + " notify=" + shell::flag_text(cfg.notify) +
                         " generate_feedback=" + shell::optional_form(args.generate_feedback));
  emit_sync_log(app, "[spawn] using sidecar at " + shell::plain_form(path_text));
  shell::print_line("Spawning sidecar: " + shell::quoted_form(path_text) + " " + shell::list_form(agent_args));

  auto child = platform::ChildProcess::spawn(agent_process_spec(*path, agent_args, cfg));
  if (!child) {
    const std::string message = "failed to spawn sidecar: " + child.error();
    shell::print_line(message);
    return start_failed(app, message);
  }

  // Shared ownership lets the monitor keep using the process object after stop_sync has taken it
  // out of SyncProc.
  std::shared_ptr<platform::ChildProcess> agent = std::move(*child);
  try {
    // std::thread copies its arguments, hence std::ref for the app. The readers are detached, so
    // the app must outlive them.
    std::thread(sync_stdout_reader, std::ref(app), agent->take_stdout()).detach();
    std::thread(sync_stderr_reader, std::ref(app), agent->take_stderr()).detach();
    sync.child = agent;
    spawn_sync_monitor(app, sync, agent);
  } catch (const std::exception& error) {
    // Without its readers the agent would block on a full pipe, and
    // without the monitor its end would go unnoticed: do not keep it.
    sync.child.reset();
    (void)agent->terminate();
    return start_failed(app, std::string("failed to start sync threads: ") + error.what());
  }
  return Json(nullptr);
}

Reply stop_sync(shell::SyncProc& sync) {
  mark_agent_paused();
  // Declared outside the locked block, so our reference is dropped only after the mutex is
  // released. With no agent held it stays null and the call still answers null.
  std::shared_ptr<platform::ChildProcess> child;
  {
    std::lock_guard lock(sync.mutex);
    child = std::move(sync.child);
    sync.child.reset();
    // Dropping our reference hands the child to a reaper thread.
    if (child) (void)child->terminate();
  }
  return Json(nullptr);
}

void register_watch_commands(shell::CommandTable& table) {
  table.add("start_sync", [](const Args& a, shell::CommandEnv& env) -> Reply {
    StartSyncArgs args;
    args.api_base = a.text("apiBase");
    args.root_path = a.opt_text("rootPath");
    args.root_paths = a.opt_list("rootPaths");
    args.notify = a.opt_flag("notify");
    args.generate_feedback = a.opt_flag("generateFeedback");
    args.python_path = a.opt_text("pythonPath");
    args.use_sidecar = a.opt_flag("useSidecar");
    return start_sync(args, env.app, env.sync);
  });
  table.add("stop_sync", [](const Args&, shell::CommandEnv& env) -> Reply { return stop_sync(env.sync); });
}

}  // namespace velorin::agent
