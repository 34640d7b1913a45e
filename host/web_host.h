#pragma once
// The web-view host: the main window with our page served from the
// embedded files, the command bridge, events to the page and the event loop.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "host/plugin_router.h"
#include "shell/answer_ahead.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/run_switches.h"
#include "shell/sync_proc.h"

namespace velorin::host {

class WebHost {
 public:
  virtual ~WebHost() = default;
  // Runs the event loop on the calling (main) thread until exit; the code
  // the program should end with.
  virtual int run() = 0;
  // What commands and handlers act on; usable from any thread once built.
  virtual shell::AppHandle& app() = 0;
};

// The shell's handlers, as the entry point registers them.
struct ShellHooks {
  shell::MenuHandler menu;
  shell::TrayIconHandler tray_icon;
  shell::WindowEventHandler window;
  shell::SetupStep setup;
  // The answer made again as its file changes, if any.
  std::optional<shell::AnswerAhead> answer_ahead;
};

class HostBuilder {
 public:
  explicit HostBuilder(context::AppContext context);

  HostBuilder& plugin(HostPlugin plugin);
  HostBuilder& manage(std::shared_ptr<shell::SyncProc> sync);
  HostBuilder& commands(shell::CommandTable table);
  // Called for every activated menu-bar item with its id.
  HostBuilder& on_menu_event(shell::MenuHandler handler);
  HostBuilder& on_tray_icon_event(shell::TrayIconHandler handler);
  // Asked on every close request of the main window.
  HostBuilder& on_window_event(shell::WindowEventHandler handler);
  // Runs once on the GTK thread when the main window exists, before it is
  // first shown; an error ends start-up.
  HostBuilder& setup(shell::SetupStep step);
  // The run's switches, as the entry point read them (all off by default).
  HostBuilder& switches(shell::RunSwitches switches);
  // An answer the host makes again ahead of the page's call as its file
  // changes (the shell's description names the command and the file).
  HostBuilder& answer_ahead(shell::AnswerAhead ahead);

  // The error text when the windowing system or the web view cannot start.
  std::expected<std::unique_ptr<WebHost>, std::string> build();

 private:
  context::AppContext context_;
  std::vector<HostPlugin> plugins_;
  std::shared_ptr<shell::SyncProc> sync_;
  shell::CommandTable commands_;
  ShellHooks hooks_;
  shell::RunSwitches switches_;
};

}  // namespace velorin::host
