#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velorin::platform {

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t filled = 0;
  // Bounded: a read is short only when a signal interrupts it.
  for (int attempt = 0; filled < bytes && attempt < 64; ++attempt) {
    ssize_t got = getrandom(raw.data() + filled, bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("the random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  if (filled < bytes) return std::unexpected("the random source gave too few bytes");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace velorin::platform
