#pragma once
// Window routines shared by the menu, the tray and the commands.

#include <expected>
#include <string>

#include "shell/app.h"

namespace velorin {

// Brings the main window forward, then tells the page to open its
// notifications pane: `open-notifications` with {"source": source}.
// "Main window unavailable" when there is no main window.
std::expected<void, std::string> show_notifications_view(AppHandle& app, const std::string& source);

}  // namespace velorin
