#pragma once
// The dispatcher: checks the sign-in session, repairs what a previous run left behind, then polls
// the incoming folder and runs one account loop per account with a pending batch, at most
// `worker.max_concurrent_accounts` of them working at a time.
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "shell/settings.h"
#include "signin/context.h"
#include "base/async_semaphore.h"
#include "base/task.h"
#include "worker/batch_processor.h"
#include "worker/quit.h"
#include "worker/uploader_seam.h"

namespace zentrel::worker {

// What the dispatcher is given by the program that runs it.
struct DispatcherContext {
  shell::WorkerSettings settings;
  // Checked at start and watched while running when sign-in is on.
  signin::SigninContext signin;
  // The store, the ledger, the seams and the uploader factory every batch runs with; the seams
  // also pace the dispatcher's own polls and pauses.
  BatchContext batch;
  // Raised by the program when it is asked to stop (see worker/quit.h).
  std::shared_ptr<QuitSignal> quit = std::make_shared<QuitSignal>();
};

// Without a confirmed session (at start, or after a lost session once the account loops drained)
// it waits until a sign-in on the dashboard gives one. Ends when the context's quit signal is
// raised, once the account loops it started have wound down (see worker/quit.h), or when its
// coroutine is cancelled (it then ends at its current wait; the account loops run on).
boost::asio::awaitable<void> run_forever(DispatcherContext context);

// Starts run_forever on the executor, and again 30 s after it ended by a failure (logged as an
// ERROR). Stop it with cancel() and wait for it with wait().
base::Task start_dispatcher(const boost::asio::any_io_executor& ex, DispatcherContext context);

// The account loop with one permit held per batch, so accounts take turns.
boost::asio::awaitable<void> _bounded_account_loop(std::shared_ptr<base::AsyncSemaphore> permits, int64_t container_code,
                                                   BatchContext batch, shell::WorkerSettings settings,
                                                   std::shared_ptr<QuitSignal> quit = nullptr);

// Claims and processes the account's pending batches, oldest first, until none is left. While
// HubStudio cannot be reached it pauses (1, 2, 4 ... minutes) and tries the same batch again.
// Claims nothing once `quit` is raised.
boost::asio::awaitable<void> _account_loop(int64_t container_code, BatchContext batch, shell::WorkerSettings settings,
                                           std::shared_ptr<QuitSignal> quit = nullptr);

}  // namespace zentrel::worker
