#pragma once
// An operation raced against an event (a stop request, a cancel seen in a record): whichever ends
// first wins and the other is cancelled at its current wait. A failure of the winner propagates.
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zentrel::base {

// True when `event` ended before `op`.
inline boost::asio::awaitable<bool> event_came_first(boost::asio::awaitable<void> op,
                                                     boost::asio::awaitable<void> event) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::deferred),
                                                       asio::co_spawn(ex, std::move(event), asio::deferred));
  auto [order, op_error, event_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return false;
  }
  if (event_error) std::rethrow_exception(event_error);
  co_return true;
}

// The result of `op`, or nothing when `event` ended first.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_event(boost::asio::awaitable<T> op, boost::asio::awaitable<void> event) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::deferred),
                                                       asio::co_spawn(ex, std::move(event), asio::deferred));
  auto [order, op_error, result, event_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return std::optional<T>(std::move(result));
  }
  if (event_error) std::rethrow_exception(event_error);
  co_return std::nullopt;
}

}  // namespace zentrel::base
