#pragma once
// The DevTools client's polling pause (internal to cdp/): real time on the loop's steady timer,
// since the browser it waits for runs in real time too.
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zentrel::cdp::detail {

inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

}  // namespace zentrel::cdp::detail
