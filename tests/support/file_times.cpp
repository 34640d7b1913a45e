/*
 * Reads and sets a file's modification time as nanoseconds since the UNIX epoch, through the
 * system's own calls on each platform. A failed read returns the epoch itself, so a caller cannot
 * tell it from a file dated 1970.
 */
#include "tests/support/file_times.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace velorin::testing {

#ifdef _WIN32
namespace {
// 100 ns steps between 1601-01-01 and the UNIX epoch.
constexpr long long kEpochSteps = 116444736000000000LL;
}  // namespace

FileTime modification_time(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return {};
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  return FileTime(std::chrono::nanoseconds((static_cast<long long>(t.QuadPart) - kEpochSteps) * 100));
}

bool set_modification_time(const std::filesystem::path& file, FileTime when) {
  // Backup semantics let CreateFileW open a folder as well as a file.
  HANDLE h = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ULARGE_INTEGER t;
  // The division drops what is finer than 100 ns: 250 ns after the epoch becomes 2 steps and reads
  // back as 200 ns.
  t.QuadPart = static_cast<ULONGLONG>(when.time_since_epoch().count() / 100 + kEpochSteps);
  FILETIME ft{t.LowPart, t.HighPart};
  bool ok = ::SetFileTime(h, nullptr, nullptr, &ft);
  ::CloseHandle(h);
  return ok;
}
#else
FileTime modification_time(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return FileTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

bool set_modification_time(const std::filesystem::path& file, FileTime when) {
  const auto ns = when.time_since_epoch().count();
  // The first entry is the access time, which UTIME_OMIT leaves alone. For the second,
  // 1'500'000'000 ns splits into 1 s and 500'000'000 ns.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}
#endif

}  // namespace velorin::testing
