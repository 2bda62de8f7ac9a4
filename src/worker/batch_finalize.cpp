/*
 * Decides how a walked batch ends: back in the queue, or closed with a final status. Both the
 * videos' statuses and the cancel flag come from the record read afresh, not from the snapshot
 * taken at the start. process_batch calls this once the browser was told to stop, and may keep it
 * as an owed write to call again.
 */
#include "worker/batch_finalize.h"

#include <exception>
#include <filesystem>

#include "base/log.h"
#include "batch_store/queue.h"
#include "worker/batch_cancel.h"

namespace zentrel::worker {

namespace bs = zentrel::batch_store;

namespace {

const log::UnitLogger logger{"worker.batch"};

// True when any video of the batch has not reached an outcome.
bool has_unfinished_videos(const std::filesystem::path& entry, const base::Clock& clock) {
  for (const auto& v : bs::read_job(entry, clock).videos)
    if (v.status == bs::VideoStatus::pending || v.status == bs::VideoStatus::running) return true;
  return false;
}

}  // namespace

void finalize_batch_run(const BatchRun& run) {
  const std::string& batch_name = run.snapshot.job_id;
  // A stop or cap alone is not enough: when every video has its outcome, the batch is finalized as
  // usual.
  if ((run.stopping() || run.capped) && has_unfinished_videos(run.entry, run.clock())) {
    bs::return_to_pending(run.entry, run.clock());
    if (run.stopping())
      logger()->info("batch {}: the program is stopping — back in the queue for the next start", batch_name);
    else
      logger()->info("batch {}: account {} reached its daily cap — back in the queue until tomorrow", batch_name,
                     run.snapshot.container_code);
    return;
  }
  // The cancel is tested first, so a cancelled batch with a failed video ends as cancelled, not
  // failed.
  const bs::JobStatus final_status = cancel_requested(run.entry, run.clock()) ? bs::JobStatus::cancelled
                                     : run.overall_failed                    ? bs::JobStatus::failed
                                                                             : bs::JobStatus::done;
  const std::filesystem::path place = bs::finalize_batch(run.context.store(), run.entry, final_status);
  logger()->info("batch {} finalized -> {} ({})", batch_name, place.filename().string(), bs::to_string(final_status));
}

}  // namespace zentrel::worker
