/*
 * Holds the menu bar and tray as tables of ids and labels, and turns a chosen id back into an
 * action. setup_app installs both tables, then reads the config once to decide on hiding the
 * window and on emitting `autorun`. Later choices reach the handlers as id strings: some act on
 * the main window or hand a link or folder to the opener, while the tray's start, stop and
 * autostart are only emitted as events. Ids tie tables and handlers together, so a changed id must
 * change in both places.
 */
#include "shell/menus.h"

#include "shell/window.h"

#ifndef VELORIN_SITE_URL
// A build can define its own value. It must not end in a slash, because the release notes path is
// appended starting with one.
#define VELORIN_SITE_URL "https://velorin.example"
#endif
#ifndef VELORIN_SUPPORT_MAIL
#define VELORIN_SUPPORT_MAIL "support@velorin.example"
#endif

namespace velorin::shell {
namespace {

constexpr const char* kSiteUrl = VELORIN_SITE_URL;
constexpr const char* kSupportMail = VELORIN_SUPPORT_MAIL;

// Appended in place: GCC 12 takes `std::string + literal` chains for reads
// past the end (-Warray-bounds) at -O2.
std::string support_mail_link(const char* subject) {
  // The subject goes in exactly as given, so callers pass it already percent-encoded:
  // "Velorin%20Desktop%20Support" ends up unchanged after "?subject=".
  std::string link = "mailto:";
  link.append(kSupportMail).append("?subject=").append(subject);
  return link;
}

}  // namespace

// Each id given here has a branch in handle_menu_event; an id without one would fall through that
// chain and do nothing. The two entries that bring up the main window carry different ids, ending
// in _file and _window, and share one branch. The Edit entries name an action such as "cut" in the
// third field instead of an id for the handler.
std::vector<MenuSection> menu_bar_table() {
  return {
      {"File",
       {{"menu_show_main_window_file", "Show Velorin Desktop", ""},
        {"menu_review_notifications", "Review Notifications", ""},
        {"menu_open_settings", "Settings", ""},
        {"", "", ""},
        {"menu_file_close_window", "Close Window", ""},
        {"menu_file_quit_app", "Quit", ""}}},
      {"Edit",
       {{"", "Cut", "cut"}, {"", "Copy", "copy"}, {"", "Paste", "paste"}, {"", "Select All", "select_all"}}},
      {"View",
       {{"menu_view_reload", "Reload Velorin Desktop", ""},
        {"menu_view_toggle_fullscreen", "Toggle Full Screen", ""}}},
      {"Window",
       {{"menu_window_minimize", "Minimize", ""},
        {"menu_window_toggle_maximize", "Toggle Maximize", ""},
        {"menu_show_main_window_window", "Bring Velorin Desktop to Front", ""}}},
      {"Help",
       {{"menu_help_guide", "Velorin Help", ""},
        {"menu_help_release_notes", "Release Notes", ""},
        {"", "", ""},
        {"menu_help_email_support", "Contact Support", ""},
        {"menu_help_send_feedback", "Send Feedback", ""}}},
  };
}

// These ids go to handle_tray_menu_event, a separate set from the menu bar's: the settings entry
// is "settings" here and "menu_open_settings" there. The flag is true for the autostart entry
// alone.
std::vector<TrayItem> tray_menu_table() {
  return {
      {"show_main_window", "Show Velorin Desktop", false},
      {"start", "Start Sync", false},
      {"stop", "Stop Sync", false},
      {"open", "Open Folder", false},
      {"review_notifications", "Review Notifications", false},
      {"settings", "Open Settings", false},
      {"autostart", "Start at Login", true},
      {"quit", "Quit", false},
  };
}

// The keys are what the receiver of the event looks up, so renaming a field of DesktopConfig must
// not rename its key. Both root_path and the root_paths list are sent.
Json autorun_payload(const DesktopConfig& cfg) {
  return Json{
      {"analytics_opt_in", cfg.analytics_opt_in},
      {"base_url", cfg.base_url},
      {"diagnostics_opt_in", cfg.diagnostics_opt_in},
      {"notif_aggregate_enabled", cfg.notif_aggregate_enabled},
      {"notif_bundle_window_sec", cfg.notif_bundle_window_sec},
      {"notif_os_summary_enabled", cfg.notif_os_summary_enabled},
      {"notif_popup_cooldown_sec", cfg.notif_popup_cooldown_sec},
      {"notify", cfg.notify},
      {"root_path", cfg.root_path},
      {"root_paths", cfg.root_paths},
      {"use_sidecar", cfg.use_sidecar},
  };
}

std::expected<void, std::string> setup_app(AppHandle& app) {
  if (auto set = app.set_menu_bar(menu_bar_table()); !set) return set;
  // The lambda supplies the handler's default opener: a default argument is not part of a
  // function's type, so the three-parameter function could not be stored as a two-argument
  // callback.
  MenuHandler on_tray = [](AppHandle& a, const std::string& id) { handle_tray_menu_event(a, id); };
  if (auto made = app.create_tray(tray_menu_table(), std::move(on_tray)); !made) return made;

  // On the GTK thread: no credential-store lookup, the token is not needed.
  DesktopConfig cfg = load_config_without_token();
  // Hiding comes before the emit, and both decisions and the payload use the same reading of the
  // config.
  if (app.has_main_window() && cfg.minimize_on_launch) app.hide_main_window();
  if (cfg.auto_start_sync) (void)app.emit("autorun", autorun_payload(cfg));
  return {};
}

void handle_menu_event(AppHandle& app, const std::string& id, platform::Opener& opener) {
  if (id == "menu_show_main_window_file" || id == "menu_show_main_window_window") {
    (void)show_main_window(app);
  } else if (id == "menu_review_notifications") {
    (void)show_notifications_view(app, "menu");
  } else if (id == "menu_open_settings") {
    (void)open_settings_view(app, "menu");
  } else if (id == "menu_file_close_window") {
    close_main_window(app);
  } else if (id == "menu_file_quit_app") {
    app.request_exit(0);
  } else if (id == "menu_view_reload") {
    (void)show_main_window(app);
    // The result of showing the window is ignored, so its presence is checked again before a
    // script is run in it.
    if (app.has_main_window()) app.run_script_in_main_window("window.location.reload()");
  } else if (id == "menu_view_toggle_fullscreen") {
    toggle_fullscreen_main_window(app);
  } else if (id == "menu_window_minimize") {
    minimize_main_window(app);
  } else if (id == "menu_window_toggle_maximize") {
    toggle_maximize_main_window(app);
  } else if (id == "menu_help_guide") {
    (void)open_external(kSiteUrl, opener);
  } else if (id == "menu_help_release_notes") {
    std::string notes = kSiteUrl;
    notes.append("/download#release-notes");
    (void)open_external(notes, opener);
  } else if (id == "menu_help_email_support") {
    (void)open_external(support_mail_link("Velorin%20Desktop%20Support"), opener);
  } else if (id == "menu_help_send_feedback") {
    (void)open_external(support_mail_link("Velorin%20Desktop%20Feedback"), opener);
  }
}

// For start and stop the id itself is the payload, so "start" is emitted as `tray` with "start".
// Autostart sends the fixed word "toggle", not the state wanted. The folder to open comes from a
// fresh reading of the config on each choice.
void handle_tray_menu_event(AppHandle& app, const std::string& id, platform::Opener& opener) {
  if (id == "show_main_window") {
    (void)show_main_window(app);
  } else if (id == "start" || id == "stop") {
    (void)app.emit("tray", Json(id));
  } else if (id == "open") {
    (void)open_folder(load_config_without_token().root_path, opener);
  } else if (id == "review_notifications") {
    (void)show_notifications_view(app, "tray");
  } else if (id == "settings") {
    (void)open_settings_view(app, "tray");
  } else if (id == "autostart") {
    (void)app.emit("tray-autostart", Json("toggle"));
  } else if (id == "quit") {
    // Quitting from the tray uses exit_now, while the menu bar's Quit goes through request_exit.
    app.exit_now(0);
  }
}

// There is no default case, so a compiler that warns about switches can point out an event added
// later.
void handle_tray_icon_event(AppHandle& app, TrayIconEvent event) {
  switch (event) {
    case TrayIconEvent::left_click_up:
    case TrayIconEvent::left_double_click:
    case TrayIconEvent::secondary_activate:
      (void)show_main_window(app);
      return;
    case TrayIconEvent::other:
      return;
  }
}

}  // namespace velorin::shell
