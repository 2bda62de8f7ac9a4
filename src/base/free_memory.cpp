#include "base/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zentrel::base {

void map_large_blocks_separately() {
#if defined(__GLIBC__)
  // Setting the threshold also turns off its raising.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void return_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace zentrel::base
