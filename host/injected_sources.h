#pragma once
// The scripts of host/injected/, embedded as they are at build time
// (host/CMakeLists.txt); injected_scripts.h says how the host uses them.

#include <string_view>

namespace velorin::host {

extern const std::string_view kBridgeSource;
extern const std::string_view kAutostartSource;
extern const std::string_view kDialogSource;
extern const std::string_view kNotificationSource;
extern const std::string_view kUpdaterSource;
extern const std::string_view kVisibilitySource;
extern const std::string_view kFrameMarkerSource;

}  // namespace velorin::host
