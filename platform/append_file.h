#pragma once
// Appending whole records to a line journal. Every record goes out in one
// write on an append-only descriptor, and a journal never keeps a torn
// line: a failed or short write is cut back, and a journal whose last line
// lacks its line feed (a crash mid-write) is cut back to its last whole line
// before the next record goes in.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velorin::platform {

// Opens `path` for appending (created 0600 when missing), repairs a torn
// tail, writes `line` (which ends with its line feed) in one write and
// closes the file. The OS error text on failure; the file then holds what
// it held before.
std::expected<void, std::string> append_whole_line(const std::filesystem::path& path, std::string_view line);

}  // namespace velorin::platform
