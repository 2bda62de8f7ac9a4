// The system allocator of macOS maps large blocks on their own and unmaps them when they are freed,
// so there is no threshold to fix; freed small-block pages are handed back on request.
#include "base/heap.h"

#include <malloc/malloc.h>

namespace zentrel::base {

void return_large_blocks_promptly(std::size_t) {}

void release_free_heap_pages() {
  // Every zone (nullptr), as much as it can give back (goal 0).
  ::malloc_zone_pressure_relief(nullptr, 0);
}

}  // namespace zentrel::base
