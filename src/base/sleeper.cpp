/*
 * Makes a pause by suspending the calling coroutine on a timer held in its own frame; the one
 * shared sleeper object has no state, so pauses can overlap.
 */
#include "base/sleeper.h"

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

}  // namespace

Sleeper& timer_sleeper() {
  static TimerSleeper s;
  return s;
}

}  // namespace zentrel::base
