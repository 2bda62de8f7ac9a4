#pragma once
// The one place every "now" reading goes through. Production uses the system clock; tests install a
// fake one (tests/support/fake_time.h) so that time-dependent code runs without waiting.
#include <chrono>

namespace zentrel::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The process-wide clock: the real one unless another was installed.
Clock& clock();

// Installs a clock (not owned; it must outlive its installation). nullptr restores the real clock.
void set_clock(Clock* clock);

}  // namespace zentrel::base
