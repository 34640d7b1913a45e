#pragma once
// UTF-8 checks for bytes that come from files and file names.

#include <string>
#include <string_view>

namespace velorin::workspace {

bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD, so a cut
// multi-byte character costs one replacement, not one per byte.
std::string utf8_lossy(std::string_view bytes);

}  // namespace velorin::workspace
