/*
 * Lets a test drive time and chance by hand. Code under test awaits the sleeper, which notes the
 * pause, pushes the shared clock on and goes once through the event loop, so a long wait costs no
 * real time. Each object guards its state with its own mutex, and readers get copies.
 */
#include "support/fake_time.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <date/tz.h>

#include "base/schedule_zone.h"

namespace zentrel::testing {

FakeClock::FakeClock()
    : now_(date::sys_days{date::year{2025} / 3 / 10} + std::chrono::hours{18}) {}

FakeClock::FakeClock(std::chrono::system_clock::time_point start) : now_(start) {}

std::chrono::system_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::set(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

// When clocks go back and a local time occurs twice, the earlier instant is taken instead of
// to_sys throwing.
void FakeClock::set_schedule_local(std::string_view iso_local) {
  auto local = base::parse_local_datetime(iso_local);
  if (!local) throw std::invalid_argument("not a local date-time: " + std::string(iso_local));
  set(base::schedule_zone()->to_sys(*local, date::choose::earliest));
}

void FakeClock::advance(std::chrono::system_clock::duration d) {
  std::lock_guard lock(mutex_);
  now_ += d;
}

boost::asio::awaitable<void> FakeSleeper::sleep(std::chrono::milliseconds duration) {
  {
    // The lock ends with this block, so it is not held across the suspension below.
    std::lock_guard lock(mutex_);
    requests_.push_back(duration);
  }
  if (clock_) clock_->advance(duration);
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

std::vector<std::chrono::milliseconds> FakeSleeper::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::chrono::milliseconds FakeSleeper::total() const {
  std::lock_guard lock(mutex_);
  std::chrono::milliseconds sum{0};
  for (auto d : requests_) sum += d;
  return sum;
}

void ScriptedRandom::push(int64_t value) {
  std::lock_guard lock(mutex_);
  script_.push_back(value);
}

int64_t ScriptedRandom::uniform_int(int64_t lo, int64_t hi) {
  std::lock_guard lock(mutex_);
  int64_t value = lo;
  if (!script_.empty()) {
    // With 50 scripted and a range of 20 to 40, this gives 40. The clamp needs lo <= hi.
    value = std::clamp(script_.front(), lo, hi);
    script_.pop_front();
  }
  draws_.push_back({lo, hi, value});
  return value;
}

std::vector<ScriptedRandom::Draw> ScriptedRandom::draws() const {
  std::lock_guard lock(mutex_);
  return draws_;
}

}  // namespace zentrel::testing
