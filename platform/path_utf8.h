#pragma once
// The program's paths are UTF-8 text; std::filesystem::path is what the
// standard library takes. Every conversion between the two goes through
// here: on Windows the library's narrow forms (a path made from a
// std::string, path::string()) use the ANSI code page, so "café" would
// come out as other bytes. On Linux both keep the bytes as they are.

#include <filesystem>
#include <string>
#include <string_view>

namespace velorin::platform {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace velorin::platform
