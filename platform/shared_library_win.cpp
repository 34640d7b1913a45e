#include "platform/shared_library.h"

#include <windows.h>

#include "platform/wide.h"

namespace velorin::platform {

std::expected<void*, std::string> open_shared_library(const std::string& name) {
  // The default safe search (the program's folder, System32, added
  // folders): never the working folder, where a planted DLL could wait.
  HMODULE module = ::LoadLibraryExW(to_wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) return std::unexpected(name + ": " + win_error_text(::GetLastError()));
  return reinterpret_cast<void*>(module);
}

void* shared_library_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace velorin::platform
