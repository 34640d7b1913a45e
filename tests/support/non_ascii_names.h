#pragma once
// File and folder names outside ASCII, as UTF-8: a path that passes
// through the ANSI code page anywhere (Windows' narrow forms) comes back
// as other bytes or another name. The composed and decomposed "é" are
// two names side by side; the last one needs a surrogate pair in UTF-16.

#include <string_view>

namespace velorin::testing {

struct NonAsciiName {
  std::string_view label;  // for failure messages
  std::string_view utf8;
};

inline constexpr NonAsciiName kNonAsciiNames[] = {
    {"composed e-acute", "caf\xC3\xA9.txt"},                            // café.txt, U+00E9
    {"decomposed e-acute", "cafe\xCC\x81.txt"},                         // café.txt, e + U+0301
    {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},               // 日本語
    {"outside the BMP", "\xF0\x9F\x93\x84 notes \xD0\x96.md"},          // 📄 notes Ж.md
};

// A non-ASCII part for a folder name, such as a scratch HOME's.
inline constexpr std::string_view kNonAsciiFolder = "-\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC";  // -été-日本

}  // namespace velorin::testing
