#include "worker/quit.h"

#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>


namespace zentrel::worker {

namespace asio = boost::asio;

void QuitSignal::request() {
  if (requested_) return;
  requested_ = true;
  for (auto* timer : waiters_) timer->cancel();
}

asio::awaitable<void> QuitSignal::wait() {
  if (requested_) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  // Leaves the set however the frame ends, a frame destroyed with its loop included.
  struct Registration {
    std::set<asio::steady_timer*>& set;
    asio::steady_timer* timer;
    ~Registration() { set.erase(timer); }
  } registration{waiters_, &timer};
  waiters_.insert(&timer);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!requested_) throw boost::system::system_error(ec ? ec : asio::error::operation_aborted);
}

asio::awaitable<bool> sleep_unless_quit(std::shared_ptr<QuitSignal> quit, double seconds, base::Seams seams) {
  if (!quit) {
    co_await seams.sleep_for(seconds);
    co_return false;
  }
  if (quit->requested()) co_return true;
  auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, seams.sleep_for(seconds), asio::deferred),
                                                       asio::co_spawn(ex, quit->wait(), asio::deferred));
  auto [order, sleep_error, quit_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (sleep_error) std::rethrow_exception(sleep_error);
    co_return false;
  }
  if (quit_error) std::rethrow_exception(quit_error);
  co_return true;
}

}  // namespace zentrel::worker
