#pragma once
// The native menu bar, the tray menu and the start-up step that installs
// them. Plain tables and handlers on AppHandle; the host turns the tables
// into widgets. Every failure inside a handler is dropped.

#include <string>
#include <vector>

#include "platform/opener.h"
#include "shell/app.h"
#include "shell/config.h"

namespace velorin::shell {

std::vector<MenuSection> menu_bar_table();
std::vector<TrayItem> tray_menu_table();

// The `autorun` payload: the eleven settings the page needs to start a sync.
Json autorun_payload(const DesktopConfig& cfg);

// Builds the menu bar and the tray, hides the main window under
// `minimize_on_launch` and emits `autorun` under `auto_start_sync`. An
// error of the menu bar or the tray ends start-up.
std::expected<void, std::string> setup_app(AppHandle& app);

void handle_menu_event(AppHandle& app, const std::string& id,
                       platform::Opener& opener = platform::desktop_opener());
void handle_tray_menu_event(AppHandle& app, const std::string& id,
                            platform::Opener& opener = platform::desktop_opener());
void handle_tray_icon_event(AppHandle& app, TrayIconEvent event);

}  // namespace velorin::shell
