/*
 * Turns bytes drawn through fill_random into hex text, passing a failed draw on as the error.
 */
#include "platform/random.h"

#include <vector>

#include "platform/random_source.h"

namespace velorin::platform {

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (auto filled = fill_random(raw.data(), raw.size()); !filled) return std::unexpected(filled.error());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // The high half goes first, so 0x3f becomes "3f".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace velorin::platform
