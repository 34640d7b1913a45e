/*
 * Fills the caller's buffer from getrandom, carrying on after short reads and interrupted calls.
 */
#include "platform/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace velorin::platform {

std::expected<void, std::string> fill_random(unsigned char* out, std::size_t bytes) {
  std::size_t filled = 0;
  // Bounded: a read is short only when a signal interrupts it.
  for (int attempt = 0; filled < bytes && attempt < 64; ++attempt) {
    // Asks only for what is left: with 300 wanted and 256 got, the next call writes 44 at out +
    // 256.
    ssize_t got = getrandom(out + filled, bytes - filled, 0);
    if (got < 0) {
      // An interrupted call still uses one attempt.
      if (errno == EINTR) continue;
      return std::unexpected(std::string("the random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  if (filled < bytes) return std::unexpected("the random source gave too few bytes");
  return {};
}

}  // namespace velorin::platform
