#pragma once
// What one video's record says after a step of its batch: every write of a video's status, error,
// note and file archive goes through here.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/failure_category.h"
#include "batch_store/job.h"
#include "uploader/studio_uploader.h"
#include "worker/batch_run.h"

namespace zentrel::worker {

// What happens to the video file of a failed video.
enum class FailedFile {
  archive,  // moved to _failed with the error beside it
  keep,     // stays for the next try (a fatal failure of the batch, or no file at all)
};

// Records the video failed with the failure's text and category (and the batch as failed). A text
// of unknown kind (an earlier run's, as the ledger kept it) is stored without a category, and the
// dashboard sorts it by its wording.
void record_failed(BatchRun& run, std::size_t position, const base::FailureText& failure, FailedFile file);
void record_failed(BatchRun& run, std::size_t position, const std::string& text,
                   std::optional<base::FailureCategory> category, FailedFile file);

// Records a publish that returned. Nothing here may lead to publishing the video again: a failure
// to record it still moves the file to _done (so a later run finds no file to publish) and then
// goes to the caller as a batch-store failure, never into the retry loop.
void record_published(BatchRun& run, std::size_t position, const uploader::PublishResult& result);

// The status alone (running with the attempt's number, pending, cancelled with its reason).
void record_running(BatchRun& run, std::size_t position, int attempt);
void record_pending(BatchRun& run, std::size_t position);
void record_cancelled(BatchRun& run, std::size_t position, const std::string& reason);

// The uploader's remarks on the attempt go into the video's record as its note (the latest wins);
// a note the disk refuses is logged and left out.
void record_notes(BatchRun& run, std::size_t position, const std::vector<std::string>& notes);

}  // namespace zentrel::worker
