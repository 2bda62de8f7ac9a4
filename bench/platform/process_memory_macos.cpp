/*
 * Answers from getrusage alone, which reports a peak, so the current figure is that same peak and
 * does not fall.
 */
#include "platform/process_memory.h"

#include <sys/resource.h>

namespace zentrel::bench {

double peak_resident_mib() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / (1024.0 * 1024.0);  // bytes here
}

double resident_now_mib() { return peak_resident_mib(); }

void reset_peak_resident() {}

std::optional<HeapFigures> heap_figures() { return std::nullopt; }

}  // namespace zentrel::bench
