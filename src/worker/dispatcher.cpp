#include "worker/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.h"
#include "batch_store/queue.h"
#include "shell/settings.h"
#include "signin/context.h"
#include "worker/batch_processor.h"
#include "worker/failure_info.h"
#include "worker/health.h"
#include "worker/hub_outage.h"
#include "worker/rehearsal_requests.h"
#include "worker/rehearsal_run.h"
#include "worker/retry_policy.h"

namespace zentrel::worker {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;

namespace {

constexpr int RESTART_PAUSE_SECONDS = 30;

const log::UnitLogger logger{"worker.dispatcher"};

std::string codes_list(const std::vector<int64_t>& codes) {
  std::vector<std::string> items;
  items.reserve(codes.size());
  for (int64_t c : codes) items.push_back(std::to_string(c));
  return log::bracketed(items);
}

std::string names_list(const std::vector<std::string>& names) {
  std::vector<std::string> items;
  items.reserve(names.size());
  for (const auto& n : names) items.push_back("'" + n + "'");
  return log::bracketed(items);
}

void tombstone(const bs::Store& store, const fs::path& entry) {
  try {
    bs::tombstone_source_missing(store, entry);
  } catch (...) {
    logger()->error("tombstone_source_missing failed\n{}", failure_trace(std::current_exception()));
  }
}

bool is_fatal_upload_failure(const std::exception_ptr& e) {
  const FailureClass cls = classify_failure(e).cls;
  return cls == FailureClass::login_required || cls == FailureClass::captcha_or_risk;
}

// What the account loop does with a batch whose processing failed.
void handle_batch_failure(const bs::Store& store, int64_t code, const fs::path& entry, const std::string& name,
                          const std::exception_ptr& e) {
  const std::string msg = failure_message(e);
  if (is_not_found(e)) {
    logger()->error("account {} batch {} source vanished ({}) — tombstoning", code, name, msg);
    tombstone(store, entry);
    return;
  }
  logger()->error("account {} batch {} crashed: {}\n{}", code, name, msg, failure_trace(e));
  if (is_fatal_upload_failure(e)) return;  // already finalized by batch processing
  try {
    bs::finalize_batch(store, entry, bs::JobStatus::failed, msg);
  } catch (...) {
    auto fe = std::current_exception();
    if (is_not_found(fe)) {
      logger()->error("finalize hit FileNotFoundError — tombstoning");
      tombstone(store, entry);
    } else {
      logger()->error("finalize after crash also failed\n{}", failure_trace(fe));
    }
  }
}

// Claims and processes the account's next batch. Nothing left: false. HubStudio unreachable
// (the batch is back in the queue): `outages` counts up; otherwise it starts again from 0.
asio::awaitable<bool> process_next_batch(int64_t container_code, const BatchContext& batch,
                                         const std::shared_ptr<QuitSignal>& quit, int& outages) {
  if (quit && quit->requested()) co_return false;
  const bs::Store store = batch.store();
  std::optional<fs::path> entry = bs::claim_next_pending_for_account(store, container_code);
  if (!entry) co_return false;
  const std::string name = entry->filename().string();
  logger()->info("account {}: claimed batch {}", container_code, name);
  std::exception_ptr failure;
  try {
    co_await process_batch(*entry, batch, quit);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const HubUnreachable& e) {
      ++outages;
      note_hub_unreachable(std::string("HubStudio unreachable: ") + e.what(), batch.seams.now());
      co_return true;
    } catch (...) {
    }
    note_error(failure_message(failure), batch.seams.now());
    handle_batch_failure(store, container_code, *entry, name, failure);
  }
  outages = 0;
  co_return true;
}

// The account's pause after `outages` HubStudio outages in a row.
asio::awaitable<void> wait_out_hub_outage(int64_t container_code, int outages, shell::WorkerSettings settings,
                                          base::Seams seams, std::shared_ptr<QuitSignal> quit) {
  const double pause = outage_pause_seconds(outages, settings.hub_outage_max_wait_seconds);
  logger()->warn("account {}: HubStudio unreachable — trying again in {}s", container_code,
                 static_cast<long long>(pause));
  co_await sleep_unless_quit(std::move(quit), pause, seams);
}

// Returns true once the sign-in client holds a session the service confirms (a sign-in on the
// dashboard), false when the dispatcher is cancelled first. Looks every poll interval; the service
// is asked only about a token it has not refused yet.
asio::awaitable<bool> wait_for_session(signin::SentorraClient& client, double poll, base::Seams seams,
                                     std::shared_ptr<QuitSignal> quit) {
  logger()->info("worker waiting for a sign-in on the dashboard");
  std::optional<std::string> refused = client.session_token();
  for (;;) {
    try {
      if (co_await sleep_unless_quit(quit, poll, seams)) co_return false;
    } catch (const boost::system::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
      co_return false;
    }
    // Read in place: once cancelled, awaiting any other coroutine would throw.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return false;
    const std::optional<std::string> token = client.session_token();
    if (!token || token == refused) continue;
    if (co_await client.verify()) co_return true;
    refused = token;
  }
}

}  // namespace

asio::awaitable<void> _account_loop(int64_t container_code, BatchContext batch, shell::WorkerSettings settings,
                                    std::shared_ptr<QuitSignal> quit) {
  int outages = 0;
  for (;;) {
    if (co_await process_next_rehearsal(container_code, batch, quit)) continue;
    if (!co_await process_next_batch(container_code, batch, quit, outages)) break;
    if (outages > 0) co_await wait_out_hub_outage(container_code, outages, settings, batch.seams, quit);
  }
}

// A permit is held per batch, not per queue, so accounts with long queues take turns with the
// others; an account waiting out a HubStudio outage holds none.
asio::awaitable<void> _bounded_account_loop(std::shared_ptr<base::AsyncSemaphore> permits, int64_t container_code,
                                            BatchContext batch, shell::WorkerSettings settings,
                                            std::shared_ptr<QuitSignal> quit) {
  int outages = 0;
  for (;;) {
    bool more = false;
    {
      auto permit = co_await permits->hold();
      // A waiting rehearsal takes the account's next turn, like a batch of its own kind.
      more = co_await process_next_rehearsal(container_code, batch, quit);
      if (!more) more = co_await process_next_batch(container_code, batch, quit, outages);
    }
    if (!more) co_return;
    if (outages > 0) co_await wait_out_hub_outage(container_code, outages, settings, batch.seams, quit);
  }
}

asio::awaitable<void> run_forever(DispatcherContext context) {
  const double poll = context.settings.poll_interval_seconds;
  const int max_accounts = context.settings.max_concurrent_accounts;
  const bool auth = context.signin.enabled();
  const int watchdog_interval = context.signin.settings.watchdog_interval_seconds;
  const base::Seams seams = context.batch.seams;
  const bs::Store store = context.batch.store();
  const std::shared_ptr<QuitSignal> quit = context.quit;
  signin::SentorraClient& client = *context.signin.client;
  logger()->info("worker starting, poll={}s, max_concurrent_accounts={}", static_cast<long long>(poll), max_accounts);

  // Raised by the watchdog, read here; shared so a late callback never outlives it. The listener
  // stays registered for the dispatcher's whole life, so a watchdog started again by a sign-in on
  // the dashboard still tells the worker that the session is gone.
  auto lost = std::make_shared<std::atomic<bool>>(false);
  signin::SessionLostSubscription lost_listener;
  if (auth) {
    lost_listener = client.on_session_lost([lost] {
      lost->store(true);
      logger()->warn("Sentorra: session expired — worker will stop");
    });
  }
  const auto watch_ex = co_await asio::this_coro::executor;
  // Called once the service has just confirmed the session: a loss seen before that was of an
  // older session.
  auto watch_session = [&] {
    lost->store(false);
    logger()->info("Sentorra: authenticated as {}", client.username().value_or(""));
    client.start_watchdog(watch_ex, nullptr, std::chrono::seconds(watchdog_interval));
  };
  if (auth) {
    const bool verified = co_await client.verify();
    if (!verified) {
      logger()->error(
          "Sentorra: not authenticated. Log in via the Web UI (http://127.0.0.1:8787/login), then restart the "
          "worker.");
      note_worker_stopped("not signed in");
      if (!co_await wait_for_session(client, poll, seams, quit)) co_return;
    }
    watch_session();
  }
  note_worker_running();

  bs::sweep_areas(store);
  const std::vector<std::string> reset = bs::reset_stale_running(store);
  if (!reset.empty()) logger()->warn("reset {} stale running batch(es): {}", reset.size(), names_list(reset));
  const std::vector<std::string> relinked = bs::relink_orphans(store);
  if (!relinked.empty()) logger()->info("re-linked {} orphan finalized batch(es) into data/done/", relinked.size());
  const RehearsalRequests rehearsals = RehearsalRequests::beside(store.folders);
  const std::vector<int64_t> stale_rehearsals = rehearsals.reset_stale_running();
  if (!stale_rehearsals.empty())
    logger()->warn("rehearsal(s) of {} left running — queued again", codes_list(stale_rehearsals));

  const auto ex = co_await asio::this_coro::executor;
  auto permits = std::make_shared<base::AsyncSemaphore>(ex, static_cast<std::size_t>(std::max(max_accounts, 0)));
  std::map<int64_t, base::Task> tasks;
  std::vector<int64_t> last_pending;

  for (;;) {
    if (quit && quit->requested()) {
      // The loops claim nothing more; each ends once its current batch has wound down.
      logger()->info("worker stopping: waiting for {} account worker(s) to wind down", tasks.size());
      for (auto& [code, task] : tasks) {
        co_await task.wait();
        if (auto e = task.error()) logger()->error("account {} worker crashed: {}", code, failure_message(e));
      }
      co_return;
    }
    if (lost->load()) {
      logger()->error("Sentorra session lost — stopping worker after current tasks drain");
      for (auto& [code, task] : tasks) {
        co_await task.wait();
        if (auto e = task.error()) logger()->error("account {} worker crashed: {}", code, failure_message(e));
      }
      tasks.clear();
      note_worker_stopped("session expired");
      // A new sign-in on the dashboard starts the work again.
      if (!co_await wait_for_session(client, poll, seams, quit)) co_return;
      watch_session();
      note_worker_running();
      continue;
    }

    const std::vector<int64_t> pending = bs::pending_accounts(store);
    if (pending != last_pending) {
      std::vector<int64_t> active;
      for (const auto& [code, task] : tasks) {
        if (!task.done()) active.push_back(code);
      }
      logger()->info("poll: pending_accounts={}, active_workers={}", codes_list(pending), codes_list(active));
      last_pending = pending;
    }

    for (auto it = tasks.begin(); it != tasks.end();) {
      if (!it->second.done()) {
        ++it;
        continue;
      }
      if (auto e = it->second.error()) logger()->error("account {} worker crashed: {}", it->first, failure_message(e));
      it = tasks.erase(it);
    }

    std::vector<int64_t> wanted = pending;
    for (int64_t code : rehearsals.pending_accounts()) {
      if (std::find(wanted.begin(), wanted.end(), code) == wanted.end()) wanted.push_back(code);
    }
    for (int64_t code : wanted) {
      if (tasks.count(code)) continue;
      tasks.emplace(code, base::Task::spawn(ex, _bounded_account_loop(permits, code, context.batch, context.settings, quit)));
      logger()->info("spawned account worker for container_code={}", code);
    }

    bool aborted = false;
    try {
      co_await sleep_unless_quit(quit, poll, seams);
    } catch (const boost::system::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
      aborted = true;
    }
    // A sleeper that does not wait on a timer still lets a cancellation end the dispatcher here.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (aborted || cs.cancelled() != asio::cancellation_type::none) co_return;
  }
}

namespace {

// Runs the dispatcher again after a pause whenever it ends by a failure, so that one bad moment
// (a record that cannot be written, a full disk) does not stop publishing until a restart.
asio::awaitable<void> run_supervised(DispatcherContext context) {
  for (;;) {
    std::exception_ptr failure;
    try {
      co_await run_forever(context);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      note_worker_stopped("stopped");
      co_return;
    }
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
    const std::string msg = failure_message(failure);
    logger()->error("worker dispatcher failed: {} — restarting in {}s\n{}", msg, RESTART_PAUSE_SECONDS,
                    failure_trace(failure));
    note_worker_stopped("dispatcher failed: " + msg);
    note_error("worker dispatcher failed: " + msg, context.batch.seams.now());
    co_await context.batch.seams.sleep_for(RESTART_PAUSE_SECONDS);
  }
}

}  // namespace

base::Task start_dispatcher(const asio::any_io_executor& ex, DispatcherContext context) {
  return base::Task::spawn(ex, run_supervised(std::move(context)));
}

}  // namespace zentrel::worker
