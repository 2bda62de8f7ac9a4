#pragma once
// The state the steps of one batch share while its videos are walked: where its record lies, the
// record as read at the start, what the batch runs with, the browser's DevTools address, and what
// the walk has found so far. Made by process_batch and held by every video's coroutine.
#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/async_semaphore.h"
#include "base/interruption.h"
#include "batch_store/job.h"
#include "worker/batch_processor.h"
#include "worker/record_outage.h"

namespace zentrel::worker {

struct BatchRun {
  BatchRun(const boost::asio::any_io_executor& ex, std::filesystem::path entry_, batch_store::Job snapshot_,
           std::string cdp_url_, BatchContext context_, base::Interruption interruption_)
      : entry(std::move(entry_)),
        snapshot(std::move(snapshot_)),
        cdp_url(std::move(cdp_url_)),
        context(std::move(context_)),
        interruption(std::move(interruption_)),
        concurrent(context.settings.worker.videos_per_account_concurrent > 1),
        video_permits(ex, concurrent ? static_cast<std::size_t>(context.settings.worker.videos_per_account_concurrent)
                                     : 1),
        stagger(ex, 1) {}

  std::filesystem::path entry;
  batch_store::Job snapshot;
  std::string cdp_url;
  BatchContext context;
  base::Interruption interruption;  // the program's stop and this batch's cancel
  bool concurrent;
  base::AsyncSemaphore video_permits;
  base::AsyncSemaphore stagger;  // held only for its 3-second pause, so starts are >= 3 s apart

  bool overall_failed = false;
  bool capped = false;         // the account reached its daily cap: the videos left wait for tomorrow
  std::exception_ptr fatal;    // LoginRequired / CaptchaOrRisk: the batch stops
  std::exception_ptr outside;  // a failure outside the attempts (batch store, vanished folder)
  // Outcomes seen after a Post click that the records refused (a full disk), in the order they
  // must be written, and the first refusal: the walk stops once the attempt is settled.
  std::vector<OwedWrite> owed;
  std::exception_ptr records_failure;

  bool stopping() const { return interruption.stop_requested(); }
  const BatchSettings& settings() const { return context.settings; }
  const base::Seams& seams() const { return context.seams; }
  const base::Clock& clock() const { return *context.seams.clock; }
  const batch_store::VideoItem& video(std::size_t position) const { return snapshot.videos[position]; }
};

}  // namespace zentrel::worker
