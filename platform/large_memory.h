#pragma once
// Huge pages for large buffers. Where the first touch of fresh memory is
// dear (a virtual machine: about 13 us per 4 KiB page), a buffer of tens of
// megabytes costs more in page faults than in the work done on it, and one
// fault per 2 MiB page costs a small part of that. Linux backs anonymous
// memory so only where it was advised when transparent huge pages are in
// "madvise" mode, as they often are.

#include <cstddef>
#include <cstdint>

namespace velorin::platform {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
// Smaller buffers are left alone: their faults cost little, and a huge page
// could hold much more memory than they use.
inline constexpr std::size_t kLargeMemoryMin = std::size_t{4} << 20;

// The whole aligned huge pages within [begin, begin + size): the first one's
// start and the last one's end, equal when none fits.
struct AddressSpan {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool operator==(const AddressSpan&) const = default;
};
constexpr AddressSpan huge_pages_within(std::uintptr_t begin, std::size_t size) {
  if (size > UINTPTR_MAX - begin) return {};
  const std::uintptr_t last = (begin + size) / kHugePageSize * kHugePageSize;
  if (last <= begin) return {};
  // No overflow: an aligned `last` above `begin` leaves a page's room.
  const std::uintptr_t first = (begin + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  return {first, last};
}

// Asks for the whole huge pages within the buffer (huge_pages_within) to be
// backed by huge pages, when it is at least kLargeMemoryMin long. Given
// before the memory is first touched: a page already backed stays small.
// Only advice: nothing changes where the system cannot follow it.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace velorin::platform
