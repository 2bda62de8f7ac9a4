#pragma once
// A wake-up flag that one coroutine awaits and any code on the same loop raises.
#include <system_error>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zentrel::base {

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

}  // namespace zentrel::base
