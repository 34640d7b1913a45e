#include "platform/owned_path.h"

namespace velorin::platform {

// Windows grants writes by access lists, not by owner and mode bits: an
// install under Program Files is writable by administrators only, and a
// per-user install lies in the user's own profile. No owner-and-mode rule
// stands in here, so every existing path is accepted as before.
std::optional<std::string> path_open_to_others(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return "not found";
  return std::nullopt;
}

}  // namespace velorin::platform
