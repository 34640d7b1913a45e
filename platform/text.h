#pragma once
// Unicode text helpers the standard library lacks.

#include <string>
#include <string_view>

namespace velorin::platform {

// Full Unicode lower-case mapping of UTF-8 text (invalid bytes become U+FFFD).
std::string utf8_lower(std::string_view text);

// Trims Unicode White_Space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD, as a browser's
// decoder does, so a cut multi-byte character costs one replacement.
std::string utf8_sanitize(std::string_view bytes);

}  // namespace velorin::platform
