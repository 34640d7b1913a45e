#pragma once
// The scripts the host runs in our page before the page's own script, from
// the files of host/injected/ (bridge.js first): the
// host object `window.__VELORIN_HOST__` with `core.invoke` and
// `event.listen`, then the plug-in bindings autostart, dialog, notification
// and updater, in that order, and the window-visibility override.

#include <string>
#include <string_view>
#include <vector>

namespace velorin::host {

// Name of the script-message handler the host object posts to.
inline constexpr const char* kBridgeHandlerName = "velorin";
// The page-side function the host calls to deliver one event.
inline constexpr std::string_view kDeliverEventFunction = "__VELORIN_DELIVER__";

// The page-side function the host calls with true while its window is hidden
// or minimised, false once it is shown again.
inline constexpr std::string_view kWindowHiddenFunction = "__VELORIN_WINDOW_HIDDEN__";

// `bridge_key` (hex) goes into the host object's closure and with every
// message; `automation` adds the tests' raw post; `bench_phases` has the
// bridge write the phase marks of each large answer to the console, and
// `bench_marks` offers the page's own marks (`bench.mark` on the host
// object).
std::vector<std::string> injected_scripts(std::string_view bridge_key, bool automation, bool bench_phases = false,
                                          bool bench_marks = false);

// For every frame but our top document: marks its messages with its scheme.
std::string_view frame_marker_script();

}  // namespace velorin::host
