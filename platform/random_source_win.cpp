/*
 * Fills the caller's buffer with a single BCryptGenRandom call.
 */
#include "platform/random_source.h"

#include <windows.h>
#include <bcrypt.h>

namespace velorin::platform {

std::expected<void, std::string> fill_random(unsigned char* out, std::size_t bytes) {
  if (bytes == 0) return {};  // the call refuses an empty buffer
  // The null algorithm handle is accepted because the flag picks the generator instead.
  NTSTATUS status = ::BCryptGenRandom(nullptr, out, static_cast<ULONG>(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return std::unexpected(std::string("the random source failed"));
  return {};
}

}  // namespace velorin::platform
