#pragma once
// The one racing primitive of the program: two operations run at once on the calling coroutine's
// executor, the first to end wins and the other is cancelled at its current wait (and awaited, so
// nothing of it outlives the race). A failure of the winner propagates; the loser's is dropped.
// Time-outs, waits with a limit and interruptible pauses are all made from it.
//
// Values held across co_await (g++ 12): a temporary that lives across a suspension in the same
// full-expression is mishandled. A braced list (`co_await f({"a", "b"})`) does not compile, a lambda
// converted to std::function there is destroyed twice, and `c ? co_await a : co_await b` frees a
// frame twice. Build every such argument in a named local before the co_await statement, and choose
// between two awaits with if/else.
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zentrel::base {

namespace detail {

// What an operation hands back once it has won: its value, or nothing for a void operation.
template <class T>
using Won = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
boost::asio::awaitable<Won<T>> as_won(boost::asio::awaitable<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(op);
  }
}

inline boost::asio::awaitable<void> steady_wait(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace detail

// Runs `a` and `b` at once; the variant's index says which ended first (0: `a`), holding its value.
// A non-void result type must be default-constructible.
template <class A, class B>
boost::asio::awaitable<std::variant<detail::Won<A>, detail::Won<B>>> first_of(boost::asio::awaitable<A> a,
                                                                                boost::asio::awaitable<B> b) {
  namespace asio = boost::asio;
  using Result = std::variant<detail::Won<A>, detail::Won<B>>;
  auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, detail::as_won(std::move(a)), asio::deferred),
                                                       asio::co_spawn(ex, detail::as_won(std::move(b)), asio::deferred));
  auto [order, a_error, a_value, b_error, b_value] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (a_error) std::rethrow_exception(a_error);
    co_return Result(std::in_place_index<0>, std::move(a_value));
  }
  if (b_error) std::rethrow_exception(b_error);
  co_return Result(std::in_place_index<1>, std::move(b_value));
}

// The result of `op`, or nothing when `event` ended first.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_event(boost::asio::awaitable<T> op, boost::asio::awaitable<void> event) {
  auto raced = co_await first_of(std::move(op), std::move(event));
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::optional<T>(std::move(std::get<0>(raced)));
}

// True when `event` ended before `op`.
inline boost::asio::awaitable<bool> event_came_first(boost::asio::awaitable<void> op,
                                                     boost::asio::awaitable<void> event) {
  auto raced = co_await first_of(std::move(op), std::move(event));
  co_return raced.index() == 1;
}

// True when `op` ended within `limit` on the loop's steady timer; otherwise it was cancelled.
inline boost::asio::awaitable<bool> ended_within(boost::asio::awaitable<void> op, std::chrono::milliseconds limit) {
  auto raced = co_await first_of(std::move(op), detail::steady_wait(limit));
  co_return raced.index() == 0;
}

// Makes the failure thrown when a time-out wins (keep it in a named variable, see above).
using TimeoutFn = std::function<std::exception_ptr()>;

// Runs `op` against a timer of `timeout` on the loop's steady timer. When the timer wins, `op` is
// cancelled and the exception made by `on_timeout` is thrown; a failure of `op` propagates as it is.
template <class T>
boost::asio::awaitable<T> with_timeout(boost::asio::awaitable<T> op, std::chrono::milliseconds timeout,
                                       TimeoutFn on_timeout) {
  auto raced = co_await first_of(std::move(op), detail::steady_wait(timeout));
  if (raced.index() == 1) std::rethrow_exception(on_timeout());
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return std::move(std::get<0>(raced));
  }
}

}  // namespace zentrel::base
