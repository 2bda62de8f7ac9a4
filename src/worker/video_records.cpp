/*
 * Writes each change of a video's state to the batch store through bs::mark_video, with the time
 * taken from the run's clock. The failure and publish paths also archive the video file, after the
 * record in the normal case, and failures mark the whole run as failed. Store errors go to the
 * caller, except those that record_notes only logs.
 */
#include "worker/video_records.h"

#include <exception>
#include <optional>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "batch_store/queue.h"

namespace zentrel::worker {

namespace bs = zentrel::batch_store;

namespace {

const log::UnitLogger logger{"worker.batch"};

void mark_status(BatchRun& run, std::size_t position, bs::VideoStatus status, std::optional<std::string> error,
                 std::optional<base::FailureCategory> category = std::nullopt) {
  bs::VideoUpdate upd;
  upd.status = status;
  upd.error = std::move(error);
  upd.category = category;
  bs::mark_video(run.entry, position, upd, run.clock());
}

}  // namespace

void record_failed(BatchRun& run, std::size_t position, const base::FailureText& failure, FailedFile file) {
  record_failed(run, position, failure.text, failure.category, file);
}

// The status is written before the file is archived, so a write that throws leaves the file where
// it was. With FailedFile::keep only the record and the run's flag change.
void record_failed(BatchRun& run, std::size_t position, const std::string& text,
                   std::optional<base::FailureCategory> category, FailedFile file) {
  mark_status(run, position, bs::VideoStatus::failed, text, category);
  if (file == FailedFile::archive) bs::archive_video_failure(run.entry, run.video(position).filename, text);
  run.overall_failed = true;
}

void record_published(BatchRun& run, std::size_t position, const uploader::PublishResult& result) {
  const std::string& filename = run.video(position).filename;
  // An empty address: the result page was not seen.
  std::optional<std::string> url;
  if (!result.url.empty()) url = result.url;
  try {
    bs::VideoUpdate upd;
    upd.status = bs::VideoStatus::done;
    if (url) {
      upd.posted_url = url;
    } else {
      // Asks for the stored address to be cleared, so that one from an earlier record does not
      // pass for this publish.
      upd.clear_posted_url = true;
    }
    upd.clear_error = true;
    bs::mark_video(run.entry, position, upd, run.clock());
  } catch (const std::exception& e) {
    // The post is already out and cannot be taken back. Archiving is still tried, because
    // needs_attempts goes on to publish a video that is not done when its file is in the batch
    // folder.
    logger()->error("video {} was published ({}) but recording it failed: {}", filename, url.value_or("no url"),
                    e.what());
    try {
      // Has its own try so that an archiving error is only logged and does not replace the
      // record's error.
      bs::archive_video_success(run.entry, filename);
    } catch (const std::exception& e2) {
      logger()->error("video {}: archiving after the failed record also failed: {}", filename, e2.what());
    }
    // Rethrows the record's error, not the archiving one, so the caller learns that the outcome is
    // not stored.
    throw;
  }
  bs::archive_video_success(run.entry, filename);
}

void record_running(BatchRun& run, std::size_t position, int attempt) {
  bs::VideoUpdate upd;
  upd.status = bs::VideoStatus::running;
  upd.attempts = attempt;
  bs::mark_video(run.entry, position, upd, run.clock());
}

// Sets the status alone; the update carries no attempt count, error or note.
void record_pending(BatchRun& run, std::size_t position) {
  bs::VideoUpdate upd;
  upd.status = bs::VideoStatus::pending;
  bs::mark_video(run.entry, position, upd, run.clock());
}

// Unlike a failure, a cancel has no category, leaves overall_failed alone and does not archive the
// file. The reason is stored in the error field.
void record_cancelled(BatchRun& run, std::size_t position, const std::string& reason) {
  mark_status(run, position, bs::VideoStatus::cancelled, reason);
}

void record_notes(BatchRun& run, std::size_t position, const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  std::string text;
  // The separator is added only once there is text: "a" and "b" give "a; b", while an empty first
  // note adds nothing.
  for (const auto& n : notes) text += (text.empty() ? "" : "; ") + n;
  bs::VideoUpdate upd;
  upd.note = text;
  // Only std::system_error is swallowed; any other exception still reaches the caller.
  try {
    bs::mark_video(run.entry, position, upd, run.clock());
  } catch (const std::system_error& e) {
    // Remarks only: the outcome written next is what must not be lost.
    logger()->warn("video {}: its notes could not be written: {}", base::escape_control(run.video(position).filename),
                   base::escape_control(e.what()));
  }
}

}  // namespace zentrel::worker
