#pragma once
// The clock, sleeper and random source one part of the program works with, handed down from the
// assembly points (real_seams()) or from a test (fakes). A value: copying it shares the same three
// objects, which are not owned and must outlive every copy.
#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "base/clock.h"
#include "base/random.h"
#include "base/schedule_zone.h"
#include "base/sleeper.h"

namespace zentrel::base {

struct Seams {
  Clock* clock;
  Sleeper* sleeper;
  RandomSource* random;

  std::chrono::system_clock::time_point now() const { return clock->now(); }
  // The present wall-clock time of the schedule zone, to the second.
  LocalTime schedule_now() const { return to_schedule_local(now()); }
  // Pauses the calling coroutine for the given number of seconds (fractions allowed, negative and
  // NaN count as zero). Cancellation of the coroutine ends the pause early.
  boost::asio::awaitable<void> sleep_for(double seconds) const;
  // A draw from lo to hi, both included; when hi < lo the two are swapped.
  int64_t uniform_int(int64_t lo, int64_t hi) const;
};

// The system clock, the executor's timers and the seeded generator.
Seams real_seams();

}  // namespace zentrel::base
