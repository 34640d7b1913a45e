#include "platform/large_memory.h"

#include <sys/mman.h>

namespace velorin::platform {

void advise_huge_pages(void* data, std::size_t size) {
  if (size < kLargeMemoryMin) return;
  AddressSpan span = huge_pages_within(reinterpret_cast<std::uintptr_t>(data), size);
  if (span.begin == span.end) return;
  // EINVAL from a kernel without transparent huge pages: the memory stays as it was.
  (void)::madvise(reinterpret_cast<void*>(span.begin), span.end - span.begin, MADV_HUGEPAGE);
}

}  // namespace velorin::platform
