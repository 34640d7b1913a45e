#include "platform/append_file.h"

#include <windows.h>

#include "platform/wide.h"

namespace velorin::platform {
namespace {

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

bool read_at(HANDLE h, std::uint64_t at, char* buffer, DWORD size, DWORD& got) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  return ::ReadFile(h, buffer, size, &got, &where) || ::GetLastError() == ERROR_HANDLE_EOF;
}

// The length the file must be cut to so that it ends after a line feed.
std::expected<std::uint64_t, DWORD> whole_lines_length(HANDLE h, std::uint64_t size) {
  if (size == 0) return size;
  char last = 0;
  DWORD got = 0;
  if (!read_at(h, size - 1, &last, 1, got)) return std::unexpected(::GetLastError());
  if (got == 1 && last == '\n') return size;
  char buffer[4096];
  std::uint64_t end = size - 1;
  while (end > 0) {
    std::uint64_t start = end > sizeof buffer ? end - sizeof buffer : 0;
    if (!read_at(h, start, buffer, static_cast<DWORD>(end - start), got)) return std::unexpected(::GetLastError());
    if (got == 0) break;
    for (DWORD i = got; i > 0; --i)
      if (buffer[i - 1] == '\n') return start + i;
    end = start;
  }
  return 0;
}

bool cut_to(HANDLE h, std::uint64_t length) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
}

}  // namespace

std::expected<void, std::string> append_whole_line(const std::filesystem::path& path, std::string_view line) {
  Handle f{::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return std::unexpected(win_error_text(::GetLastError()));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f.h, &size)) return std::unexpected(win_error_text(::GetLastError()));
  auto keep = whole_lines_length(f.h, static_cast<std::uint64_t>(size.QuadPart));
  if (!keep) return std::unexpected(win_error_text(keep.error()));
  if (*keep != static_cast<std::uint64_t>(size.QuadPart) && !cut_to(f.h, *keep)) {
    return std::unexpected(win_error_text(::GetLastError()));
  }
  // Offset all ones: the write goes at the end of the file, as O_APPEND's does.
  OVERLAPPED at_end{};
  at_end.Offset = 0xFFFFFFFF;
  at_end.OffsetHigh = 0xFFFFFFFF;
  DWORD wrote = 0;
  if (::WriteFile(f.h, line.data(), static_cast<DWORD>(line.size()), &wrote, &at_end) && wrote == line.size()) {
    return {};
  }
  DWORD error = wrote != line.size() && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : ::GetLastError();
  (void)cut_to(f.h, *keep);
  return std::unexpected(win_error_text(error));
}

}  // namespace velorin::platform
