#include "worker/pauses.h"

#include <chrono>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "batch_store/job.h"

namespace zentrel::worker {

namespace asio = boost::asio;

bool cancel_requested(const std::filesystem::path& entry, const base::Clock& clock) {
  try {
    return batch_store::read_job(entry, clock).cancel_requested;
  } catch (const std::exception&) {
    return false;  // the next write of the record reports what is wrong with it
  }
}

namespace {

asio::awaitable<void> until_cancel_requested(std::filesystem::path entry, const base::Clock* clock) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(2));
    co_await timer.async_wait(asio::use_awaitable);
    if (cancel_requested(entry, *clock)) co_return;
  }
}

}  // namespace

asio::awaitable<bool> pause_unless_cancelled(std::filesystem::path entry, double seconds, base::Seams seams) {
  if (cancel_requested(entry, *seams.clock)) co_return true;
  auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, seams.sleep_for(seconds), asio::deferred),
      asio::co_spawn(ex, until_cancel_requested(entry, seams.clock), asio::deferred));
  auto [order, pause_error, watch_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (pause_error) std::rethrow_exception(pause_error);
    co_return false;
  }
  if (watch_error) std::rethrow_exception(watch_error);
  co_return true;
}

}  // namespace zentrel::worker
