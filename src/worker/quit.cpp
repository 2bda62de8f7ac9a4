/*
 * Drives the event loop until the program ends and bounds how long the worker may take to wind
 * down. The first signal spawns the stop coroutine, whose completion stops the loop; the signal
 * set is shared with a small listener that gives up waiting for signals once a given task ends.
 */
#include "worker/quit.h"

#include <chrono>
#include <csignal>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>

#include "base/describe.h"
#include "base/log.h"
#include "base/race.h"

namespace zentrel::worker {

namespace asio = boost::asio;

namespace {

const log::UnitLogger logger{"worker.quit"};

// Once the task has ended on its own (no sign-in, a lost session), the loop need not wait for signals.
asio::awaitable<void> stop_listening_after(base::Task task, asio::signal_set* signals) {
  co_await task.wait();
  // Cancelling completes the pending wait with an error, which leaves the loop without this work
  // and lets it run out.
  signals->cancel();
}

}  // namespace

asio::awaitable<void> stop_worker(base::Task worker, base::Interruption interruption) {
  interruption.request_stop();
  const auto limit = std::chrono::milliseconds(static_cast<long long>(WORKER_STOP_LIMIT_SECONDS * 1000));
  if (co_await base::ended_within(worker.wait(), limit)) co_return;
  logger()->warn("the worker did not stop within {}s — it was cancelled", static_cast<int>(WORKER_STOP_LIMIT_SECONDS));
  worker.cancel();
  // cancel() only asks; the second wait lasts until the worker has really ended.
  co_await worker.wait();
}

std::exception_ptr run_until_signalled(asio::io_context& io, std::function<asio::awaitable<void>()> stop,
                                       base::Task signals_until) {
  std::exception_ptr stop_failure;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    // Set when the wait was cancelled because the task ended, which is no stop request.
    if (ec) return;
    logger()->info("stop requested — winding down");
    asio::co_spawn(io, stop(), [&](std::exception_ptr failure) {
      stop_failure = failure;
      io.stop();  // an unfinished batch resumes at the next start
    });
    // A wait delivers one signal, so it is armed again for the second.
    signals.async_wait([&](const boost::system::error_code& again, int) {
      if (again) return;
      logger()->warn("second stop request — ending now");
      io.stop();
    });
  });
  if (signals_until.valid()) {
    asio::co_spawn(io, stop_listening_after(signals_until, &signals), [](std::exception_ptr e) {
      if (e) logger()->error("waiting for the worker's end: {}", base::describe(e));
    });
  }
  io.run();
  // Still null when the second signal ended the loop before the stop finished.
  return stop_failure;
}

}  // namespace zentrel::worker
