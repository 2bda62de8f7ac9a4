/*
 * Races the pause against a coroutine that rereads the batch record, so the cancel flag on disk is
 * the only signal between the operator and the waiting batch.
 */
#include "worker/pauses.h"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/race.h"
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
    // This timer runs in real time even when the seams' sleeper does not.
    timer.expires_after(std::chrono::seconds(2));
    co_await timer.async_wait(asio::use_awaitable);
    if (cancel_requested(entry, *clock)) co_return;
  }
}

}  // namespace

asio::awaitable<bool> pause_unless_cancelled(std::filesystem::path entry, double seconds, base::Seams seams) {
  // The watcher first looks after two seconds, so a cancel already on record must be caught here
  // or a shorter pause would miss it.
  if (cancel_requested(entry, *seams.clock)) co_return true;
  co_return co_await base::event_came_first(seams.sleep_for(seconds), until_cancel_requested(entry, seams.clock));
}

}  // namespace zentrel::worker
