#pragma once
// The benchmarks' view of this process's memory, in MiB; each system's answer is in
// process_memory_<system>.cpp.
#include <optional>

namespace zentrel::bench {

// The resident high-water mark so far.
double peak_resident_mib();

// What is resident now; the high-water mark where the system does not tell.
double resident_now_mib();

// Lowers the high-water mark to what is resident now, so that each benchmark shows its own peak
// (Linux); elsewhere nothing, and the peak keeps growing over the whole run.
void reset_peak_resident();

// What the C library's heaps of all threads hold, to tell a benchmark's own memory from pages the
// allocator keeps; none where the library does not report it.
struct HeapFigures {
  double in_use_mib = 0;
  double free_mib = 0;
  double mapped_blocks_mib = 0;
};
std::optional<HeapFigures> heap_figures();

}  // namespace zentrel::bench
