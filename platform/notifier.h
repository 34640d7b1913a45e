#pragma once
// Desktop notifications through the freedesktop notification service on
// the session bus. Two senders: libnotify, attributed to the application
// through the desktop-entry hint (the host's facility), and a bare Notify
// call of our own with no application name or desktop entry. Texts are
// plain text: for a server that renders body markup, &, < and > in the body
// are escaped, so text from the service can never become markup.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velorin::platform {

struct DesktopNotification {
  std::string title;
  std::string body;
  std::optional<std::string> icon_path;  // an image file, sent as image-path
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Success once the server accepted it; otherwise its display text.
  virtual std::expected<void, std::string> show(const DesktopNotification& note) = 0;
};

// libnotify with `app_name`, and `app_id` as the desktop-entry hint.
std::shared_ptr<DesktopNotifier> make_libnotify_notifier(std::string app_name, std::string app_id);
// org.freedesktop.Notifications.Notify through GDBus, unattributed.
std::shared_ptr<DesktopNotifier> make_bus_notifier();

// &, < and > as entities; nothing else changes.
std::string escape_body_markup(std::string_view text);

}  // namespace velorin::platform
