#pragma once
// How the C library's heap gives memory back to the system. The dashboard builds answers of many
// MiB and reads thousands of records on pool threads; glibc by default raises its own thresholds
// after the first large block is freed and then keeps tens of MiB of freed memory for good. Each
// system's allocator is handled in base/platform/heap_<system>.cpp; where it already returns large
// blocks at once, the first call does nothing.
#include <cstddef>

namespace zentrel::base {

// Blocks of at least `large_block_bytes` are mapped on their own (returned when freed) and the free
// end of a heap above that size is returned, with the thresholds fixed from then on. Call once,
// before the threads that allocate start.
void return_large_blocks_promptly(std::size_t large_block_bytes = std::size_t{1} << 20);

// Returns the whole free pages of every heap to the system (after work that freed much memory).
void release_free_heap_pages();

}  // namespace zentrel::base
