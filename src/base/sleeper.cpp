#include "base/sleeper.h"

#include <atomic>
#include <cmath>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zentrel::base {
namespace {

class TimerSleeper final : public Sleeper {
 public:
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

TimerSleeper& timer_sleeper() {
  static TimerSleeper s;
  return s;
}

std::atomic<Sleeper*>& installed() {
  static std::atomic<Sleeper*> s{nullptr};
  return s;
}

}  // namespace

void set_sleeper(Sleeper* s) { installed().store(s); }

Sleeper& sleeper() {
  Sleeper* s = installed().load();
  return s ? *s : timer_sleeper();
}

boost::asio::awaitable<void> sleep_for(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // also catches NaN
  auto ms = std::chrono::milliseconds(static_cast<int64_t>(std::llround(seconds * 1000.0)));
  co_await sleeper().sleep(ms);
}

}  // namespace zentrel::base
