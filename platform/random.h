#pragma once
// Secrets the program makes for itself (the bridge's per-run key, the ids of
// one-time answer addresses) come from the kernel's random source
// (getrandom; on Windows the system's preferred generator), never from a
// general-purpose generator. A source that cannot
// give the bytes is an error: no weaker fallback is taken.

#include <cstddef>
#include <expected>
#include <string>

namespace velorin::platform {

// `bytes` random bytes as lower-case hex (twice as many characters).
std::expected<std::string, std::string> random_hex(std::size_t bytes);

}  // namespace velorin::platform
