#pragma once
// The notification plug-in: the host's desktop notifications on libnotify,
// attributed to the application through its identifier. The page has no
// command of it; a call answers as an unknown command.

#include <string>

#include "host/plugin_router.h"

namespace velorin::host {

HostPlugin notification_plugin(const std::string& app_name, const std::string& app_id);

}  // namespace velorin::host
