/*
 * Converts text between UTF-8 and UTF-16 through the Win32 conversion calls, and builds paths and
 * error messages on top of that. Each direction calls the system twice, first to measure and then
 * to fill a string of exactly that length. The path functions and win_error_text go through the
 * same two converters, so they share their handling of malformed text.
 */
#include "platform/wide.h"

#include <windows.h>

#include "platform/text.h"

namespace velorin::platform {

std::wstring to_wide(std::string_view utf8) {
  // Cleaning first means the system call only sees well-formed UTF-8, so the number of U+FFFD is
  // decided by utf8_sanitize.
  std::string clean = utf8_sanitize(utf8);
  if (clean.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), nullptr, 0);
  // The explicit length keeps a terminator out of the count: the two bytes C3 A9 give n = 1.
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), out.data(), n);
  return out;
}

std::string from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  // A lone surrogate becomes U+FFFD (the flag-less conversion replaces it).
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(to_wide(utf8)); }

std::string path_to_utf8(const std::filesystem::path& path) { return from_wide(path.native()); }

std::string win_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The system allocated the buffer, so its text is copied here before LocalFree releases it.
  std::wstring text = n && buffer ? std::wstring(buffer, n) : L"Unknown error";
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return from_wide(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace velorin::platform
