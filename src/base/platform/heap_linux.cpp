// glibc's heap: its mmap and trim thresholds, fixed so that it stops raising them on its own.
#include "base/heap.h"

#include <malloc.h>

namespace zentrel::base {

void return_large_blocks_promptly(std::size_t large_block_bytes) {
  // Setting either threshold explicitly also turns off the library's raising of them.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_block_bytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(large_block_bytes));
}

void release_free_heap_pages() { ::malloc_trim(0); }

}  // namespace zentrel::base
