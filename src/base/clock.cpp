/*
 * One shared object serves every caller of system_clock(); it is created on first use, and callers
 * must not delete it.
 */
#include "base/clock.h"

namespace zentrel::base {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock c;
  return c;
}

}  // namespace zentrel::base
