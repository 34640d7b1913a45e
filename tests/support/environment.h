#pragma once
// Setting and removing environment variables of the test process, on both
// systems (Windows's C runtime has no setenv; an empty value removes).

#include <cstdlib>
#include <string>

namespace velorin::testing {

#ifdef _WIN32
inline void set_env(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
inline void unset_env(const char* name) { ::_putenv_s(name, ""); }
#else
inline void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
inline void unset_env(const char* name) { ::unsetenv(name); }
#endif

}  // namespace velorin::testing
