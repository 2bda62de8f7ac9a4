#include "worker/batch_processor.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/log.h"
#include "base/task.h"
#include "base/text.h"
#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "environments/hub_client.h"
#include "worker/batch_cancel.h"
#include "worker/batch_finalize.h"
#include "worker/batch_run.h"
#include "worker/batch_start.h"
#include "worker/daily_cap.h"
#include "worker/failure_info.h"
#include "worker/record_outage.h"
#include "worker/video_attempts.h"

namespace zentrel::worker {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const log::UnitLogger logger{"worker.batch"};

// Whether the next video must wait for tomorrow: the account reached its daily cap. Only a video
// still to publish is held back.
bool held_back_by_daily_cap(BatchRun& run, std::size_t position) {
  if (run.snapshot.videos[position].status != batch_store::VideoStatus::pending) return false;
  if (!reached_daily_cap(*run.context.ledger, run.snapshot.container_code,
                         run.settings().worker.max_posts_per_account_per_day, run.seams()))
    return false;
  run.capped = true;
  return true;
}

// One video after the other, with a pause between two that were attempted. A cancel of the batch
// ends the pause; a stop of the program ends it and the walk.
asio::awaitable<void> walk_in_turn(std::shared_ptr<BatchRun> run) {
  const std::size_t count = run->snapshot.videos.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (run->stopping() || held_back_by_daily_cap(*run, i)) break;
    const bool attempted = co_await publish_video(run, i);
    if (run->fatal) break;
    // Videos skipped (done, cancelled, missing) need no pause.
    if (!attempted || i + 1 >= count || run->interruption.reason()) continue;
    const shell::Range range = run->settings().schedule.inter_video_delay_seconds;
    const int64_t pause = run->seams().uniform_int(range.low, range.high);
    logger()->info("inter-video sleep {}s", pause);
    const auto ended = co_await base::sleep_or_interrupted(static_cast<double>(pause), run->interruption, run->seams());
    if (ended == base::Interrupt::cancel) logger()->info("batch {}: cancel requested — pause ended", run->snapshot.job_id);
  }
}

// Concurrent mode: waits for a video permit, skips the video once the batch has stopped, and
// otherwise runs it. The first failure outside the attempts stops the batch the same way: videos
// still waiting are skipped, videos in flight finish, and process_batch passes the failure on.
asio::awaitable<void> publish_when_permitted(std::shared_ptr<BatchRun> run, std::size_t position) {
  auto permit = co_await run->video_permits.hold();
  if (run->fatal || run->outside || run->stopping() || run->capped || held_back_by_daily_cap(*run, position)) co_return;
  try {
    co_await publish_video(run, position);
  } catch (...) {
    if (!run->outside) run->outside = std::current_exception();
    throw;
  }
}

asio::awaitable<void> walk_at_once(std::shared_ptr<BatchRun> run) {
  auto ex = co_await asio::this_coro::executor;
  const std::size_t count = run->snapshot.videos.size();
  std::vector<base::Task> tasks;
  tasks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) tasks.push_back(base::Task::spawn(ex, publish_when_permitted(run, i)));
  for (const base::Task& t : tasks) co_await t.wait();
  if (run->outside) std::rethrow_exception(run->outside);
}

// The walk stopped because a record could not be written: what the run still owes its records,
// then the batch's return to the queue, go to the account loop to be written when they can.
[[noreturn]] void throw_with_owed_writes(const std::shared_ptr<BatchRun>& run, const std::exception_ptr& walk_failure) {
  std::vector<OwedWrite> owed = std::move(run->owed);
  owed.push_back({"the batch's return to the queue",
                  [entry = run->entry, clock = &run->clock()] { batch_store::return_to_pending(entry, *clock); }});
  const std::exception_ptr cause = run->records_failure ? run->records_failure : walk_failure;
  logger()->warn("batch {}: its records cannot be written ({}) — back to the queue once they can",
                 base::escape_control(run->snapshot.job_id), base::escape_control(failure_message(cause)));
  throw RecordsUnwritable(cause, run->snapshot.job_id, run->entry, std::move(owed), run);
}

}  // namespace

asio::awaitable<void> process_batch(fs::path entry, BatchContext context, base::Interruption interruption) {
  const base::Clock* clock = context.seams.clock;
  batch_store::Job snapshot = batch_store::read_job(entry, *clock);
  const int64_t code = snapshot.container_code;
  environments::HubStudioClient hub(context.settings.hub, context.seams);
  logger()->info("starting HubStudio env {} (video_conc={})", code, context.settings.worker.videos_per_account_concurrent);
  std::string cdp_url = co_await start_environment(hub, entry, snapshot, clock, context.health.get());

  auto ex = co_await asio::this_coro::executor;
  auto run = std::make_shared<BatchRun>(ex, entry, std::move(snapshot), std::move(cdp_url), std::move(context),
                                        batch_interruption(interruption, entry, clock));
  std::exception_ptr walk_failure;
  try {
    if (run->concurrent) {
      co_await walk_at_once(run);
    } else {
      co_await walk_in_turn(run);
    }
  } catch (...) {
    walk_failure = std::current_exception();
  }
  co_await stop_environment(hub, code);
  if (!run->owed.empty() || is_record_write_failure(walk_failure)) throw_with_owed_writes(run, walk_failure);
  if (walk_failure) std::rethrow_exception(walk_failure);
  try {
    finalize_batch_run(*run);
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    if (!is_record_write_failure(e)) throw;
    std::vector<OwedWrite> owed{{"the end of the batch", [run] { finalize_batch_run(*run); }}};
    throw RecordsUnwritable(e, run->snapshot.job_id, run->entry, std::move(owed), run);
  }
  if (run->fatal) std::rethrow_exception(run->fatal);
}

}  // namespace zentrel::worker
