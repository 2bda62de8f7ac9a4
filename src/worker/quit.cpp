#include "worker/quit.h"

#include <chrono>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/race.h"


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
  co_return co_await base::event_came_first(seams.sleep_for(seconds), quit->wait());
}

asio::awaitable<bool> stop_worker(base::Task worker, std::shared_ptr<QuitSignal> quit) {
  quit->request();
  const auto limit = std::chrono::milliseconds(static_cast<long long>(WORKER_STOP_LIMIT_SECONDS * 1000));
  if (co_await worker.wait_within(limit)) co_return false;
  worker.cancel();
  co_await worker.wait();
  co_return true;
}

}  // namespace zentrel::worker
