#include "worker/after_click.h"

#include "base/log.h"
#include "worker/failure_texts.h"
#include "worker/video_records.h"

namespace zentrel::worker {

namespace bs = zentrel::batch_store;

namespace {

const log::UnitLogger logger{"worker.batch"};

}  // namespace

bool settle_from_ledger(BatchRun& run, std::size_t position) {
  const bs::VideoItem& video = run.video(position);
  const auto prior = prior_click(*run.context.ledger, run.snapshot.job_id, video.filename);
  if (!prior) return false;
  if (prior->event == bs::LEDGER_POSTED) {
    logger()->info("video {} was posted by an earlier run ({}); recording it done", video.filename,
                   prior->url.value_or("no url"));
    record_published(run, position, uploader::PublishResult{"ok", prior->url.value_or("")});
    return true;
  }
  const std::string text = prior->event == bs::LEDGER_CLICKED ? failure_wording::post_interrupted(prior->at)
                                                              : prior->error.value_or(prior->event);
  logger()->warn("video {} not published again: {}", video.filename, text);
  record_failed(run, position, text, FailedFile::archive);
  return true;
}

void end_after_click(BatchRun& run, std::size_t position, PostRecorder& record, const std::string& text) {
  logger()->warn("video {} failed after the Post click — not retrying: {}", run.video(position).filename, text);
  record.failed(text);
  record_failed(run, position, text, FailedFile::archive);
}

void leave_for_next_run(BatchRun& run, std::size_t position, bool clicked, const PostRecorder& record) {
  const std::string& filename = run.video(position).filename;
  if (!clicked) {
    logger()->info("video {}: the program is stopping — left pending", filename);
    record_pending(run, position);
    return;
  }
  const std::string text = failure_wording::post_interrupted(
      record.clicked_at().value_or(base::format_iso_seconds(run.seams().schedule_now())));
  logger()->warn("video {}: the program is stopping before the outcome of its Post click — {}", filename, text);
  record_failed(run, position, text, FailedFile::archive);
}

}  // namespace zentrel::worker
