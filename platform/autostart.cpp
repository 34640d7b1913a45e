#include "platform/autostart.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <glib.h>

#include "platform/files.h"

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

// The launcher entry's comment (packaging/linux).
constexpr const char* kComment =
    "Sync your folders with the Velorin document service and read feedback on your documents";

std::string desktop_string_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::string app_id, std::string name, fs::path executable)
      : app_id_(std::move(app_id)), name_(std::move(name)), executable_(std::move(executable)) {}

  std::expected<void, std::string> enable() override {
    if (executable_.empty() || !executable_.is_absolute()) return std::unexpected("the program's own path is unknown");
    fs::path dir = autostart_dir();
    if (auto made = create_dirs(dir, 0700); !made) return made;
    // The icon by its theme name (the launcher's), and the launcher's
    // comment: session settings list the entry with both.
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + desktop_string_value(name_) +
                        "\nComment=" + desktop_string_value(kComment) + "\nIcon=" + desktop_string_value(app_id_) +
                        "\nExec=" + desktop_exec_argument(executable_.string()) +
                        "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path temp = dir / ("." + app_id_ + ".desktop." + std::to_string(process_id()) + "." +
                           std::to_string(stamp) + ".tmp");
    if (auto written = write_new_file(temp, entry, 0644); !written) return written;
    if (auto replaced = replace_file(temp, entry_path()); !replaced) {
      std::error_code ec;
      fs::remove(temp, ec);
      return std::unexpected(replaced.error());
    }
    return {};
  }

  std::expected<void, std::string> disable() override {
    std::error_code ec;
    fs::remove(entry_path(), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(os_error_text(ec.value()));
    return {};
  }

  std::expected<bool, std::string> is_enabled() override {
    fs::path path = entry_path();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(os_error_text(ec.value()));
      return false;
    }
    GKeyFile* file = g_key_file_new();
    bool enabled = true;
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
      if (switched_off(file, "Hidden", true) || switched_off(file, "X-GNOME-Autostart-enabled", false)) {
        enabled = false;
      }
    }
    g_key_file_free(file);
    return enabled;
  }

 private:
  fs::path entry_path() const { return autostart_dir() / (app_id_ + ".desktop"); }

  // True when `key` holds the boolean `off_value`.
  static bool switched_off(GKeyFile* file, const char* key, bool off_value) {
    GError* error = nullptr;
    gboolean value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &error);
    if (error != nullptr) {
      g_error_free(error);
      return false;
    }
    return (value != FALSE) == off_value;
  }

  std::string app_id_;
  std::string name_;
  fs::path executable_;
};

}  // namespace

std::unique_ptr<Autostart> xdg_autostart(std::string app_id, std::string display_name, fs::path executable) {
  return std::make_unique<XdgAutostart>(std::move(app_id), std::move(display_name), std::move(executable));
}

fs::path autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is invalid by the base-directory rules and is ignored.
  if (config != nullptr && config[0] == '/') return fs::path(config) / "autostart";
  return home_dir() / ".config" / "autostart";
}

fs::path current_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

std::string desktop_exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return desktop_string_value(quoted);
}

}  // namespace velorin::platform
