#pragma once
// Paths and the program's UTF-8 text. On Windows the standard library reads
// and writes a narrow path in the ANSI code page, so "café" would name
// another file: every conversion between a UTF-8 string and a path goes
// through these two. On Linux a path is its bytes.

#include <filesystem>
#include <string>
#include <string_view>

namespace velorin::platform {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace velorin::platform
