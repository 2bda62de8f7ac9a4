#pragma once
// Fakes for the clock, sleeper and random seams of src/base (base/seams.h). A FakeSleeper takes no real time: it records each pause, moves the
// FakeClock forward by it and yields once to the event loop so other coroutines get their turn.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "base/seams.h"
#include "base/sleeper.h"

namespace zentrel::testing {

class FakeClock final : public base::Clock {
 public:
  FakeClock();  // starts at 2025-03-10 18:00:00 UTC (12:00 in Mexico City)
  explicit FakeClock(std::chrono::system_clock::time_point start);
  std::chrono::system_clock::time_point now() const override;
  void set(std::chrono::system_clock::time_point t);
  // Sets the clock so that the schedule zone reads the given local time, e.g. "2025-03-10T14:02:30".
  void set_schedule_local(std::string_view iso_local);
  void advance(std::chrono::system_clock::duration d);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
};

class FakeSleeper final : public base::Sleeper {
 public:
  explicit FakeSleeper(FakeClock* clock = nullptr) : clock_(clock) {}
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override;
  std::vector<std::chrono::milliseconds> requests() const;
  std::chrono::milliseconds total() const;

 private:
  FakeClock* clock_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> requests_;
};

// Returns scripted values in order (each clamped into the asked range); when the script runs out it
// returns the low end. Every request is recorded.
class ScriptedRandom final : public base::RandomSource {
 public:
  struct Draw {
    int64_t lo, hi, value;
  };
  ScriptedRandom() = default;
  explicit ScriptedRandom(std::vector<int64_t> script) : script_(script.begin(), script.end()) {}
  void push(int64_t value);
  int64_t uniform_int(int64_t lo, int64_t hi) override;
  std::vector<Draw> draws() const;

 private:
  mutable std::mutex mutex_;
  std::deque<int64_t> script_;
  std::vector<Draw> draws_;
};

// A FakeClock, a FakeSleeper on it and a ScriptedRandom, handed to the code under test as its
// seams.
struct FakeTime {
  FakeClock clock;
  FakeSleeper sleeper{&clock};
  ScriptedRandom random;

  base::Seams seams() { return {&clock, &sleeper, &random}; }
};

}  // namespace zentrel::testing
