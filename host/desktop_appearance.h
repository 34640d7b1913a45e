#pragma once
// The desktop's dark style, as the freedesktop settings portal tells it
// (org.freedesktop.appearance color-scheme: GNOME's "Dark style", KDE's
// colour scheme), followed as well as the GTK theme: a dark preference
// asks GTK (and with it the web view's prefers-color-scheme, which the
// page's theme "system" follows) for the theme's dark variant; no
// preference leaves the GTK theme's own choice. Read at start and again on
// every change the portal signals. GTK thread only.

#include <memory>
#include <optional>

namespace velorin::host {

// The portal's color-scheme value: 0 no preference, 1 dark, 2 light.
enum class ColorScheme { no_preference, dark, light };

// What a value read from the portal means; nothing when it is not one of
// the three (a newer value, a wrong type).
std::optional<ColorScheme> color_scheme_from_value(unsigned value);

class DesktopAppearance {
 public:
  virtual ~DesktopAppearance() = default;
};

// Starts following the portal on the session bus; without a bus or a
// portal, GTK's own theme setting stays as it is.
std::unique_ptr<DesktopAppearance> follow_desktop_appearance();

}  // namespace velorin::host
