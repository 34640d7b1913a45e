/*
 * Sends one notification per show() call over the session bus, blocking until the server answers
 * or a call fails. Both senders work in the same order: ask the server for its capabilities,
 * escape the body only if "body-markup" is among them, send, and turn a GError into the returned
 * text. LibnotifyNotifier goes through libnotify's process-wide state under its mutex; BusNotifier
 * keeps no state and takes the bus connection anew in each call.
 */
#include "platform/notifier.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>

namespace velorin::platform {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
// Applies to each D-Bus call separately, so the two calls in BusNotifier::show can together wait
// about 50 seconds.
constexpr int kCallTimeoutMs = 25'000;

// Takes ownership of `error`: the message is copied before the free, and the caller must not touch
// the pointer afterwards. A null error gives `fallback`.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

// Only reads the list; the caller still frees it. An empty (null) list gives false, so the body
// then goes out unescaped.
bool caps_have_body_markup(GList* caps) {
  bool found = false;
  for (GList* item = caps; item != nullptr; item = item->next)
    found = found || g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0;
  return found;
}

class LibnotifyNotifier final : public DesktopNotifier {
 public:
  LibnotifyNotifier(std::string app_name, std::string app_id) : app_name_(std::move(app_name)), app_id_(std::move(app_id)) {}

  std::expected<void, std::string> show(const DesktopNotification& note) override {
    // libnotify keeps process-wide state; one notification at a time.
    std::lock_guard lock(mutex_);
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) return std::unexpected("libnotify could not start");
    GList* caps = notify_get_server_caps();
    const bool markup = caps_have_body_markup(caps);
    // Frees the strings as well as the list nodes, so `markup` has to be worked out before this.
    g_list_free_full(caps, g_free);

    const std::string body = markup ? escape_body_markup(note.body) : note.body;
    NotifyNotification* n = notify_notification_new(note.title.c_str(), body.c_str(), nullptr);
    // The new variant is floating and the hint takes it over, so it needs no unref here.
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(app_id_.c_str()));
    if (note.icon_path) notify_notification_set_hint(n, "image-path", g_variant_new_string(note.icon_path->c_str()));
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) return std::unexpected(take_error(error, "the notification was refused"));
    return {};
  }

 private:
  std::mutex mutex_;
  std::string app_name_;
  std::string app_id_;
};

class BusNotifier final : public DesktopNotifier {
 public:
  std::expected<void, std::string> show(const DesktopNotification& note) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return std::unexpected(take_error(error, "no session bus"));

    bool markup = false;
    // A failed query is no reason to give up: without an error slot it just returns null, and the
    // body is sent as plain text.
    GVariant* caps = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kBusName, "GetCapabilities", nullptr,
                                                 G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                 nullptr, nullptr);
    if (caps != nullptr) {
      GVariantIter* iter = nullptr;
      const char* cap = nullptr;
      // "&s" below lends pointers into `caps`, so `caps` is released only after the loop.
      g_variant_get(caps, "(as)", &iter);
      while (g_variant_iter_next(iter, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
      g_variant_iter_free(iter);
      g_variant_unref(caps);
    }

    const std::string body = markup ? escape_body_markup(note.body) : note.body;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (note.icon_path) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(note.icon_path->c_str()));
    // Id 0 asks for a new notification instead of replacing one, the null builder makes an empty
    // action list, and -1 leaves the expiry to the server. This uses up `hints`, and the call
    // below takes the floating `args`.
    GVariant* args = g_variant_new("(susssasa{sv}i)", "", 0u, "", note.title.c_str(), body.c_str(), nullptr, &hints, -1);
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kBusName, "Notify", args,
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) return std::unexpected(take_error(error, "the notification was refused"));
    g_variant_unref(reply);
    return {};
  }
};

}  // namespace

std::shared_ptr<DesktopNotifier> make_libnotify_notifier(std::string app_name, std::string app_id) {
  return std::make_shared<LibnotifyNotifier>(std::move(app_name), std::move(app_id));
}

std::shared_ptr<DesktopNotifier> make_bus_notifier() { return std::make_shared<BusNotifier>(); }

std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, since these ASCII characters never occur inside a multi-byte UTF-8
  // sequence. A single pass never escapes its own output: "a<b" grows from 3 bytes to 6.
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}

}  // namespace velorin::platform
