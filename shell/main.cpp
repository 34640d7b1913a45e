// The program's entry point: builds the application context on a thread of
// its own, configures and builds the web-view host, and hands the main
// thread to its event loop. Command-line arguments are not read.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "context/app_context.h"
#include "host/plugin_router.h"
#include "host/stack_thread.h"
#include "host/web_host.h"
#include "shell/register_all.h"
#include "shell/state.h"
#include "shell/sync_proc.h"

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Ends at once: no static destructor may run while command tasks are alive.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& text, int code) {
  std::fprintf(stderr, "%s\n", text.c_str());
  end_process(code);
}

}  // namespace

int main() {
  using namespace velorin;

  // 1-2: the context, assembled on an 8 MiB stack.
  std::optional<AppContext> context;
  std::string context_error;
  StackThreadResult built = run_on_stack_thread(kContextStackBytes, [&] {
    auto assembled = assemble_context();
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

  // 3-4: plug-ins in the order start at login, dialogs, notifications, then
  // the self-updater under its rule. None of their bodies is built yet, so
  // none registers and the host refuses their commands as unregistered.
  bool wants_updater = should_register_updater(context->plugin_config("updater"));
  if (wants_updater) std::fputs("[startup] the self-updater is not part of this build\n", stderr);

  // Temporaries left by a run that was killed mid-save go first.
  tidy_data_folder();

  // 5-6: shared state, the command table, then the host.
  HostBuilder builder(std::move(*context));
  builder.manage(std::make_shared<SyncProc>()).commands(build_command_table());
  auto host = builder.build();
  if (!host) fatal("error while building the application: " + host.error(), 1);

  // 7: the event loop, until the window closes or an exit is requested.
  // Nothing is stopped or saved on the way out; the sync agent outlives us.
  end_process((*host)->run());
}
