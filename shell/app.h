#pragma once
// What commands and shell handlers may ask of the running application:
// events to the page, the main window and exit. The web-view host
// implements it; tests use a recording fake.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"

namespace velorin::platform {
class DesktopNotifier;
}

namespace velorin::shell {

struct MenuSection;
struct TrayItem;
class AppHandle;
using MenuHandler = std::function<void(AppHandle&, const std::string&)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends `payload` to every page listener of `name`. Safe from any thread.
  // An error text when the name breaks the naming rule or the page is gone.
  virtual std::expected<void, std::string> emit(const std::string& name, const Json& payload) = 0;

  // Main window `main`; false when it does not exist.
  virtual bool has_main_window() = 0;
  virtual void show_main_window() = 0;  // show, unminimise, focus
  virtual void hide_main_window() = 0;

  // Ends the event loop; the process then exits with `code`.
  virtual void request_exit(int code) = 0;

  // Window control, carried out on the GTK thread. The queries answer
  // nothing when there is no main window. The defaults suit a handle with
  // no window, such as a benchmark's.
  virtual void minimize_main_window() {}
  virtual std::optional<bool> main_window_maximized() { return std::nullopt; }
  virtual void set_main_window_maximized(bool) {}
  virtual std::optional<bool> main_window_fullscreen() { return std::nullopt; }
  virtual void set_main_window_fullscreen(bool) {}
  // An ordinary close request, as from the title-bar button: the close
  // policy decides what happens.
  virtual void request_close_main_window() {}
  // Runs `script` in the main view's page; the result is not awaited.
  virtual void run_script_in_main_window(const std::string&) {}
  // Ends the process at once, without leaving the event loop.
  virtual void exit_now(int code) { request_exit(code); }

  // Menu bar and tray, built by the host from plain tables.
  virtual std::expected<void, std::string> set_menu_bar(const std::vector<MenuSection>&) {
    return std::unexpected("no menu bar here");
  }
  virtual std::expected<void, std::string> create_tray(const std::vector<TrayItem>&, MenuHandler) {
    return std::unexpected("no tray here");
  }
  // The desktop notifications of the host (its notification plug-in), or
  // nullptr when none was set up.
  virtual platform::DesktopNotifier* desktop_notifier() { return nullptr; }
  // The main window's id in the window system, for a helper program's
  // window to stay above it (an X11 window id in decimal); empty where
  // there is none to give. Safe from any thread.
  virtual std::string main_window_native_id() { return {}; }
  // Shows the main window for a later launch, with that launch's activation
  // token (empty when it had none), so the window may take the focus.
  virtual void present_main_window_for_launch(const std::string& activation_token) {
    (void)activation_token;
    show_main_window();
  }
};

// One submenu of the menu bar. An item with an empty id is a separator; an
// `edit_action` names one of the view's editing commands ("cut", "copy",
// "paste", "select_all"), which the host runs itself.
struct MenuItem {
  std::string id;
  std::string label;
  std::string edit_action;
};
struct MenuSection {
  std::string title;
  std::vector<MenuItem> items;
};

struct TrayItem {
  std::string id;
  std::string label;
  bool check = false;  // a check item, created unchecked
};

// What the host reports of the tray icon. The status-notifier tray gives no
// left clicks (a click opens the menu); its secondary activation (a middle
// click) stands in for them.
enum class TrayIconEvent { left_click_up, left_double_click, secondary_activate, other };

// A window event the handler may answer; only the close request matters.
enum class WindowEvent { close_requested, other };
enum class CloseVerdict { allow, refuse };

using TrayIconHandler = std::function<void(AppHandle&, TrayIconEvent)>;
using WindowEventHandler = std::function<CloseVerdict(AppHandle&, WindowEvent)>;
using SetupStep = std::function<std::expected<void, std::string>(AppHandle&)>;

}  // namespace velorin::shell
