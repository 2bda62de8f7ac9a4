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
#include "worker/async_semaphore.h"
#include "worker/task.h"
#include "worker/uploader_seam.h"

namespace zentrel::worker {

// What the dispatcher is given by the program that runs it.
struct DispatcherContext {
  shell::WorkerSettings settings;
  // Checked at start and watched while running when sign-in is on.
  signin::SigninContext signin;
  UploaderFactory uploaders = studio_uploader_factory();
};

// Ends only when sign-in is missing at start, when the session is lost (after the account loops
// drained), or when its coroutine is cancelled (it then ends at its current wait; the account
// loops it started are not cancelled and run on until their accounts have no pending batch).
boost::asio::awaitable<void> run_forever(DispatcherContext context);

// Starts run_forever on the executor. Stop it with cancel() and wait for it with wait().
Task start_dispatcher(const boost::asio::any_io_executor& ex, DispatcherContext context);

// Waits for a permit, runs the account loop, gives the permit back.
boost::asio::awaitable<void> _bounded_account_loop(std::shared_ptr<AsyncSemaphore> permits, int64_t container_code,
                                                   UploaderFactory uploaders);

// Claims and processes the account's pending batches, oldest first, until none is left.
boost::asio::awaitable<void> _account_loop(int64_t container_code, UploaderFactory uploaders);

}  // namespace zentrel::worker
