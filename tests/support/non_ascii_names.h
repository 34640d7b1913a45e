#pragma once
// File and folder names outside ASCII, as UTF-8: a path that passes
// through the ANSI code page anywhere (Windows' narrow forms) comes back
// as other bytes or another name. The composed and decomposed "é" are
// two names side by side; the last one needs a surrogate pair in UTF-16.

#include <filesystem>
#include <string>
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

// The standard library's own UTF-8 forms (char8_t), apart from the
// program's conversions: what a test looks for on disk goes through these,
// so a name the program spoilt shows as another name.
inline std::filesystem::path u8_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string u8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace velorin::testing
