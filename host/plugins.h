#pragma once
// The bodies of the host's plug-ins that the page calls: start at login and
// the native open dialog (desktop notifications: host/notification_plugin.h).
// A command a plug-in does not know answers "Command {} not found" with the
// command's name.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/plugin_router.h"
#include "platform/autostart.h"

namespace velorin::host {

HostPlugin autostart_plugin(std::shared_ptr<platform::Autostart> autostart);

// What the page may ask of the open dialog (the `options` argument).
struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  bool operator==(const DialogOptions&) const = default;
};

// Reads {"options": {...}}; a missing or mistyped option keeps its default.
DialogOptions dialog_options(const Json& args);

// Where the chooser opens when the page names no path: `root` (the primary
// root) when it is an existing folder, else the home folder.
std::string dialog_start_folder(const std::string& root);

// null on cancel (or nothing chosen), one path, or the list when `multiple`.
Json dialog_answer(const std::optional<std::vector<std::string>>& chosen, bool multiple);

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Blocks the calling worker until the user answers; nothing on cancel.
  virtual std::optional<std::vector<std::string>> choose(const DialogOptions& options) = 0;
};

// GtkFileChooserNative on the GTK thread, modal to the main window.
std::shared_ptr<FileChooser> gtk_file_chooser();

HostPlugin dialog_plugin(std::shared_ptr<FileChooser> chooser);


}  // namespace velorin::host
