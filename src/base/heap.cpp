#include "base/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zentrel::base {

void return_large_blocks_promptly(std::size_t large_block_bytes) {
#if defined(__GLIBC__)
  // Setting either threshold explicitly also turns off the library's raising of them.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_block_bytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(large_block_bytes));
#else
  (void)large_block_bytes;
#endif
}

void release_free_heap_pages() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace zentrel::base
