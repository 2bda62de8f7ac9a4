#pragma once
// Where every "now" reading comes from. The program hands the real clock down from its assembly
// points (base/seams.h); tests hand in a fake one (tests/support/fake_time.h) so that
// time-dependent code runs without waiting.
#include <chrono>

namespace zentrel::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The system clock; lives as long as the process.
Clock& system_clock();

}  // namespace zentrel::base
