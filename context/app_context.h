#pragma once
// The program's fixed description of itself, handed to the web-view host
// when it is built: identity, the one window, plug-in configuration,
// security settings and the default window icon. Assembling it reads
// nothing from disk, the environment or the settings.

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velorin::context {

using Json = nlohmann::json;  // the same alias as shell/command.h's

// major.minor.patch with optional pre-release and build parts.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after "-", without it; empty when none
  std::string build;  // after "+", without it; empty when none

  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;          // "Velorin Desktop"
  SemVer version;            // 0.2.17
  std::string authors;       // empty
  std::string description;   // empty
  std::string package_name;  // "velorin-desktop"
};

// The main window; fields not listed keep the host's defaults. Every row of
// the window's description is stated, so that a host whose defaults differ
// can be set to match. The GTK host reads the labels, title, content, size,
// `resizable` and `visible`; the other fields hold what GTK and WebKitGTK
// do by default, so it sets nothing for them.
struct WindowDescription {
  std::string label = "main";
  std::string webview_label = "main";
  std::string title;
  std::string content = "index.html";  // a key of the embedded files
  int inner_width = 0;                 // logical pixels
  int inner_height = 0;
  bool centered = false;  // no position: the system places the window
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool private_browsing = false;  // local storage persists between runs
  bool scripts_enabled = true;
  bool secure_scheme_option = false;  // page origin uses the plain local scheme
};

struct WindowIcon {
  std::uint32_t width = 0;   // 29
  std::uint32_t height = 0;  // 32
  std::span<const std::uint8_t> rgba;  // straight RGBA, rows top to bottom
};

struct AppContext {
  PackageInfo package;
  std::string identifier;  // reverse-domain name, e.g. the notification sender
  std::vector<WindowDescription> windows;
  std::map<std::string, Json, std::less<>> plugins;
  std::optional<std::string> content_security_policy;  // none configured
  bool injected_script_object = true;

  // The JSON value of a plug-in's entry; nothing for names without one.
  std::optional<Json> plugin_config(std::string_view name) const;
  // The window labelled `main` (always present).
  const WindowDescription& main_window() const;
  WindowIcon default_window_icon() const;
};

// Fails only when the version text is not a semantic version; start-up
// treats that as fatal.
std::expected<AppContext, std::string> assemble_context();

// The version that the program's own records (usage metrics, diagnostics
// report) carry; the context's 0.2.17 is for the host alone.
std::string_view program_record_version();

}  // namespace velorin::context
