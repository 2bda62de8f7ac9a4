/*
 * Turns what is known of a Post click into an outcome for its video. An earlier click is looked up
 * in the ledger; a failure or stop during an attempt arrives as an argument. Writes about a click
 * of the present run go through write_outcome, which runs them at once and puts refused ones in
 * run.owed. process_batch later hands that list on, in order, together with the run.
 */
#include "worker/after_click.h"

#include <exception>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "worker/failure_info.h"
#include "worker/record_outage.h"
#include "worker/failure_texts.h"
#include "worker/video_records.h"

namespace zentrel::worker {

namespace bs = zentrel::batch_store;

namespace {

const log::UnitLogger logger{"worker.batch"};

}  // namespace

// The same closure runs now and, if refused, again later, so whatever it captures must still be
// valid then.
void write_outcome(BatchRun& run, std::string what, std::function<void()> write) {
  try {
    write();
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    if (!is_record_write_failure(e)) throw;
    logger()->error("{} cannot be written now ({}) — kept until it can be", what,
                    base::escape_control(failure_message(e)));
    run.owed.push_back({std::move(what), std::move(write)});
    // Keeps the first refusal; process_batch names it as the cause for the whole batch.
    if (!run.records_failure) run.records_failure = e;
  }
}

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
  // Only a click without an outcome gets a category here. Any other event keeps the ledger's error
  // text, or the event's own name when there is none, with the category unset.
  std::string text;
  std::optional<base::FailureCategory> category;
  if (prior->event == bs::LEDGER_CLICKED) {
    const base::FailureText interrupted = failure_wording::post_interrupted(prior->at);
    text = interrupted.text;
    category = interrupted.category;
  } else {
    text = prior->error.value_or(prior->event);
  }
  logger()->warn("video {} not published again: {}", video.filename, text);
  record_failed(run, position, text, category, FailedFile::archive);
  return true;
}

void end_after_click(BatchRun& run, std::size_t position, PostRecorder& record, const base::FailureText& failure) {
  logger()->warn("video {} failed after the Post click — not retrying: {}", run.video(position).filename,
                 failure.text);
  const std::string name = base::escape_control(run.video(position).filename);
  // Two separate writes, so a refused ledger write does not stop the batch record from being
  // tried. The closure shares ownership of the recorder because it may run after the attempt has
  // ended.
  write_outcome(run, "the ledger's outcome of " + name,
                [recorder = record.shared_from_this(), text = failure.text] { recorder->failed(text); });
  write_outcome(run, "the outcome of " + name,
                [&run, position, failure] { record_failed(run, position, failure, FailedFile::archive); });
}

void leave_for_next_run(BatchRun& run, std::size_t position, bool clicked, const PostRecorder& record) {
  const std::string& filename = run.video(position).filename;
  if (!clicked) {
    logger()->info("video {}: the program is stopping — left pending", filename);
    record_pending(run, position);
    return;
  }
  // Without a noted click time, the present schedule-zone time stands in for it.
  const base::FailureText failure = failure_wording::post_interrupted(
      record.clicked_at().value_or(base::format_iso_seconds(run.seams().schedule_now())));
  logger()->warn("video {}: the program is stopping before the outcome of its Post click — {}", filename,
                 failure.text);
  write_outcome(run, "the outcome of " + base::escape_control(filename),
                [&run, position, failure] { record_failed(run, position, failure, FailedFile::archive); });
}

}  // namespace zentrel::worker
