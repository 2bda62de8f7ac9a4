/*
 * Callers take a free permit at once or park on a timer that never expires; cancelling that timer
 * is the wake-up. release() hands its permit to the front waiter without touching the count, so
 * permits_ grows only while nobody waits. Nothing locks the count or the queue, so calls must not
 * run concurrently.
 */
#include "base/async_semaphore.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zentrel::base {

namespace asio = boost::asio;

struct AsyncSemaphore::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  // Tells a wake-up by release() from a cancelled coroutine: both end the timer wait with
  // operation_aborted.
  bool granted = false;
};

AsyncSemaphore::AsyncSemaphore(asio::any_io_executor ex, std::size_t permits)
    : ex_(std::move(ex)), permits_(permits) {}

asio::awaitable<void> AsyncSemaphore::acquire() {
  if (permits_ > 0 && waiters_.empty()) {
    --permits_;
    co_return;
  }
  auto w = std::make_shared<Waiter>(ex_);
  waiters_.push_back(w);
  boost::system::error_code ec;
  co_await w->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (w->granted) co_return;
  // Cancelled while waiting: leave the queue.
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
  throw boost::system::system_error(asio::error::operation_aborted);
}

void AsyncSemaphore::release() {
  if (!waiters_.empty()) {
    auto w = waiters_.front();
    waiters_.pop_front();
    w->granted = true;
    w->timer.cancel();
    return;
  }
  ++permits_;
}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::hold() {
  co_await acquire();
  co_return Permit(*this);
}

}  // namespace zentrel::base
