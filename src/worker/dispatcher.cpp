#include "worker/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.h"
#include "base/race.h"
#include "base/text.h"
#include "batch_store/account_holds.h"
#include "batch_store/queue.h"
#include "shell/settings.h"
#include "signin/context.h"
#include "worker/account_loop.h"
#include "worker/daily_cap.h"
#include "worker/failure_info.h"
#include "worker/hub_watch.h"
#include "worker/quit.h"
#include "worker/rehearsal_requests.h"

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

// Returns true once the sign-in client holds a session the service confirms (a sign-in on the
// dashboard), false when the dispatcher is stopped or cancelled first. Looks every poll interval;
// the service is asked only about a token it has not refused yet.
asio::awaitable<bool> wait_for_session(signin::SentorraClient& client, double poll, base::Seams seams,
                                     base::Interruption interruption) {
  logger()->info("worker waiting for a sign-in on the dashboard");
  std::optional<std::string> refused = client.session_token();
  for (;;) {
    try {
      if (co_await base::sleep_or_interrupted(poll, interruption, seams)) co_return false;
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

// The session as the watchdog sees it. The listener stays registered for the dispatcher's whole
// life, so a watchdog started again by a sign-in on the dashboard still tells the worker that the
// session is gone; the flag is shared so a late callback never outlives it.
class SessionWatch {
 public:
  SessionWatch(signin::SentorraClient& client, int interval_seconds) : client_(&client), interval_(interval_seconds) {
    listener_ = client.on_session_lost([lost = lost_] {
      lost->store(true);
      logger()->warn("Sentorra: session expired — worker will stop");
    });
  }
  bool lost() const { return lost_->load(); }
  // Called once the service has just confirmed the session: a loss seen before that was of an
  // older session.
  void start(const asio::any_io_executor& ex) {
    lost_->store(false);
    logger()->info("Sentorra: authenticated as {}", client_->username().value_or(""));
    client_->start_watchdog(ex, nullptr, std::chrono::seconds(interval_));
  }

 private:
  signin::SentorraClient* client_;
  int interval_;
  std::shared_ptr<std::atomic<bool>> lost_ = std::make_shared<std::atomic<bool>>(false);
  signin::SessionLostSubscription listener_;
};

// What the dispatcher holds while it polls.
struct Polling {
  std::shared_ptr<base::AsyncSemaphore> permits;
  std::map<int64_t, base::Task> loops;  // the account loops by container code
  std::vector<int64_t> last_pending;
  std::set<int64_t> last_held;
  std::set<int64_t> last_capped;
};

// The accounts that reached the daily cap today (none without a cap, or when the ledger cannot be
// read: each account loop checks again).
std::set<int64_t> capped_accounts(const DispatcherContext& context) {
  try {
    std::set<int64_t> out;
    for (const auto& [code, posts] : accounts_at_daily_cap(*context.batch.ledger,
                                                           context.settings.max_posts_per_account_per_day,
                                                           context.batch.seams))
      out.insert(code);
    return out;
  } catch (...) {
    logger()->error("today's posts cannot be counted for the daily cap: {}",
                    base::escape_control(failure_message(std::current_exception())));
    return {};
  }
}

// The accounts on hold; none when the holds cannot be read (each account loop checks again).
std::set<int64_t> held_accounts(const BatchContext& batch) {
  try {
    return bs::AccountHolds(batch.ledger->database()).held_codes();
  } catch (...) {
    logger()->error("the account holds cannot be read: {}", base::escape_control(failure_message(std::current_exception())));
    return {};
  }
}

// Waits until the session is confirmed at start; false when the dispatcher ended first.
asio::awaitable<bool> confirm_session_at_start(const DispatcherContext& context, SessionWatch& watch) {
  signin::SentorraClient& client = *context.signin.client;
  if (!co_await client.verify()) {
    logger()->error("Sentorra: not authenticated. Log in via the Web UI ({}), then restart the worker.",
                    context.sign_in_page);
    context.batch.health->note_worker_stopped("not signed in");
    if (!co_await wait_for_session(client, context.settings.poll_interval_seconds, context.batch.seams,
                                   context.interruption))
      co_return false;
  }
  const auto ex = co_await asio::this_coro::executor;
  watch.start(ex);
  co_return true;
}

// What a previous run left behind: stray entries, batches and rehearsals left running, finalized
// batches without their link.
void repair_leftovers(const bs::Store& store, const RehearsalRequests& rehearsals) {
  bs::sweep_areas(store);
  const std::vector<std::string> reset = bs::reset_stale_running(store);
  if (!reset.empty()) logger()->warn("reset {} stale running batch(es): {}", reset.size(), names_list(reset));
  const std::vector<std::string> relinked = bs::relink_orphans(store);
  if (!relinked.empty()) logger()->info("re-linked {} orphan finalized batch(es) into data/done/", relinked.size());
  const std::vector<int64_t> stale_rehearsals = rehearsals.reset_stale_running();
  if (!stale_rehearsals.empty())
    logger()->warn("rehearsal(s) of {} left running — queued again", codes_list(stale_rehearsals));
}

// Waits for every account loop to end, each with its current batch.
asio::awaitable<void> drain(std::map<int64_t, base::Task>& loops) {
  for (auto& [code, task] : loops) {
    co_await task.wait();
    if (auto e = task.error()) logger()->error("account {} worker crashed: {}", code, failure_message(e));
  }
}

// One poll: forgets the loops that ended and starts one for each account with work and none.
void start_account_loops(const DispatcherContext& context, const RehearsalRequests& rehearsals,
                         const base::Interruption& round, Polling& polling, const asio::any_io_executor& ex) {
  const std::vector<int64_t> pending = bs::pending_accounts(context.batch.store());
  if (pending != polling.last_pending) {
    std::vector<int64_t> active;
    for (const auto& [code, task] : polling.loops) {
      if (!task.done()) active.push_back(code);
    }
    logger()->info("poll: pending_accounts={}, active_workers={}", codes_list(pending), codes_list(active));
    polling.last_pending = pending;
  }
  for (auto it = polling.loops.begin(); it != polling.loops.end();) {
    if (!it->second.done()) {
      ++it;
      continue;
    }
    if (auto e = it->second.error()) logger()->error("account {} worker crashed: {}", it->first, failure_message(e));
    it = polling.loops.erase(it);
  }
  // An account on hold waits for the operator; only a rehearsal (to check it) is run.
  const std::set<int64_t> held = held_accounts(context.batch);
  if (held != polling.last_held) {
    logger()->info("accounts on hold: {}", codes_list(std::vector<int64_t>(held.begin(), held.end())));
    polling.last_held = held;
  }
  // An account at its daily cap waits for the next day.
  const std::set<int64_t> capped = capped_accounts(context);
  if (capped != polling.last_capped) {
    logger()->info("accounts at their daily cap of {} posts (waiting for tomorrow): {}",
                   context.settings.max_posts_per_account_per_day,
                   codes_list(std::vector<int64_t>(capped.begin(), capped.end())));
    polling.last_capped = capped;
  }
  std::vector<int64_t> wanted;
  for (int64_t code : pending)
    if (!held.count(code) && !capped.count(code)) wanted.push_back(code);
  for (int64_t code : rehearsals.pending_accounts()) {
    if (std::find(wanted.begin(), wanted.end(), code) == wanted.end()) wanted.push_back(code);
  }
  for (int64_t code : wanted) {
    if (polling.loops.count(code)) continue;
    auto loop = account_loop(polling.permits, code, context.batch, context.settings, round);
    polling.loops.emplace(code, base::Task::spawn(ex, std::move(loop)));
    logger()->info("spawned account worker for container_code={}", code);
  }
}

// The pause between two polls; true when the dispatcher's coroutine was cancelled.
asio::awaitable<bool> pause_between_polls(const DispatcherContext& context) {
  bool aborted = false;
  try {
    co_await base::sleep_or_interrupted(context.settings.poll_interval_seconds, context.interruption,
                                        context.batch.seams);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
    aborted = true;
  }
  // A sleeper that does not wait on a timer still lets a cancellation end the dispatcher here.
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return aborted || cs.cancelled() != asio::cancellation_type::none;
}

// After a lost session: the account loops drain, then a new sign-in on the dashboard starts the
// work again. False when the dispatcher ended first.
asio::awaitable<bool> drain_until_signed_in_again(const DispatcherContext& context, SessionWatch& watch,
                                                  Polling& polling) {
  logger()->error("Sentorra session lost — stopping worker after current tasks drain");
  co_await drain(polling.loops);
  polling.loops.clear();
  context.batch.health->note_worker_stopped("session expired");
  if (!co_await wait_for_session(*context.signin.client, context.settings.poll_interval_seconds, context.batch.seams,
                                 context.interruption))
    co_return false;
  const auto ex = co_await asio::this_coro::executor;
  watch.start(ex);
  context.batch.health->note_worker_running();
  co_return true;
}

// Polls the incoming folder until the stop; `watch` is null when sign-in is off.
asio::awaitable<void> poll_cycles(const DispatcherContext& context, SessionWatch* watch, Polling& polling,
                                  const base::Interruption& round) {
  const auto ex = co_await asio::this_coro::executor;
  const RehearsalRequests rehearsals = RehearsalRequests::beside(context.batch.folders);
  repair_leftovers(context.batch.store(), rehearsals);
  for (;;) {
    if (context.interruption.stop_requested()) {
      // The loops claim nothing more; each ends once its current batch has wound down.
      logger()->info("worker stopping: waiting for {} account worker(s) to wind down", polling.loops.size());
      co_await drain(polling.loops);
      co_return;
    }
    if (watch && watch->lost()) {
      if (!co_await drain_until_signed_in_again(context, *watch, polling)) co_return;
      continue;
    }
    start_account_loops(context, rehearsals, round, polling, ex);
    if (co_await pause_between_polls(context)) co_return;
  }
}

// After a failure of the dispatcher: its account loops wind down as at a stop of the program (each
// batch back in the queue, a clicked Post given its outcome wait), and one that does not end within
// the stop's limit is cancelled; every one has ended before the dispatcher may sweep the queue again.
asio::awaitable<void> wind_down_after_failure(Polling& polling, const base::Interruption& round) {
  round.request_stop();
  std::size_t running = 0;
  for (const auto& [code, task] : polling.loops) running += task.done() ? 0 : 1;
  if (running > 0) logger()->warn("dispatcher failed: winding down {} account worker(s) before it restarts", running);
  const auto limit = std::chrono::milliseconds(static_cast<long long>(WORKER_STOP_LIMIT_SECONDS * 1000));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& [code, task] : polling.loops) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!co_await base::ended_within(task.wait(), std::max(left, std::chrono::milliseconds(0)))) {
      logger()->warn("account {} worker did not wind down within {}s — cancelled", code,
                     static_cast<int>(WORKER_STOP_LIMIT_SECONDS));
      task.cancel();
      co_await task.wait();
    }
    if (auto e = task.error()) logger()->error("account {} worker crashed: {}", code, failure_message(e));
  }
  polling.loops.clear();
}

// The account loops of one run of the dispatcher get a stop of their own (raised by the program's
// stop too), so that a failed run can end them before the next run sweeps and claims.
asio::awaitable<void> poll_accounts(const DispatcherContext& context, SessionWatch* watch) {
  const auto ex = co_await asio::this_coro::executor;
  const base::Interruption round = context.interruption.child();
  const auto slots = static_cast<std::size_t>(std::max(context.settings.max_concurrent_accounts, 0));
  Polling polling{std::make_shared<base::AsyncSemaphore>(ex, slots), {}, {}, {}, {}};
  std::exception_ptr failure;
  try {
    co_await poll_cycles(context, watch, polling, round);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancelled dispatcher may not wait any more: its loops run on, as documented.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() == asio::cancellation_type::none) co_await wind_down_after_failure(polling, round);
  std::rethrow_exception(failure);
}

// A task that ends with the coroutine holding it, however that ends.
struct CancelledAtEnd {
  base::Task task;
  ~CancelledAtEnd() {
    if (task.valid()) task.cancel();
  }
};

// Runs the dispatcher again after a pause whenever it ends by a failure, so that one bad moment
// (a record that cannot be written, a full disk) does not stop publishing until a restart.
asio::awaitable<void> run_supervised(DispatcherContext context) {
  Health& health = *context.batch.health;
  // HubStudio's state is shown whether or not a batch is queued, for as long as the worker runs.
  CancelledAtEnd hub_check;
  if (context.settings.hub_check_interval_seconds > 0)
    hub_check.task = base::Task::spawn(co_await asio::this_coro::executor,
                                       watch_hub(context.batch.settings.hub, context.batch.health, context.batch.seams,
                                                 context.interruption, context.settings.hub_check_interval_seconds));
  for (;;) {
    std::exception_ptr failure;
    try {
      co_await run_forever(context);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) break;
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
    const std::string msg = failure_message(failure);
    logger()->error("worker dispatcher failed: {} — restarting in {}s\n{}", msg, RESTART_PAUSE_SECONDS,
                    failure_trace(failure));
    health.note_worker_stopped("dispatcher failed: " + msg);
    health.note_error("worker dispatcher failed: " + msg, context.batch.seams.now());
    if (co_await base::sleep_or_interrupted(RESTART_PAUSE_SECONDS, context.interruption, context.batch.seams)) break;
  }
  health.note_worker_stopped("stopped");
}

}  // namespace

asio::awaitable<void> run_forever(DispatcherContext context) {
  logger()->info("worker starting, poll={}s, max_concurrent_accounts={}",
                 static_cast<long long>(context.settings.poll_interval_seconds),
                 context.settings.max_concurrent_accounts);
  std::optional<SessionWatch> watch;
  if (context.signin.enabled()) {
    watch.emplace(*context.signin.client, context.signin.settings.watchdog_interval_seconds);
    if (!co_await confirm_session_at_start(context, *watch)) co_return;
  }
  context.batch.health->note_worker_running();
  SessionWatch* const watching = watch ? &*watch : nullptr;
  co_await poll_accounts(context, watching);
}

base::Task start_dispatcher(const asio::any_io_executor& ex, DispatcherContext context) {
  return base::Task::spawn(ex, run_supervised(std::move(context)));
}

}  // namespace zentrel::worker
