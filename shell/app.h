#pragma once
// What commands and shell handlers may ask of the running application:
// events to the page, the main window and exit. The web-view host
// implements it; tests use a recording fake.

#include <string>

#include "shell/command.h"

namespace velorin::platform {
class DesktopNotifier;
}

namespace velorin {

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

  // The desktop notifications of the host (its notification plug-in), or
  // nullptr when none was set up.
  virtual platform::DesktopNotifier* desktop_notifier() { return nullptr; }
};

}  // namespace velorin
