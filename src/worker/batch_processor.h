#pragma once
// Publishes the videos of one claimed batch: starts the account's browser, publishes each video
// that is not yet done with a fresh uploader per attempt, retries with cool-downs, records every
// outcome in the batch record, archives each video file, stops the browser and finalizes the batch.
#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/interruption.h"
#include "base/seams.h"
#include "batch_store/folders.h"
#include "batch_store/ledger.h"
#include "worker/batch_settings.h"
#include "worker/health.h"
#include "worker/uploader_seam.h"

namespace zentrel::worker {

// What batch processing works with, handed down by the dispatcher from the program's assembly.
struct BatchContext {
  batch_store::StoreFolders folders;
  std::shared_ptr<batch_store::PostingLedger> ledger;  // never null; shared with the dashboard
  base::Seams seams;
  UploaderFactory uploaders = studio_uploader_factory();
  // The sample video that rehearsals upload (see worker/rehearsal_run.h).
  std::filesystem::path rehearsal_sample;
  BatchSettings settings;
  std::shared_ptr<Health> health = std::make_shared<Health>();  // never null; shared with the dashboard

  batch_store::Store store() const { return {folders, seams}; }
};

// Processes the batch behind `entry` (a path in the incoming folder) and finalizes it.
// Passes a failure on in three cases: before the videos are walked (record unreadable, browser
// start failed, no debugging port); a batch-store failure during the walk or while finalizing
// (a not-found failure when the batch folder vanished); and, after finalizing, the fatal upload
// failure (LoginRequired, CaptchaOrRisk) that stopped the batch.
// Once the stop of `interruption` is raised no video is started; a video whose attempt had not
// clicked Post goes back to pending, one that had is given CLICKED_OUTCOME_WAIT_SECONDS for its
// outcome and otherwise fails as interrupted; the browser is stopped and an unfinished batch goes
// back to pending. A cancel of the batch by the operator ends the pause between two videos. Once the
// account reached its daily cap (daily_cap.h) no further video is started and the batch goes back
// to pending with the videos left.
boost::asio::awaitable<void> process_batch(std::filesystem::path entry, BatchContext context,
                                           base::Interruption interruption = {});

}  // namespace zentrel::worker
