#pragma once
// UTF-8 and UTF-16 for the Windows back ends: every text handed to or taken
// from a wide function of the Windows API passes through here, so the
// program's UTF-8 is never read in the ANSI code page and ill-formed input
// is treated alike everywhere (each bad sequence one U+FFFD).

#include <string>
#include <string_view>

#include "platform/path_utf8.h"  // path_from_utf8, path_to_utf8: defined with these

namespace velorin::platform {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);

// The system's message for a Win32 error code: "message (os error N)".
std::string win_error_text(unsigned long code);

}  // namespace velorin::platform
