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
#include "base/sleeper.h"
#include "batch_store/queue.h"
#include "signin/context.h"
#include "worker/batch_processor.h"
#include "worker/failure_info.h"
#include "worker/retry_policy.h"

namespace zentrel::worker {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;

namespace {

const log::Logger& logger() {
  static const log::Logger lg = log::get("worker.dispatcher");
  return lg;
}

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

void tombstone(const fs::path& entry) {
  try {
    bs::tombstone_source_missing(entry);
  } catch (...) {
    logger()->error("tombstone_source_missing failed\n{}", failure_trace(std::current_exception()));
  }
}

bool is_fatal_upload_failure(const std::exception_ptr& e) {
  const FailureClass cls = classify_failure(e).cls;
  return cls == FailureClass::login_required || cls == FailureClass::captcha_or_risk;
}

// What the account loop does with a batch whose processing failed.
void handle_batch_failure(int64_t code, const fs::path& entry, const std::string& name, const std::exception_ptr& e) {
  const std::string msg = failure_message(e);
  if (is_not_found(e)) {
    logger()->error("account {} batch {} source vanished ({}) — tombstoning", code, name, msg);
    tombstone(entry);
    return;
  }
  logger()->error("account {} batch {} crashed: {}\n{}", code, name, msg, failure_trace(e));
  if (is_fatal_upload_failure(e)) return;  // already finalized by batch processing
  try {
    bs::finalize_batch(entry, bs::JobStatus::failed, msg);
  } catch (...) {
    auto fe = std::current_exception();
    if (is_not_found(fe)) {
      logger()->error("finalize hit FileNotFoundError — tombstoning");
      tombstone(entry);
    } else {
      logger()->error("finalize after crash also failed\n{}", failure_trace(fe));
    }
  }
}

}  // namespace

asio::awaitable<void> _account_loop(int64_t container_code, UploaderFactory uploaders) {
  for (;;) {
    std::optional<fs::path> entry = bs::claim_next_pending_for_account(container_code);
    if (!entry) co_return;
    const std::string name = entry->filename().string();
    logger()->info("account {}: claimed batch {}", container_code, name);
    std::exception_ptr failure;
    try {
      co_await process_batch(*entry, uploaders);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) handle_batch_failure(container_code, *entry, name, failure);
  }
}

asio::awaitable<void> _bounded_account_loop(std::shared_ptr<AsyncSemaphore> permits, int64_t container_code,
                                            UploaderFactory uploaders) {
  auto permit = co_await permits->hold();
  co_await _account_loop(container_code, std::move(uploaders));
}

asio::awaitable<void> run_forever(DispatcherContext context) {
  const double poll = context.settings.poll_interval_seconds;
  const int max_accounts = context.settings.max_concurrent_accounts;
  const bool auth = context.signin.enabled();
  const int watchdog_interval = context.signin.settings.watchdog_interval_seconds;
  const UploaderFactory& uploaders = context.uploaders;
  logger()->info("worker starting, poll={}s, max_concurrent_accounts={}", static_cast<long long>(poll), max_accounts);

  // Raised on the watchdog's thread, read here; shared so a late callback never outlives it.
  auto lost = std::make_shared<std::atomic<bool>>(false);
  if (auth) {
    auto& client = *context.signin.client;
    const bool verified = co_await client.verify();
    if (!verified) {
      logger()->error(
          "Sentorra: not authenticated. Log in via the Web UI (http://127.0.0.1:8787/login), then restart the "
          "worker.");
      co_return;
    }
    logger()->info("Sentorra: authenticated as {}", client.username().value_or(""));
    const auto watch_ex = co_await asio::this_coro::executor;
    client.start_watchdog(
        watch_ex,
        [lost] {
          lost->store(true);
          logger()->warn("Sentorra: session expired — worker will stop");
        },
        std::chrono::seconds(watchdog_interval));
  }

  const std::vector<std::string> reset = bs::reset_stale_running();
  if (!reset.empty()) logger()->warn("reset {} stale running batch(es): {}", reset.size(), names_list(reset));
  const std::vector<std::string> relinked = bs::relink_orphans();
  if (!relinked.empty()) logger()->info("re-linked {} orphan finalized batch(es) into data/done/", relinked.size());

  const auto ex = co_await asio::this_coro::executor;
  auto permits = std::make_shared<AsyncSemaphore>(ex, static_cast<std::size_t>(std::max(max_accounts, 0)));
  std::map<int64_t, Task> tasks;
  std::vector<int64_t> last_pending;

  for (;;) {
    if (lost->load()) {
      logger()->error("Sentorra session lost — stopping worker after current tasks drain");
      for (auto& [code, task] : tasks) {
        co_await task.wait();
        if (auto e = task.error()) logger()->error("account {} worker crashed: {}", code, failure_message(e));
      }
      co_return;
    }

    const std::vector<int64_t> pending = bs::pending_accounts();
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

    for (int64_t code : pending) {
      if (tasks.count(code)) continue;
      tasks.emplace(code, Task::spawn(ex, _bounded_account_loop(permits, code, uploaders)));
      logger()->info("spawned account worker for container_code={}", code);
    }

    bool aborted = false;
    try {
      co_await base::sleep_for(poll);
    } catch (const boost::system::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
      aborted = true;
    }
    // A sleeper that does not wait on a timer still lets a cancellation end the dispatcher here.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (aborted || cs.cancelled() != asio::cancellation_type::none) co_return;
  }
}

Task start_dispatcher(const asio::any_io_executor& ex, DispatcherContext context) {
  return Task::spawn(ex, run_forever(std::move(context)));
}

}  // namespace zentrel::worker
