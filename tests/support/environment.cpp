/*
 * Sets, removes and lists the variables of the test process, with one set of functions for Windows
 * and one for POSIX. On Windows each change is made twice, in the C runtime's copy and in the
 * system's block, while the listing reads the block alone.
 */
#include "tests/support/environment.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "platform/wide.h"
#else
#include <cstdlib>

extern char** environ;
#endif

namespace velorin::testing {

#ifdef _WIN32

using platform::to_wide;

// The order matters for an empty value: _wputenv_s takes it as a removal, and the second call then
// puts the variable into the system's block with an empty value.
void set_env(const std::string& name, const std::string& value) {
  ::_wputenv_s(to_wide(name).c_str(), to_wide(value).c_str());
  ::SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str());
}

void unset_env(const std::string& name) {
  ::_wputenv_s(to_wide(name).c_str(), L"");
  ::SetEnvironmentVariableW(to_wide(name).c_str(), nullptr);
}

void set_env_ill_formed(const std::string& name) {
  ::_wputenv_s(to_wide(name).c_str(), L"\xd800");
  ::SetEnvironmentVariableW(to_wide(name).c_str(), L"\xd800");
}

// Names keep a leading '=' ("=C:=C:\dir"), as Windows reads them.
std::map<std::string, std::string> our_environment() {
  std::map<std::string, std::string> out;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a run of zero-terminated strings closed by an empty one.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      std::string item = platform::from_wide(entry);
      // Searching from index 1 skips a leading '=': "=C:=C:\dir" gives the name "=C:" and the
      // value "C:\dir".
      auto eq = item.find('=', 1);
      out[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
  }
  return out;
}

#else

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

void set_env_ill_formed(const std::string& name) { ::setenv(name.c_str(), "\xff", 1); }

std::map<std::string, std::string> our_environment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string item(*e);
    out[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
  }
  return out;
}

#endif

}  // namespace velorin::testing
