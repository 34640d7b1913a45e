#pragma once
// What closing the main window does: end the program, hide it to the tray,
// or, the first time, ask the page. The answer is kept in config.json.

#include "shell/app.h"
#include "shell/command.h"

namespace velorin::shell {

// The window-event handler: acts on a close request only, from the settings
// on disk at that moment; never writes them.
CloseVerdict handle_window_event(AppHandle& app, WindowEvent event);

// "quit" for quit in any ASCII case with surrounding white space, else
// "hide_to_tray".
std::string close_decision(const std::string& action);

// Adds resolve_close_behavior_decision.
void register_close_policy_commands(CommandTable& table);

}  // namespace velorin::shell
