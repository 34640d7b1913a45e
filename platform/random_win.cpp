/*
 * Draws the bytes straight from BCryptGenRandom, without going through fill_random, and writes
 * them as hex.
 */
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace velorin::platform {

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // The system's preferred generator, the same source CryptGenRandom uses.
  NTSTATUS status = ::BCryptGenRandom(nullptr, raw.data(), static_cast<ULONG>(raw.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // NTSTATUS is signed: success and informational codes are zero or above, warnings and errors
  // below.
  if (status < 0) return std::unexpected(std::string("the random source failed"));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // 0xa7 gives index 10, 'a', and then index 7, '7'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace velorin::platform
