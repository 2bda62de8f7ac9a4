#pragma once
// An operation raced against a time-out on the loop's steady timer.
#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zentrel::base {

// Makes the failure thrown when a time-out wins. Keep it in a named variable: g++ 12 mishandles a
// lambda converted to std::function inside a co_await expression (double destruction).
using TimeoutFn = std::function<std::exception_ptr()>;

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

}  // namespace zentrel::base
