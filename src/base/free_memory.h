#pragma once
// Gives memory that was freed back to the system. After a large answer is built and dropped, the
// C library of Linux keeps the freed pages in the process (one pool per thread that allocated);
// the allocator of macOS returns them on its own, so there this does nothing.
namespace zentrel::base {

void return_freed_memory();

}  // namespace zentrel::base
