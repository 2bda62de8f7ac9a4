/*
 * Tidies the arguments, a pause in fractional seconds or a range with its ends swapped, before
 * handing them to the sleeper or random source.
 */
#include "base/seams.h"

#include <cmath>
#include <utility>

namespace zentrel::base {

boost::asio::awaitable<void> Seams::sleep_for(double seconds) const {
  if (!(seconds > 0)) seconds = 0;  // also catches NaN
  // Rounded to the nearest millisecond: 0.0016 s becomes 2 ms, 0.0004 s becomes 0.
  auto ms = std::chrono::milliseconds(static_cast<int64_t>(std::llround(seconds * 1000.0)));
  co_await sleeper->sleep(ms);
}

int64_t Seams::uniform_int(int64_t lo, int64_t hi) const {
  if (hi < lo) std::swap(lo, hi);
  return random->uniform_int(lo, hi);
}

Seams real_seams() { return {&system_clock(), &timer_sleeper(), &system_random()}; }

}  // namespace zentrel::base
