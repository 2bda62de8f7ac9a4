#include "worker/account_loop.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/schedule_zone.h"
#include "base/text.h"
#include "batch_store/account_holds.h"
#include "batch_store/queue.h"
#include "worker/batch_start.h"
#include "worker/daily_cap.h"
#include "worker/failure_info.h"
#include "worker/hub_outage.h"
#include "worker/record_outage.h"
#include "worker/rehearsal_run.h"
#include "worker/retry_policy.h"

namespace zentrel::worker {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;

namespace {

const log::UnitLogger logger{"worker.dispatcher"};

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
      logger()->error("finalize found the batch gone — tombstoning");
      tombstone(store, entry);
    } else {
      logger()->error("finalize after crash also failed\n{}", failure_trace(fe));
    }
  }
}

// The category a batch's failure stops its account with: a refused browser start, a sign-in page
// or a risk check. Nothing for other failures.
std::optional<base::FailureCategory> stopping_category(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const BrowserStartRefused& refused) {
    return refused.category();
  } catch (...) {
  }
  if (is_fatal_upload_failure(e)) return classify_failure(e).category;
  return std::nullopt;
}

// Puts the account on hold when its batch stopped with a category the settings name. A hold that
// cannot be written is logged: the next batch then meets the same trouble and tries again.
void hold_if_named(const BatchContext& batch, const shell::WorkerSettings& settings, int64_t code,
                   const std::string& account_name, const std::string& batch_name, const std::exception_ptr& e) {
  const std::optional<base::FailureCategory> category = stopping_category(e);
  if (!category) return;
  const std::string name(base::to_string(*category));
  if (std::find(settings.hold_categories.begin(), settings.hold_categories.end(), name) ==
      settings.hold_categories.end())
    return;
  try {
    bs::AccountHolds(batch.ledger->database())
        .hold({code, account_name, name, failure_message(e), base::format_iso_seconds(batch.seams.schedule_now()),
               batch_name});
    logger()->warn("account {} on hold ({}): its queued batches wait until the hold is lifted on the dashboard", code,
                   name);
    batch.health->note_account_held(account_name.empty() ? "#" + std::to_string(code)
                                                         : account_name + "（#" + std::to_string(code) + "）");
  } catch (...) {
    logger()->error("account {}: the hold ({}) could not be recorded: {}", code, name,
                    base::escape_control(failure_message(std::current_exception())));
  }
}

// Whether the account is on hold; a hold that cannot be read counts as none (the batch's own
// failure then shows what is wrong).
bool is_held(const BatchContext& batch, int64_t code) {
  try {
    return bs::AccountHolds(batch.ledger->database()).of(code).has_value();
  } catch (...) {
    logger()->error("account {}: its hold cannot be read: {}", code,
                    base::escape_control(failure_message(std::current_exception())));
    return false;
  }
}

// The account's name as the batch names it, for the hold; empty when the record cannot be read.
std::string account_name_of(const fs::path& entry, const BatchContext& batch) {
  try {
    return bs::read_job(entry, *batch.seams.clock).account_name;
  } catch (...) {
    return {};
  }
}

// Why the account pauses before its next batch, and how many times in a row it did.
struct Pause {
  int consecutive = 0;
  const char* why = "";

  void again(const char* reason) {
    ++consecutive;
    why = reason;
  }
};

constexpr const char* HUB_UNREACHABLE = "HubStudio unreachable";
constexpr const char* RECORDS_UNWRITABLE = "records cannot be written";

// Claims the account's next batch. A claim the disk refuses is a pause of the account, like a
// batch whose records cannot be written.
std::optional<fs::path> claim_next(const bs::Store& store, int64_t container_code, const BatchContext& batch,
                                   Pause& pause) {
  try {
    return bs::claim_next_pending_for_account(store, container_code);
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    if (!is_record_write_failure(e)) throw;
    const std::string msg = failure_message(e);
    logger()->error("account {}: its next batch cannot be claimed: {}", container_code, base::escape_control(msg));
    batch.health->note_records_unwritable(
        RecordsProblem{"", msg, is_disk_full(e), free_megabytes(store.folders.incoming_dir())}, batch.seams.now());
    pause.again(RECORDS_UNWRITABLE);
    return std::nullopt;
  }
}

// Claims and processes the account's next batch. Nothing left: false. HubStudio unreachable (the
// batch is back in the queue) or records that cannot be written (handed to `owed`, to be written
// once they can, outside the account's permit): the pause counts up; otherwise it starts again
// from 0.
asio::awaitable<bool> process_next_batch(int64_t container_code, const BatchContext& batch,
                                         const shell::WorkerSettings& settings, const base::Interruption& interruption,
                                         Pause& pause, std::optional<RecordsUnwritable>& owed) {
  if (interruption.stop_requested() || is_held(batch, container_code) ||
      reached_daily_cap(*batch.ledger, container_code, settings.max_posts_per_account_per_day, batch.seams))
    co_return false;
  const bs::Store store = batch.store();
  const int paused_before = pause.consecutive;
  std::optional<fs::path> entry = claim_next(store, container_code, batch, pause);
  if (!entry) co_return pause.consecutive > paused_before;
  const std::string name = entry->filename().string();
  logger()->info("account {}: claimed batch {}", container_code, name);
  const std::string account_name = settings.hold_categories.empty() ? std::string() : account_name_of(*entry, batch);
  std::exception_ptr failure;
  try {
    co_await process_batch(*entry, batch, interruption);
  } catch (RecordsUnwritable& e) {
    owed.emplace(std::move(e));
  } catch (...) {
    failure = std::current_exception();
  }
  if (owed) {
    pause.again(RECORDS_UNWRITABLE);
    co_return true;
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const HubUnreachable& e) {
      pause.again(HUB_UNREACHABLE);
      batch.health->note_hub_unreachable(std::string("HubStudio unreachable: ") + e.what(), batch.seams.now());
      co_return true;
    } catch (...) {
    }
    batch.health->note_error(failure_message(failure), batch.seams.now());
    handle_batch_failure(store, container_code, *entry, name, failure);
    hold_if_named(batch, settings, container_code, account_name, name, failure);
  } else {
    batch.health->note_records_writable(name);
  }
  pause = Pause{};
  co_return true;
}

// The account's pause after a batch that could not go on.
asio::awaitable<void> pause_account(int64_t container_code, Pause pause, shell::WorkerSettings settings,
                                    base::Seams seams, base::Interruption interruption) {
  const double seconds = outage_pause_seconds(pause.consecutive, settings.hub_outage_max_wait_seconds);
  logger()->warn("account {}: {} — trying again in {}s", container_code, pause.why, static_cast<long long>(seconds));
  co_await base::sleep_or_interrupted(seconds, std::move(interruption), seams);
}

}  // namespace

// A permit is held per batch, not per queue, so accounts with long queues take turns with the
// others; an account waiting out a HubStudio outage, or for room to write what its batch owes,
// holds none.
asio::awaitable<void> account_loop(std::shared_ptr<base::AsyncSemaphore> permits, int64_t container_code,
                                   BatchContext batch, shell::WorkerSettings settings,
                                   base::Interruption interruption) {
  Pause pause;
  for (;;) {
    bool more = false;
    std::optional<RecordsUnwritable> owed;
    {
      auto permit = co_await permits->hold();
      // A waiting rehearsal takes the account's next turn, like a batch of its own kind.
      more = co_await process_next_rehearsal(container_code, batch, interruption);
      if (!more) more = co_await process_next_batch(container_code, batch, settings, interruption, pause, owed);
    }
    if (owed)
      more = co_await write_owed(*owed, *batch.health, batch.seams, settings.hub_outage_max_wait_seconds,
                                 interruption.stop_only());
    if (!more) co_return;
    if (pause.consecutive > 0) co_await pause_account(container_code, pause, settings, batch.seams, interruption);
  }
}

}  // namespace zentrel::worker
