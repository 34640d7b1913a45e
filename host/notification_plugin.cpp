/*
 * Pairs a libnotify notifier, which the host's desktop_notifier() hands to native callers, with an
 * invoke that fails whatever command the page sends.
 */
#include "host/notification_plugin.h"

#include "platform/notifier.h"

namespace velorin::host {

HostPlugin notification_plugin(const std::string& app_name, const std::string& app_id) {
  HostPlugin plugin;
  plugin.name = "notification";
  plugin.invoke = [](const std::string& command, const Json&, shell::CommandEnv&) -> Reply {
    return fail("Command " + command + " not found");
  };
  plugin.notifier = platform::make_libnotify_notifier(app_name, app_id);
  return plugin;
}

}  // namespace velorin::host
