#pragma once
// Where a "plugin:<module>|<command>" call from the page goes: refused by
// the grant, answered by the host itself, or handed to a registered plug-in.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/command_grant.h"
#include "shell/command.h"

namespace velorin::platform {
class DesktopNotifier;
}

namespace velorin::host {

// A plug-in registered with the host at start-up.
struct HostPlugin {
  std::string name;  // "autostart", "dialog", "notification", "updater"
  // Runs on a worker thread with the command part of the full name.
  std::function<Reply(const std::string& command, const Json& args, shell::CommandEnv& env)> invoke;
  // The notification plug-in's facility, offered to commands through the
  // application handle.
  std::shared_ptr<platform::DesktopNotifier> notifier;
  // Its calls take effect one after another, in the order the page made
  // them, instead of side by side.
  bool ordered = false;
};

struct PluginRoute {
  enum class Kind { refused, host_module, plugin };
  Kind kind = Kind::refused;
  std::string module;   // between "plugin:" and "|"
  std::string command;  // after "|"
  std::string refusal;  // the error text when refused
  const HostPlugin* plugin = nullptr;
};

// Host modules answered by the host itself: the event subscriptions and the
// application's name, version and identifier.
bool is_host_module_command(std::string_view module, std::string_view command);

PluginRoute route_plugin_call(std::string_view full_name, const context::PluginCaller& caller,
                              const std::vector<HostPlugin>& plugins);

// The self-updater registers only for an `updater` object whose `active` is
// not an explicit false and which holds a string `pubkey`.
bool should_register_updater(const std::optional<Json>& updater);

}  // namespace velorin::host
