/*
 * Starts the agent as a child process for a single sync or repair pass and answers without waiting
 * for it to end. Both requests settle the API base and roots, build the arguments, find the
 * executable, spawn it and hand each output pipe to a detached thread. A sync saves its settings
 * first and relays output and exit to the page; a repair only reads the settings and echoes the
 * agent's output on the console. The sync threads keep a reference to the app handle, which must
 * therefore outlive them.
 */
#include "agent/once.h"

#include <functional>
#include <thread>

#include "agent/relay.h"
#include "agent/sidecar.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/root_identity.h"
#include "shell/trace.h"
#include "url/api_base.h"

namespace velorin::agent {

namespace {

// Thread bodies must never take the program down.
void guarded(const std::function<void()>& body) {
  // An exception that leaves a thread's function calls std::terminate, so everything thrown by the
  // body ends here.
  try {
    body();
  } catch (...) {
  }
}

std::string path_text(const std::filesystem::path& path) {
  // For log lines only: sanitising may change the text, so the spawn is given the path itself.
  return platform::utf8_sanitize(platform::path_to_utf8(path));
}

}  // namespace

std::string once_poll_seconds() {
  if (auto value = env_text("VELORIN_SYNC_ONCE_POLL_SEC")) return *value;
  return "30";
}

void once_stdout_reader(shell::AppHandle& app, std::unique_ptr<platform::PipeReader> pipe) {
  // The thread owns the pipe and stays in the read loop until the stream ends. A read error ends
  // the loop too, and its text is dropped.
  guarded([&] {
    emit_sync_log(app, "[spawn-once] stdout reader started");
    (void)read_agent_lines(*pipe, [&](const std::string& line) { emit_sync_log(app, line); });
  });
}

void once_stderr_reader(shell::AppHandle& app, std::unique_ptr<platform::PipeReader> pipe) {
  // Runs beside the stdout reader: draining one stream to its end before the other could leave the
  // agent blocked on the full one.
  guarded([&] {
    emit_sync_log(app, "[spawn-once] stderr reader started");
    (void)read_agent_lines(*pipe, [&](const std::string& line) { emit_sync_log(app, "[stderr] " + line); });
  });
}

void once_exit_waiter(shell::AppHandle& app, std::shared_ptr<platform::ChildProcess> child) {
  guarded([&] {
    // Blocks until the agent ends. The shared pointer keeps the child handle alive after sync_once
    // has returned. Nothing orders this thread against the two readers, so the exit line can reach
    // the page before the last output lines.
    auto code = child->wait();
    if (code) emit_sync_log(app, "[sync-exit] status Some(" + std::to_string(*code) + ")");
  });
}

void repair_stdout_echo(std::unique_ptr<platform::PipeReader> pipe) {
  guarded([&] { (void)read_agent_lines(*pipe, [](const std::string& line) { shell::print_line("[repair] " + line); }); });
}

void repair_stderr_echo(std::unique_ptr<platform::PipeReader> pipe) {
  guarded([&] { (void)read_agent_lines(*pipe, [](const std::string& line) { shell::print_line("[repair][stderr] " + line); }); });
}

Reply sync_once(const SyncOnceArgs& args, shell::AppHandle& app) {
  const std::string base = url::normalize_api_base(args.api_base);
  shell::print_line("[sync_once] api_base=" + shell::plain_form(base) + " root=" + shell::optional_form(args.root_path) +
             " generate_feedback=" + shell::optional_form(args.generate_feedback));

  // Saving comes before the search and the spawn: if it fails no agent starts, while a later
  // failure leaves the new settings stored. The nullopt keeps the stored notify switch.
  auto saved = save_run_settings(base, args.root_path, args.root_paths, std::nullopt);
  if (!saved) return fail(saved.error());
  const shell::DesktopConfig& cfg = *saved;

  // A root that is gone or was replaced is left out (shell/root_identity.h).
  std::vector<std::string> agent_args = once_sync_args(base, shell::usable_roots(cfg.root_paths), args.generate_feedback);
  auto path = locate_sidecar();
  if (!path) {
    emit_sync_log(app, std::string("[spawn-once] ").append(kAgentMissing));
    return fail(kAgentMissing);
  }
  const std::string shown = path_text(*path);
  emit_sync_log(app, "[spawn-once] base=" + shell::plain_form(base) + " root=" + shell::plain_form(cfg.root_path) +
                         " sidecar=" + shell::optional_form(std::optional<std::string>(shown)));

  platform::ProcessSpec spec = agent_process_spec(*path, agent_args, cfg);
  // Set on the finished description because only the one-shot sync gets this variable; the repair
  // run does not.
  spec.set_env("VELORIN_SYNC_ONCE_POLL_SEC", once_poll_seconds());
  emit_sync_log(app, "[spawn-once] using sidecar " + shell::quoted_form(shown) + " args=" + shell::list_form(agent_args));

  auto started = platform::ChildProcess::spawn(spec);
  if (!started) return fail(started.error());
  // Shared rather than unique, since the exit waiter needs the child after this function has let
  // go of it.
  std::shared_ptr<platform::ChildProcess> agent = std::move(*started);
  emit_sync_log(app, "[spawn-once] pid=" + std::to_string(agent->pid()));

  try {
    // std::thread copies its arguments, so the app handle goes in through std::ref; each pipe is
    // moved into the thread that reads it. A std::thread constructor throws when the system cannot
    // start one, which is what the catch below is for.
    std::thread(once_stdout_reader, std::ref(app), agent->take_stdout()).detach();
    std::thread(once_stderr_reader, std::ref(app), agent->take_stderr()).detach();
    std::thread(once_exit_waiter, std::ref(app), agent).detach();
  } catch (const std::exception& error) {
    // An agent whose output nobody reads would stall on a full pipe.
    (void)agent->terminate();
    // A reader already detached is not joined here; it finishes by itself when its stream ends.
    return fail(std::string("failed to start sync threads: ") + error.what());
  }
  return Json(nullptr);
}

Reply repair_state(const RepairArgs& args, shell::AppHandle& app) {
  shell::DesktopConfig cfg = shell::load_config();
  // The caller's base wins over the stored one. Both are compared below in order to decide about
  // the token.
  const std::string base = url::normalize_api_base(args.api_base ? *args.api_base : cfg.base_url);
  // The run writes no settings, so it signs nobody out; a run for another
  // service just goes without the token.
  if (!shell::same_api_base(base, cfg.base_url)) cfg.auth_token.reset();
  // Built from the stored roots alone, as a repair request carries none of its own.
  std::vector<std::string> agent_args = repair_args(base, shell::usable_roots(cfg.root_paths), args.process_missing);

  auto path = locate_sidecar();
  if (!path) {
    emit_sync_log(app, std::string("[repair] ").append(kAgentMissing));
    return fail(kAgentMissing);
  }
  emit_sync_log(app, "[repair] base=" + shell::plain_form(base) + " prefer_sidecar=true sidecar=" +
                         shell::optional_form(std::optional<std::string>(path_text(*path))) +
                         " args=" + shell::list_form(agent_args));

  auto started = platform::ChildProcess::spawn(agent_process_spec(*path, agent_args, cfg));
  if (!started) return fail(started.error());
  // The reader threads take only the pipes, so this is the last owner and the handle is dropped
  // when the function returns.
  std::shared_ptr<platform::ChildProcess> agent = std::move(*started);
  try {
    std::thread(repair_stdout_echo, agent->take_stdout()).detach();
    std::thread(repair_stderr_echo, agent->take_stderr()).detach();
  } catch (const std::exception& error) {
    (void)agent->terminate();
    return fail(std::string("failed to start repair threads: ") + error.what());
  }
  // Not followed any further: dropping the handle gives the child to a
  // reaper thread, so it never stays a zombie.
  return Json(nullptr);
}

void register_once_commands(shell::CommandTable& table) {
  table.add("sync_once", [](const Args& a, shell::CommandEnv& env) -> Reply {
    SyncOnceArgs args;
    args.api_base = a.text("apiBase");
    args.root_path = a.opt_text("rootPath");
    args.root_paths = a.opt_list("rootPaths");
    args.generate_feedback = a.opt_flag("generateFeedback");
    (void)a.opt_text("pythonPath");  // accepted and ignored
    (void)a.opt_flag("useSidecar");
    return sync_once(args, env.app);
  });
  // The one command name with a suffix: it is the name the page calls.
  table.add("repair_state_cmd", [](const Args& a, shell::CommandEnv& env) -> Reply {
    RepairArgs args;
    args.api_base = a.opt_text("apiBase");
    // Stays empty when the page leaves it out, which repair_args tells apart from false: true
    // gives "--process-missing", false "--no-process-missing", absent no flag at all.
    args.process_missing = a.opt_flag("processMissing");
    (void)a.opt_text("pythonPath");
    (void)a.opt_flag("useSidecar");
    return repair_state(args, env.app);
  });
}

}  // namespace velorin::agent
