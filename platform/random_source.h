#pragma once
// The system's random source behind random_hex: the kernel's getrandom on
// Linux, the system's preferred generator on Windows.

#include <cstddef>
#include <expected>
#include <string>

namespace velorin::platform {

// Fills `out` wholly, or says why it could not.
std::expected<void, std::string> fill_random(unsigned char* out, std::size_t bytes);

}  // namespace velorin::platform
