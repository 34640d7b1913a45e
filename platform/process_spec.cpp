// What a process is started with, the same on every system.
#include "platform/process.h"

#include <utility>

namespace velorin::platform {

void ProcessSpec::set_env(std::string name, std::string value) {
  for (auto& [key, current] : env_set) {
    if (key == name) {
      current = std::move(value);
      return;
    }
  }
  env_set.emplace_back(std::move(name), std::move(value));
}

}  // namespace velorin::platform
