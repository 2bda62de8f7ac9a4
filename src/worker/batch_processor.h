#pragma once
// Publishes the videos of one claimed batch: starts the account's browser, publishes each video
// that is not yet done with a fresh uploader per attempt, retries with cool-downs, records every
// outcome in the batch record, archives each video file, stops the browser and finalizes the batch.
#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/seams.h"
#include "batch_store/folders.h"
#include "batch_store/ledger.h"
#include "worker/uploader_seam.h"

namespace zentrel::worker {

// What batch processing works with, handed down by the dispatcher from the program's assembly.
struct BatchContext {
  batch_store::StoreFolders folders;
  std::shared_ptr<batch_store::PostingLedger> ledger;  // never null; shared with the dashboard
  base::Seams seams;
  UploaderFactory uploaders = studio_uploader_factory();

  batch_store::Store store() const { return {folders, seams}; }
};

// Processes the batch behind `entry` (a path in the incoming folder) and finalizes it.
// Passes a failure on in three cases: before the videos are walked (record unreadable, browser
// start failed, no debugging port); a batch-store failure during the walk or while finalizing
// (a not-found failure when the batch folder vanished); and, after finalizing, the fatal upload
// failure (LoginRequired, CaptchaOrRisk) that stopped the batch.
boost::asio::awaitable<void> process_batch(std::filesystem::path entry, BatchContext context);

}  // namespace zentrel::worker
