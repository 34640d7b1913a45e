#pragma once
// Automation, on only with VELORIN_AUTOMATION=1 (RunSwitches::automation):
// WebDriver drives the main view, and the bridge answers two names of the
// end-to-end tests' own before the command table.

#include <string_view>

#include "host/web_host.h"
#include "shell/app.h"
#include "shell/command.h"

namespace velorin::host {

// Lets an end-to-end test make the host emit an event.
inline constexpr std::string_view kAutomationEmitCommand = "automation_emit_event";
// Feeds a menu id, tray id or tray-icon event to the shell's real handlers,
// as a click would.
inline constexpr std::string_view kAutomationShellEventCommand = "automation_shell_event";

// {"menu": id}, {"tray": id} or {"trayIcon": "click" | "double_click" |
// "secondary"} to `hooks`' handlers or the tray's `on_tray_item`; GTK thread.
Reply feed_shell_event(shell::AppHandle& app, const ShellHooks& hooks, const shell::MenuHandler& on_tray_item, const Json& args);

}  // namespace velorin::host
