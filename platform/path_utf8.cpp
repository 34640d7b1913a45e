#include "platform/path_utf8.h"

// Linux: a path is its bytes. The Windows pair lives in wide_win.cpp.
namespace velorin::platform {

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

}  // namespace velorin::platform
