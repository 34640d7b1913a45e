// The environment block children inherit (GetEnvironmentVariableW), which
// holds an empty value too, unlike the C runtime's copy.
#include "platform/env_var.h"

#include <windows.h>

#include "platform/wide.h"

namespace velorin::platform {

std::optional<std::string> env_var(std::string_view name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value;
  DWORD size = 256;
  // Bounded: another thread may grow the value between two calls.
  for (int attempt = 0; attempt < 8; ++attempt) {
    value.assign(size, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (n < size) {
      value.resize(n);
      std::string text = from_wide(value);
      // A lone surrogate comes back as U+FFFD: not the value that was set.
      if (to_wide(text) != value) return std::nullopt;
      return text;
    }
    size = n;  // the size it needs, with the terminating NUL
  }
  return std::nullopt;
}

}  // namespace velorin::platform
