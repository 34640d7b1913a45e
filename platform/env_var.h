#pragma once
// A variable of our own environment as text. Windows keeps the environment
// in UTF-16 and its narrow copy (getenv) in the ANSI code page, where a
// non-ASCII value is lost.

#include <optional>
#include <string>
#include <string_view>

namespace velorin::platform {

// Nothing when the variable is unset. On Linux the bytes as they are; on
// Windows the value as UTF-8, and nothing when it is not valid UTF-16.
std::optional<std::string> env_var(std::string_view name);

}  // namespace velorin::platform
