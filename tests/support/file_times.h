#pragma once
// A file's modification time read and set exactly, to the file system's own
// grain: std::filesystem's setter keeps whole seconds only under mingw.

#include <chrono>
#include <filesystem>

namespace velorin::testing {

// The finest step a modification time takes here (NTFS counts 100 ns).
#ifdef _WIN32
inline constexpr std::chrono::nanoseconds kTimeGrain{100};
#else
inline constexpr std::chrono::nanoseconds kTimeGrain{1};
#endif

using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

FileTime modification_time(const std::filesystem::path& file);
// False when the time could not be set.
bool set_modification_time(const std::filesystem::path& file, FileTime when);

}  // namespace velorin::testing
