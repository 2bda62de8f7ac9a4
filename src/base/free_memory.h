#pragma once
// Gives memory that was freed back to the system. The C library of Linux keeps freed pages in the
// process: it raises its threshold for mapping large blocks on its own (so a large answer built
// twice ends up inside a heap), and it never shrinks the heap of a thread other than the main one
// on request. The allocator of macOS returns such memory on its own, so there both do nothing.
namespace zentrel::base {

// Large blocks (from 128 KiB) are always mapped on their own, so freeing one returns it at once.
// Process-wide; calling it again changes nothing.
void map_large_blocks_separately();

// Returns the free pages inside the heaps.
void return_freed_memory();

}  // namespace zentrel::base
