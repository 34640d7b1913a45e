// Linux: the bytes as they are. The Windows forms live in wide_win.cpp.
#include "platform/path_utf8.h"

namespace velorin::platform {

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace velorin::platform
