#include "platform/bounded_read.h"

#include <algorithm>

namespace velorin::platform {

std::expected<BoundedBytes, std::string> read_within_limit(std::uint64_t size, std::uint64_t limit,
                                                           const ReadSome& read_some, const SizeNow& size_now) {
  BoundedBytes out;
  out.size = size;
  if (out.size > limit) {
    out.too_large = true;
    return out;
  }
  // The kernel's own files report 0 and still hold bytes: read to the end,
  // one byte past the limit at most.
  const std::uint64_t room = limit == UINT64_MAX ? limit : limit + 1;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, out.size + 1));
  std::size_t used = 0;
  while (used < room) {
    if (out.bytes.size() < want) out.bytes.resize(want);
    auto n = read_some(out.bytes.data() + used, out.bytes.size() - used);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
    if (used == out.bytes.size()) want = static_cast<std::size_t>(std::min<std::uint64_t>(room, used * 2 + 4096));
  }
  out.bytes.resize(used);
  if (used > limit) {
    // It grew after the check: told as too large, at its size now.
    out.size = std::max<std::uint64_t>(size_now(), used);
    out.bytes.clear();
    out.bytes.shrink_to_fit();
    out.too_large = true;
  } else {
    out.size = used;
  }
  return out;
}

}  // namespace velorin::platform
