#include "shell/window.h"

namespace velorin {

std::expected<void, std::string> show_notifications_view(AppHandle& app, const std::string& source) {
  if (!app.has_main_window()) return std::unexpected("Main window unavailable");
  app.show_main_window();
  // The window is up either way; a page that cannot hear the event simply
  // stays where it is.
  (void)app.emit("open-notifications", Json{{"source", source}});
  return {};
}

}  // namespace velorin
