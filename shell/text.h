#pragma once
// Small text helpers shared by the subsystems.

#include <string>
#include <string_view>

namespace velorin {

// Trims Unicode White_Space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

}  // namespace velorin
