#pragma once
// UTF-8 and UTF-16 for the Windows back ends: every text handed to or taken
// from a wide function of the Windows API passes through here, so the
// program's UTF-8 is never read in the ANSI code page and ill-formed input
// is treated alike everywhere (each bad sequence one U+FFFD).

#include <filesystem>
#include <string>
#include <string_view>

namespace velorin::platform {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);

// A path from UTF-8 text, and the UTF-8 text of a path: the standard
// library's narrow conversion on Windows uses the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// The system's message for a Win32 error code: "message (os error N)".
std::string win_error_text(unsigned long code);

}  // namespace velorin::platform
