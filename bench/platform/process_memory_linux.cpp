/*
 * Reads the resident figures from the kernel's status text and the heap figures from the C
 * library, converting them to MiB; the peak falls back to getrusage, and the current figure to
 * that peak.
 */
#include "platform/process_memory.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

namespace zentrel::bench {
namespace {

// A "kB" figure of /proc/self/status ("VmHWM", "VmRSS") in MiB; none when it cannot be read.
std::optional<double> status_mib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return std::nullopt;
  // The blank before %ld matches any run of tabs and spaces, so a padded "VmRSS:    2048 kB"
  // yields 2048, returned as 2.0.
  const std::string format = std::string(field) + ": %ld kB";
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, format.c_str(), &kib) == 1) break;
  }
  std::fclose(f);
  if (kib < 0) return std::nullopt;
  return static_cast<double>(kib) / 1024.0;
}

}  // namespace

double peak_resident_mib() {
  if (auto hwm = status_mib("VmHWM")) return *hwm;
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // KiB
}

double resident_now_mib() { return status_mib("VmRSS").value_or(peak_resident_mib()); }

void reset_peak_resident() {
  // When the file cannot be opened the mark stays, and later peaks still include earlier
  // benchmarks.
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

std::optional<HeapFigures> heap_figures() {
  const struct mallinfo2 heap = ::mallinfo2();
  constexpr double mib = 1 << 20;
  return HeapFigures{static_cast<double>(heap.uordblks) / mib, static_cast<double>(heap.fordblks) / mib,
                     static_cast<double>(heap.hblkhd) / mib};
}

}  // namespace zentrel::bench
