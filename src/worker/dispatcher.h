#pragma once
// The dispatcher: checks the sign-in session, repairs what a previous run left behind, then polls
// the incoming folder and runs one account loop per account with a pending batch (and not on hold,
// see batch_store/account_holds.h) or a waiting rehearsal, at most
// `worker.max_concurrent_accounts` of them working at a time.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/interruption.h"
#include "base/task.h"
#include "shell/settings.h"
#include "signin/context.h"
#include "worker/batch_processor.h"

namespace zentrel::worker {

// What the dispatcher is given by the program that runs it.
struct DispatcherContext {
  shell::WorkerSettings settings;
  // Checked at start and watched while running when sign-in is on.
  signin::SigninContext signin;
  // The store, the ledger, the seams, the uploader factory, the settings and the health record every
  // batch runs with; the seams also pace the dispatcher's own polls and pauses.
  BatchContext batch;
  // Its stop is raised by the program when it is asked to stop (see worker/quit.h).
  base::Interruption interruption;
  // The dashboard's sign-in page, named in the log while no session is confirmed.
  std::string sign_in_page = "the dashboard's /login page";
};

// Without a confirmed session (at start, or after a lost session once the account loops drained)
// it waits until a sign-in on the dashboard gives one. Ends when the stop of the context's
// interruption is raised, once the account loops it started have wound down (see worker/quit.h), or when its
// coroutine is cancelled (it then ends at its current wait; the account loops run on).
boost::asio::awaitable<void> run_forever(DispatcherContext context);

// Starts run_forever on the executor, and again 30 s after it ended by a failure (logged as an
// ERROR). Stop it with cancel() and wait for it with wait().
base::Task start_dispatcher(const boost::asio::any_io_executor& ex, DispatcherContext context);

}  // namespace zentrel::worker
