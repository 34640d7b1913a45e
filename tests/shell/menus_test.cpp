// The menu bar, the tray menu and the start-up step on a recording app.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/menus.h"
#include "tests/settings/settings_fixture.h"
#include "tests/shell/recording_opener.h"

namespace velorin::shell {
namespace {

using testing::RecordingApp;
using testing::RecordingOpener;

// Gives each test a new recording app and opener on top of the settings fixture's home directory
// and write_config, so the menu code's effects end up in counters and lists that a test can
// compare.
class Menus : public testing::SettingsTest {
 protected:
  RecordingApp app;
  RecordingOpener opener;
};

TEST_F(Menus, TablesHoldTheFixedIdsAndLabelsInOrder) {
  std::vector<std::string> bar;
  for (const shell::MenuSection& section : shell::menu_bar_table()) {
    bar.push_back("[" + section.title + "]");
    for (const shell::MenuItem& item : section.items) {
      // Flattens an item to one string by what it carries: with neither id nor edit action it is a
      // separator, "-"; with an edit action alone it becomes "edit:cut"; otherwise id and label,
      // as in "menu_open_settings=Settings". The separator test comes first because an edit item
      // has an empty id too.
      bar.push_back(item.id.empty() && item.edit_action.empty() ? "-"
                    : item.id.empty()                           ? "edit:" + item.edit_action
                                                                : item.id + "=" + item.label);
    }
  }
  EXPECT_EQ(bar, (std::vector<std::string>{
                     "[File]", "menu_show_main_window_file=Show Velorin Desktop",
                     "menu_review_notifications=Review Notifications", "menu_open_settings=Settings", "-",
                     "menu_file_close_window=Close Window", "menu_file_quit_app=Quit",
                     "[Edit]", "edit:cut", "edit:copy", "edit:paste", "edit:select_all",
                     "[View]", "menu_view_reload=Reload Velorin Desktop",
                     "menu_view_toggle_fullscreen=Toggle Full Screen",
                     "[Window]", "menu_window_minimize=Minimize", "menu_window_toggle_maximize=Toggle Maximize",
                     "menu_show_main_window_window=Bring Velorin Desktop to Front",
                     "[Help]", "menu_help_guide=Velorin Help", "menu_help_release_notes=Release Notes", "-",
                     "menu_help_email_support=Contact Support", "menu_help_send_feedback=Send Feedback"}));

  std::vector<std::string> tray;
  // A check item gets a trailing "[ ]", so the expected list also fixes which entry can be ticked:
  // autostart alone.
  for (const shell::TrayItem& item : shell::tray_menu_table()) tray.push_back(item.id + "=" + item.label + (item.check ? "[ ]" : ""));
  EXPECT_EQ(tray, (std::vector<std::string>{"show_main_window=Show Velorin Desktop", "start=Start Sync",
                                            "stop=Stop Sync", "open=Open Folder",
                                            "review_notifications=Review Notifications", "settings=Open Settings",
                                            "autostart=Start at Login[ ]", "quit=Quit"}));
}

TEST_F(Menus, MenuBarItemsActOnTheWindowThePageOrTheOpener) {
  struct Case {
    const char* id;
    int shown;
    const char* event;   // with {"source": "menu"}
    int close_requests;
    // -1 is the recorder's untouched value, so the 0 in the menu_file_quit_app row is a real
    // request to leave with status 0.
    int exit_code;
    const char* script;
    const char* uri;
  };
  const Case cases[] = {
      {"menu_show_main_window_file", 1, nullptr, 0, -1, nullptr, nullptr},
      {"menu_show_main_window_window", 1, nullptr, 0, -1, nullptr, nullptr},
      {"menu_review_notifications", 1, "open-notifications", 0, -1, nullptr, nullptr},
      {"menu_open_settings", 1, "open-settings", 0, -1, nullptr, nullptr},
      {"menu_file_close_window", 0, nullptr, 1, -1, nullptr, nullptr},
      {"menu_file_quit_app", 0, nullptr, 0, 0, nullptr, nullptr},
      {"menu_view_reload", 1, nullptr, 0, -1, "window.location.reload()", nullptr},
      {"menu_help_guide", 0, nullptr, 0, -1, nullptr, "https://velorin.example"},
      {"menu_help_release_notes", 0, nullptr, 0, -1, nullptr, "https://velorin.example/download#release-notes"},
      {"menu_help_email_support", 0, nullptr, 0, -1, nullptr,
       "mailto:support@velorin.example?subject=Velorin%20Desktop%20Support"},
      {"menu_help_send_feedback", 0, nullptr, 0, -1, nullptr,
       "mailto:support@velorin.example?subject=Velorin%20Desktop%20Feedback"},
      {"show_main_window", 0, nullptr, 0, -1, nullptr, nullptr},  // a tray id: not ours
      {"", 0, nullptr, 0, -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // New recorders for each case keep the counts per id: a shown of 1 cannot be left over from an
    // earlier row.
    RecordingApp a;
    RecordingOpener o;
    handle_menu_event(a, c.id, o);
    EXPECT_EQ(a.shown, c.shown) << c.id;
    auto events = a.events();
    if (c.event == nullptr) {
      EXPECT_TRUE(events.empty()) << c.id;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.id;
      EXPECT_EQ(events[0].name, c.event);
      EXPECT_EQ(events[0].payload, (Json{{"source", "menu"}}));
    }
    EXPECT_EQ(a.close_requests, c.close_requests) << c.id;
    EXPECT_EQ(a.exit_code, c.exit_code) << c.id;
    // The menu bar's Quit leaves through exit_code and must not end the app at once; the tray's
    // quit, tested below, does the reverse.
    EXPECT_EQ(a.ended_at_once, -1) << c.id;
    EXPECT_EQ(a.scripts, c.script ? std::vector<std::string>{c.script} : std::vector<std::string>{}) << c.id;
    EXPECT_EQ(o.uris, c.uri ? std::vector<std::string>{c.uri} : std::vector<std::string>{}) << c.id;
  }

  // The window toggles and minimise go through the window routines.
  handle_menu_event(app, "menu_view_toggle_fullscreen", opener);
  handle_menu_event(app, "menu_window_toggle_maximize", opener);
  handle_menu_event(app, "menu_window_minimize", opener);
  EXPECT_TRUE(app.fullscreen);
  EXPECT_TRUE(app.maximized);
  EXPECT_EQ(app.minimized, 1);

  // Without a window: reload runs no script, failures stay silent.
  app.window_exists = false;
  opener.error = "no browser";
  handle_menu_event(app, "menu_view_reload", opener);
  handle_menu_event(app, "menu_help_guide", opener);
  EXPECT_TRUE(app.scripts.empty());
  // The fixture's app took all five events above, so this zero covers the toggles and minimise as
  // well as the reload, which does show the window when there is one.
  EXPECT_EQ(app.shown, 0);
}

TEST_F(Menus, TrayItemsTellThePageShowTheWindowOpenTheRootOrEndAtOnce) {
  std::filesystem::path root = home.path() / "Docs";
  // Open Folder needs a root that exists on disk, so the directory is made before the loop and
  // removed at the end to test the other outcome.
  std::filesystem::create_directories(root);
  write_config(Json{{"root_path", root.string()}, {"root_paths", {root.string()}}}.dump());

  struct Case {
    const char* id;
    int shown;
    const char* event;
    Json payload;
    int ended;
    bool opened_root;
  };
  const Case cases[] = {
      {"show_main_window", 1, nullptr, Json(), -1, false},
      {"start", 0, "tray", Json("start"), -1, false},
      {"stop", 0, "tray", Json("stop"), -1, false},
      {"open", 0, nullptr, Json(), -1, true},
      {"review_notifications", 1, "open-notifications", Json{{"source", "tray"}}, -1, false},
      {"settings", 1, "open-settings", Json{{"source", "tray"}}, -1, false},
      {"autostart", 0, "tray-autostart", Json("toggle"), -1, false},
      {"quit", 0, nullptr, Json(), 0, false},
      {"menu_file_quit_app", 0, nullptr, Json(), -1, false},
  };
  for (const Case& c : cases) {
    RecordingApp a;
    RecordingOpener o;
    // The two menus do not share ids: the last case feeds the menu bar's quit id to the tray
    // handler, which must do nothing with it.
    handle_tray_menu_event(a, c.id, o);
    EXPECT_EQ(a.shown, c.shown) << c.id;
    auto events = a.events();
    if (c.event == nullptr) {
      EXPECT_TRUE(events.empty()) << c.id;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.id;
      EXPECT_EQ(events[0].name, c.event);
      EXPECT_EQ(events[0].payload, c.payload) << c.id;
    }
    EXPECT_EQ(a.ended_at_once, c.ended) << c.id;
    EXPECT_EQ(a.exit_code, -1) << c.id << ": the tray's Quit does not leave through the loop";
    EXPECT_EQ(o.paths, c.opened_root ? std::vector<std::string>{root.string()} : std::vector<std::string>{}) << c.id;
  }

  // Open Folder with the window hidden, and with a root that is gone.
  app.window_exists = false;
  handle_tray_menu_event(app, "open", opener);
  EXPECT_EQ(opener.paths, std::vector<std::string>{root.string()});
  // The config still names this directory, so the next open finds a configured root that is
  // missing. The opener must not be called again, which leaves its list at the one path from the
  // open before.
  std::filesystem::remove(root);
  handle_tray_menu_event(app, "open", opener);
  EXPECT_EQ(opener.paths.size(), 1u);
}

TEST_F(Menus, TrayIconLeftClicksAndTheSecondaryActivationShowTheWindow) {
  handle_tray_icon_event(app, shell::TrayIconEvent::left_click_up);
  handle_tray_icon_event(app, shell::TrayIconEvent::left_double_click);
  handle_tray_icon_event(app, shell::TrayIconEvent::secondary_activate);
  EXPECT_EQ(app.shown, 3);
  handle_tray_icon_event(app, shell::TrayIconEvent::other);
  EXPECT_EQ(app.shown, 3);
}

// setup_app acts on two saved settings at start-up: minimize_on_launch hides the window once, and
// auto_start_sync sends the page an autorun event that carries a selection of the settings. With
// neither set, only the menus are installed.
TEST_F(Menus, SetupInstallsBothMenusAndHidesOrStartsAsTheSettingsSay) {
  write_config(Json{{"auth_token", "secret-token"}, {"user_id", "u1"}, {"use_keychain", false},
                    {"root_path", "/r/one"}, {"root_paths", {"/r/one"}}, {"minimize_on_launch", true},
                    {"auto_start_sync", true}, {"notify", false}}
                   .dump());
  ASSERT_TRUE(setup_app(app));
  EXPECT_EQ(app.menu_bar.size(), 5u);
  EXPECT_EQ(app.tray_items.size(), 8u);
  EXPECT_EQ(app.hidden, 1);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "autorun");
  const Json& p = events[0].payload;
  std::vector<std::string> keys;
  // A JSON object iterates in sorted key order, so the list can be compared whole, and a key added
  // to the payload fails here until it is listed. auth_token and user_id are in the config yet
  // must not appear, while base_url appears without having been written there.
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"analytics_opt_in", "base_url", "diagnostics_opt_in",
                                            "notif_aggregate_enabled", "notif_bundle_window_sec",
                                            "notif_os_summary_enabled", "notif_popup_cooldown_sec", "notify",
                                            "root_path", "root_paths", "use_sidecar"}));
  EXPECT_EQ(p["root_paths"], Json::array({"/r/one"}));
  EXPECT_EQ(p["notify"], false);
  // Searches the whole written payload, so the token would be found under any key and at any
  // depth, even within a longer string.
  EXPECT_EQ(p.dump().find("secret-token"), std::string::npos);

  // The tray's handler is the real one.
  ASSERT_TRUE(app.tray_handler);
  // Sends a tray id through the handler that setup installed; its event follows autorun in the
  // list, hence back() below.
  app.tray_handler(app, "start");
  EXPECT_EQ(app.events().back().name, "tray");

  // Defaults: nothing hidden, no autorun; no window: nothing hidden.
  RecordingApp plain;
  // With the config file gone, the next setup_app must fall back to the defaults, so settings kept
  // from the first call would fail the checks below.
  std::filesystem::remove(home.data_dir() / "config.json");
  ASSERT_TRUE(setup_app(plain));
  EXPECT_EQ(plain.hidden, 0);
  EXPECT_TRUE(plain.events().empty());
  // The setting that hid the window above has nothing to hide here, and setup must still succeed.
  write_config(Json{{"minimize_on_launch", true}}.dump());
  RecordingApp windowless;
  windowless.window_exists = false;
  ASSERT_TRUE(setup_app(windowless));
  EXPECT_EQ(windowless.hidden, 0);
}

TEST_F(Menus, SetupFailsWithTheMenuBarsOrTheTraysError) {
  app.menu_bar_error = "no menu bar";
  EXPECT_EQ(setup_app(app).error(), "no menu bar");
  EXPECT_TRUE(app.tray_items.empty()) << "the tray comes after the menu bar";
  // A second app is needed because the first still carries its menu bar error and would stop
  // before reaching the tray.
  RecordingApp other;
  other.tray_error = "no tray";
  EXPECT_EQ(setup_app(other).error(), "no tray");
}

}  // namespace
}  // namespace velorin::shell
