#pragma once
// Window routines shared by the menu, the tray and the commands. Each looks
// the main window up at the moment of the call and keeps no state.

#include <expected>
#include <string>

#include "platform/opener.h"
#include "shell/app.h"

namespace velorin::shell {

// Unminimises, shows and focuses the main window; "Main window unavailable"
// when there is none.
std::expected<void, std::string> show_main_window(AppHandle& app);

// Bring the main window forward, then tell the page which view to open:
// `open-settings` / `open-notifications` with {"source": source}. Nothing is
// emitted when the window cannot be shown.
std::expected<void, std::string> open_settings_view(AppHandle& app, const std::string& source);
std::expected<void, std::string> show_notifications_view(AppHandle& app, const std::string& source);

// Without a main window these do nothing.
void minimize_main_window(AppHandle& app);
void toggle_maximize_main_window(AppHandle& app);
void toggle_fullscreen_main_window(AppHandle& app);
void close_main_window(AppHandle& app);

// Hands an address, mail link or path to the desktop's default handler, as
// one argument and without waiting; the handler's error text otherwise.
std::expected<void, std::string> open_external(const std::string& target,
                                               platform::Opener& opener = platform::desktop_opener());

// The rule for addresses the page asks to open: only http, https and mailto.
// The refusal text otherwise.
std::expected<void, std::string> check_openable_url(const std::string& url);

// The address as parsed and serialised (what the handler gets), when it
// passes the rule above, holds no control character and no user name or
// password; the refusal text otherwise.
std::expected<std::string, std::string> openable_form(const std::string& url);

// open_url's body: the address's openable form to the desktop's handler.
std::expected<void, std::string> open_url(const std::string& url,
                                          platform::Opener& opener = platform::desktop_opener());

// Opens an existing folder in the file manager.
std::expected<void, std::string> open_folder(const std::string& path,
                                             platform::Opener& opener = platform::desktop_opener());

// Adds open_url and open_root.
void register_window_commands(CommandTable& table, platform::Opener& opener);

}  // namespace velorin::shell
