#pragma once
// Small waiting tools of the DevTools client (internal to cdp/): a wake-up flag that one
// coroutine awaits and any code on the loop raises, and a time-out raced against an operation.
#include <chrono>
#include <exception>
#include <functional>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zentrel::cdp::detail {

// Raised by notify(); wait() returns at once when it was raised since the last wait, otherwise
// sleeps until it is. A cancelled wait throws std::system_error(operation_aborted).
class Notifier {
 public:
  explicit Notifier(boost::asio::any_io_executor ex) : timer_(std::move(ex)) {}
  void notify() {
    raised_ = true;
    timer_.cancel();
  }
  boost::asio::awaitable<void> wait() {
    if (!raised_) {
      timer_.expires_at(boost::asio::steady_timer::time_point::max());
      auto [ec] = co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (!raised_) throw std::system_error(ec ? ec : make_error_code(boost::asio::error::operation_aborted));
    }
    raised_ = false;
  }
  // Like wait(), but gives up at `deadline`: true when raised, false when the deadline passed first.
  boost::asio::awaitable<bool> wait_until(boost::asio::steady_timer::time_point deadline) {
    if (!raised_) {
      timer_.expires_at(deadline);
      auto [ec] = co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (!raised_) {
        if (!ec) co_return false;
        throw std::system_error(ec);
      }
    }
    raised_ = false;
    co_return true;
  }

 private:
  boost::asio::steady_timer timer_;
  bool raised_ = false;
};

// Makes the failure thrown when a time-out wins. Keep it in a named variable: g++ 12 mishandles a
// lambda converted to std::function inside a co_await expression (double destruction).
using TimeoutFn = std::function<std::exception_ptr()>;

inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

// Runs `op` against a timer of `timeout`. When the timer wins, `op` is cancelled and the
// exception made by `on_timeout` is thrown; a failure of `op` propagates as it is.
template <class T>
boost::asio::awaitable<T> with_timeout(boost::asio::awaitable<T> op, std::chrono::milliseconds timeout,
                                       TimeoutFn on_timeout) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, timeout);
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::deferred),
                                                       timer.async_wait(asio::deferred));
  if constexpr (std::is_void_v<T>) {
    auto [order, e1, ec] = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (e1) std::rethrow_exception(e1);
      co_return;
    }
    std::rethrow_exception(on_timeout());
  } else {
    auto [order, e1, r1, ec] = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (e1) std::rethrow_exception(e1);
      co_return std::move(r1);
    }
    std::rethrow_exception(on_timeout());
  }
}

}  // namespace zentrel::cdp::detail
