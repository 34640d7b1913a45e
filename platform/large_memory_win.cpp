#include "platform/large_memory.h"

namespace velorin::platform {

// Windows gives large pages only to memory allocated as such
// (VirtualAlloc with MEM_LARGE_PAGES, under the lock-pages privilege),
// never as advice on memory already allocated.
void advise_huge_pages(void*, std::size_t) {}

}  // namespace velorin::platform
