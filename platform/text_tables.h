#pragma once
// The Unicode tables each system brings (ICU on Linux, the system's own on
// Windows), behind the shared text functions of platform/text.h.

#include <string>
#include <string_view>

namespace velorin::platform {

// Full lower-case mapping of text that holds a byte past ASCII.
std::string utf8_lower_with_tables(std::string_view text);

}  // namespace velorin::platform
