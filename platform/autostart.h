#pragma once
// Start at login through an XDG autostart entry: a desktop entry in
// $XDG_CONFIG_HOME/autostart/ (default ~/.config/autostart/) that runs our
// executable with no arguments. The path is quoted and escaped as desktop
// entries require, so no character of it is read as a field code, an
// argument break or a shell character.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace velorin::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Writes the entry (atomically), replacing one that was switched off.
  virtual std::expected<void, std::string> enable() = 0;
  // Removes the entry; no entry is not an error.
  virtual std::expected<void, std::string> disable() = 0;
  // True when the entry exists and is neither Hidden=true nor
  // X-GNOME-Autostart-enabled=false.
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

// The entry for `app_id` (file "<app_id>.desktop") running `executable`.
// The folder is looked up on every call, from the environment of that moment.
std::unique_ptr<Autostart> xdg_autostart(std::string app_id, std::string display_name,
                                         std::filesystem::path executable);

// The folder of autostart entries.
std::filesystem::path autostart_dir();

// The absolute path of the running executable; empty when unknown.
std::filesystem::path current_executable();

// One Exec argument: double-quoted with `"`, `` ` ``, `$` and `\` escaped,
// `%` doubled, then escaped as a desktop-entry string value.
std::string desktop_exec_argument(const std::string& argument);

}  // namespace velorin::platform
