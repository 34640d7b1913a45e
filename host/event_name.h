#pragma once
// The naming rule for events sent to the page.

#include <string_view>

namespace velorin::host {

// Letters, digits, "-", "/", ":" and "_" (ASCII); never empty.
bool is_valid_event_name(std::string_view name);

inline constexpr std::string_view kInvalidEventNameText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace velorin::host
