#pragma once
// The program's stop, shared by the dispatcher, its account loops and the batches they run through
// the base::Interruption they are given. Once it is raised nothing new is claimed or started, pauses
// end, an attempt that has not clicked Post is abandoned (its video stays pending), an attempt that
// has clicked is given CLICKED_OUTCOME_WAIT_SECONDS to see its outcome, and every browser started
// is stopped.
#include <exception>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "base/interruption.h"
#include "base/task.h"

namespace zentrel::worker {

inline constexpr double CLICKED_OUTCOME_WAIT_SECONDS = 10;
// How long a stop waits for the worker to wind down: the outcome of a clicked Post and the
// HubStudio calls that stop the browsers.
inline constexpr double WORKER_STOP_LIMIT_SECONDS = 30;

// The program's stop: raises the stop of `interruption`, waits for `worker` to wind down for at most
// WORKER_STOP_LIMIT_SECONDS, and past that cancels it and waits for the cancellation to end it (a
// warning says so).
boost::asio::awaitable<void> stop_worker(base::Task worker, base::Interruption interruption);

// How both programs end: runs `io` on the calling thread until SIGINT or SIGTERM. The first signal
// runs `stop` (which stops the worker through stop_worker) and ends the loop once it has ended; a
// second signal ends the loop at once (the posting ledger still tells the next start what happened
// after a click). When `signals_until` is a valid task, no signal is awaited once it has ended, so
// the loop returns when it runs out of work. Returns the failure `stop` ended with, or null.
std::exception_ptr run_until_signalled(boost::asio::io_context& io, std::function<boost::asio::awaitable<void>()> stop,
                                       base::Task signals_until = {});

}  // namespace zentrel::worker
