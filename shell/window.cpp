#include "shell/window.h"

#include <filesystem>
#include <system_error>

#include "platform/path_utf8.h"
#include "url/url.h"

namespace velorin::shell {
namespace {

constexpr const char* kNoMainWindow = "Main window unavailable";

std::expected<void, std::string> show_then_emit(AppHandle& app, const char* event, const std::string& source) {
  if (auto shown = show_main_window(app); !shown) return shown;
  // The window is up either way; a page that cannot hear the event simply
  // stays where it is.
  (void)app.emit(event, Json{{"source", source}});
  return {};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of an absolute URI, lower-cased; empty when there is none.
std::string uri_scheme(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i], i == 0)) return "";
    scheme.push_back(ascii_lower(text[i]));
  }
  return scheme;
}

}  // namespace

std::expected<void, std::string> show_main_window(AppHandle& app) {
  if (!app.has_main_window()) return std::unexpected(kNoMainWindow);
  // GTK reports no failure for unminimising, showing or focusing.
  app.show_main_window();
  return {};
}

std::expected<void, std::string> open_settings_view(AppHandle& app, const std::string& source) {
  return show_then_emit(app, "open-settings", source);
}

std::expected<void, std::string> show_notifications_view(AppHandle& app, const std::string& source) {
  return show_then_emit(app, "open-notifications", source);
}

void minimize_main_window(AppHandle& app) {
  if (app.has_main_window()) app.minimize_main_window();
}

void toggle_maximize_main_window(AppHandle& app) {
  if (!app.has_main_window()) return;
  if (auto maximized = app.main_window_maximized()) app.set_main_window_maximized(!*maximized);
}

void toggle_fullscreen_main_window(AppHandle& app) {
  if (!app.has_main_window()) return;
  if (auto fullscreen = app.main_window_fullscreen()) app.set_main_window_fullscreen(!*fullscreen);
}

void close_main_window(AppHandle& app) {
  if (app.has_main_window()) app.request_close_main_window();
}

std::expected<void, std::string> open_external(const std::string& target, platform::Opener& opener) {
  // A path goes as a file URI; anything with a scheme as it stands.
  if (uri_scheme(target).empty()) return opener.open_path(target);
  return opener.open_uri(target);
}

std::expected<void, std::string> check_openable_url(const std::string& url) {
  std::string scheme = uri_scheme(url);
  if (scheme.empty()) return std::unexpected("Cannot open an address without a scheme");
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return {};
  return std::unexpected("Cannot open " + scheme + ": addresses; only http, https and mailto links open");
}

std::expected<std::string, std::string> openable_form(const std::string& url) {
  if (auto allowed = check_openable_url(url); !allowed) return std::unexpected(allowed.error());
  // A parser drops a line feed or a tab inside an address where a handler
  // may split on it: such an address is refused, never cleaned.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return std::unexpected("Cannot open an address with control characters");
  }
  auto parsed = url::parse(url);
  if (!parsed) return std::unexpected("Cannot open an address that does not parse");
  if (!parsed->username_.empty() || !parsed->password_.empty()) {
    return std::unexpected("Cannot open an address with a user name or password");
  }
  // The handler gets the address as parsed, so it reads what was checked.
  std::string serialised = parsed->href();
  if (auto allowed = check_openable_url(serialised); !allowed) return std::unexpected(allowed.error());
  return serialised;
}

std::expected<void, std::string> open_url(const std::string& url, platform::Opener& opener) {
  auto form = openable_form(url);
  if (!form) return std::unexpected(form.error());
  return opener.open_uri(*form);
}

std::expected<void, std::string> open_folder(const std::string& path, platform::Opener& opener) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_directory(platform::path_from_utf8(path), ec)) {
    return std::unexpected("Folder not found: " + path);
  }
  return opener.open_path(path);
}

void register_window_commands(CommandTable& table, platform::Opener& opener) {
  table.add("open_url", [&opener](const Args& a, CommandEnv&) -> Reply {
    auto opened = open_url(a.text("url"), opener);
    if (!opened) return fail(opened.error());
    return Json(nullptr);
  });
  table.add("open_root", [&opener](const Args& a, CommandEnv&) -> Reply {
    auto opened = open_folder(a.text("root"), opener);
    if (!opened) return fail(opened.error());
    return Json(nullptr);
  });
}

}  // namespace velorin::shell
