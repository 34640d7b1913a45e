// The program's entry point: builds the application context on a thread of
// its own, configures and builds the web-view host, and hands the main
// thread to its event loop. Command-line arguments are not read.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/register_all.h"
#include "app/stack_thread.h"
#include "context/app_context.h"
#include "host/notification_plugin.h"
#include "host/plugin_router.h"
#include "host/plugins.h"
#include "host/web_host.h"
#include "platform/autostart.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "request/transport.h"
#include "shell/bench_marks.h"
#include "shell/close_policy.h"
#include "shell/menus.h"
#include "shell/run_switches.h"
#include "shell/state.h"
#include "shell/sync_proc.h"
#include "shell/trace.h"
#include "shell/window.h"

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Ends at once: no static destructor may run while command tasks are alive.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& text, int code) {
  velorin::shell::print_error_line(text);
  end_process(code);
}

}  // namespace

int main() {
  using namespace velorin;
  platform::limit_heap_arenas();
  // The environment's switches, read once, before the first mark.
  const shell::RunSwitches switches = shell::read_run_switches();
  // The token lives in this process's memory: no core file and no other
  // program of the user reads it, unless a debugging run asks.
  if (!switches.allow_core_dumps) {
    if (auto failed = platform::forbid_memory_dumps()) shell::print_error_line("[startup] memory stays dumpable: " + *failed);
  }
  shell::bench::use(switches);
  request::use_run_stall_limit(switches.test_stall);
  shell::bench::mark("main entered");

  // One program per data folder: a second launch hands over and ends.
  platform::InstanceClaim instance = platform::claim_single_instance(shell::data_dir());
  if (instance.kind == platform::InstanceClaim::Kind::handed_over) end_process(0);
  if (instance.kind == platform::InstanceClaim::Kind::unavailable) {
    shell::print_error_line("[startup] running without the single-instance lock: " + instance.error);
  }
  if (instance.kind == platform::InstanceClaim::Kind::not_answering) {
    // The user would otherwise see nothing happen at all.
    std::string pid = instance.first_pid > 0 ? " (process " + std::to_string(instance.first_pid) + ")" : "";
    std::fprintf(stderr, "Velorin Desktop is already running%s but does not answer.\n", pid.c_str());
    end_process(1);
  }

  // The context, assembled on an 8 MiB stack.
  std::optional<context::AppContext> context;
  std::string context_error;
  StackThreadResult built = run_on_stack_thread(kContextStackBytes, [&] {
    auto assembled = context::assemble_context();
    if (assembled) {
      context = std::move(*assembled);
    } else {
      context_error = assembled.error();
    }
  });
  if (built == StackThreadResult::cannot_create) fatal("unable to create thread with 8MiB stack", 101);
  if (built == StackThreadResult::failed || !context) {
    fatal("the generated application context failed during creation" +
              (context_error.empty() ? std::string() : ": " + context_error),
          101);
  }

  shell::bench::mark("context built");

  std::string app_id = context->identifier;
  std::string app_name = context->package.name;
  bool wants_updater = host::should_register_updater(context->plugin_config("updater"));

  // Plug-ins in the order start at login, dialogs, notifications, then
  // the self-updater under its rule (not part of this build, so its
  // commands answer as unregistered).
  host::HostBuilder builder(std::move(*context));
  builder.plugin(host::autostart_plugin(platform::xdg_autostart(app_id, app_name, platform::current_executable())));
  builder.plugin(host::dialog_plugin(host::gtk_file_chooser()));
  builder.plugin(host::notification_plugin(app_name, app_id));
  if (wants_updater) std::fputs("[startup] the self-updater is not part of this build\n", stderr);

  // Temporaries left by a run that was killed mid-save go first.
  shell::tidy_data_folder();

  // The handlers, the setup step, shared state, the command table, then
  // the host.
  builder.on_menu_event([](shell::AppHandle& app, const std::string& id) { handle_menu_event(app, id); })
      .on_tray_icon_event(shell::handle_tray_icon_event)
      .on_window_event(shell::handle_window_event)
      .setup(shell::setup_app)
      .manage(std::make_shared<shell::SyncProc>())
      .commands(build_command_table())
      .answer_ahead(shell::state_answer_ahead())
      .switches(switches);
  auto host = builder.build();
  if (!host) fatal("error while building the application: " + host.error(), 1);
  shell::bench::mark("host built");
  // A later launch for the same data folder brings our window forward.
  if (instance.listener) {
    shell::AppHandle& app = (*host)->app();
    instance.listener->on_activate_with_token(
        [&app](const std::string& token) { app.present_main_window_for_launch(token); });
  }

  // The event loop, until the window closes or an exit is requested.
  // Nothing is stopped or saved on the way out; the sync agent outlives us.
  end_process((*host)->run());
}
