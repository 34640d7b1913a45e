/*
 * Carries the portal's color-scheme value into GTK's dark theme property. An initial asynchronous
 * Read and the SettingChanged signal both end in apply(), after unwrap_uint() has stripped the
 * variant layers. The returned object owns the bus connection, the subscription and the
 * cancellable, so following lasts as long as the caller keeps it.
 */
#include "host/desktop_appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace velorin::host {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// Older portals wrap the value in one more variant than newer ones.
std::optional<unsigned> unwrap_uint(GVariant* value) {
  // Holding its own reference lets the loop release every layer alike while the caller's value
  // stays valid. A uint32 1 inside two variants takes two rounds and gives 1; a string gives
  // nothing.
  GVariant* held = g_variant_ref(value);
  while (g_variant_is_of_type(held, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(held);
    g_variant_unref(held);
    held = inner;
  }
  std::optional<unsigned> out;
  if (g_variant_is_of_type(held, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(held);
  g_variant_unref(held);
  return out;
}

class PortalAppearance final : public DesktopAppearance {
 public:
  // Must read the property before start(): apply() later writes the same one, and the theme's own
  // preference could then no longer be told from the portal's.
  PortalAppearance() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings != nullptr) {
      gboolean dark = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
      theme_prefers_dark_ = dark != FALSE;
    }
  }

  ~PortalAppearance() override {
    // A cancelled Read finishes with an error, and its callback returns on that path without
    // touching the destroyed object.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (bus_ != nullptr) {
      if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_object_unref(bus_);
    }
  }

  void start() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    // Subscribed before the Read is sent, so a change made while the answer is under way still
    // arrives.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer self) {
          const char* space = nullptr;
          const char* key = nullptr;
          GVariant* value = nullptr;
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
          // The type check above must come first, as g_variant_get requires a matching format.
          // "&s" borrows the strings from the parameters, while "v" gives a new reference that has
          // to be released.
          g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
          if (g_strcmp0(space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
            static_cast<PortalAppearance*>(self)->apply(unwrap_uint(value));
          }
          g_variant_unref(value);
        },
        this, nullptr);
    // Not waited for: the page starts in the GTK theme's style and turns
    // dark as soon as the portal answers.
    g_dbus_connection_call(
        bus_, kPortalName, kPortalPath, kSettingsInterface, "Read", g_variant_new("(ss)", kNamespace, kKey),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, cancel_,
        +[](GObject* source, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply == nullptr) {
            g_error_free(error);  // no portal, or cancelled with us
            return;
          }
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          static_cast<PortalAppearance*>(self)->apply(unwrap_uint(value));
          g_variant_unref(value);
          g_variant_unref(reply);
        },
        this);
  }

 private:
  void apply(std::optional<unsigned> value) {
    std::optional<ColorScheme> scheme = value ? color_scheme_from_value(*value) : std::nullopt;
    // A missing or unknown value leaves the current setting untouched instead of falling back to
    // light.
    if (!scheme) return;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    // If the theme preferred dark at start, value 0 gives dark again and 2 gives light; 1 gives
    // dark whatever the theme preferred.
    bool dark = *scheme == ColorScheme::dark || (*scheme == ColorScheme::no_preference && theme_prefers_dark_);
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }

  GDBusConnection* bus_ = nullptr;
  // Created with the object, so the destructor can cancel and release it even when no bus was
  // found.
  GCancellable* cancel_ = g_cancellable_new();
  guint subscription_ = 0;
  bool theme_prefers_dark_ = false;  // the GTK setting before the portal's
};

}  // namespace

std::optional<ColorScheme> color_scheme_from_value(unsigned value) {
  switch (value) {
    case 0: return ColorScheme::no_preference;
    case 1: return ColorScheme::dark;
    case 2: return ColorScheme::light;
    default: return std::nullopt;
  }
}

std::unique_ptr<DesktopAppearance> follow_desktop_appearance() {
  auto appearance = std::make_unique<PortalAppearance>();
  appearance->start();
  return appearance;
}

}  // namespace velorin::host
