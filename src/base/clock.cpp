#include "base/clock.h"

#include <atomic>

namespace zentrel::base {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

SystemClock& system_clock() {
  static SystemClock c;
  return c;
}

std::atomic<Clock*>& installed() {
  static std::atomic<Clock*> c{nullptr};
  return c;
}

}  // namespace

Clock& clock() {
  Clock* c = installed().load();
  return c ? *c : system_clock();
}

void set_clock(Clock* c) { installed().store(c); }

}  // namespace zentrel::base
