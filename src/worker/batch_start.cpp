/*
 * Brings up the browser for a batch and shuts it down again. A failed start is sorted into two
 * kinds: a connection failure puts the batch back in the queue, any other fails its pending
 * videos. Only after a successful start is the DevTools address read from the answer. The batch
 * record is brought up to date before the matching exception is thrown, so the caller finds it
 * already settled.
 */
#include "worker/batch_start.h"

#include <exception>
#include <utility>

#include "base/log.h"
#include "batch_store/queue.h"
#include "worker/failure_info.h"
#include "worker/failure_texts.h"
#include "worker/hub_outage.h"

namespace zentrel::worker {

namespace asio = boost::asio;
namespace bs = zentrel::batch_store;

namespace {

const log::UnitLogger logger{"worker.batch"};

// The position in the snapshot is also the position in the record. With done, pending, pending,
// only positions 1 and 2 are marked; an outcome already reached stays.
void fail_pending_videos(const std::filesystem::path& entry, const bs::Job& snapshot, const base::FailureText& failure,
                         const base::Clock& clock) {
  for (std::size_t i = 0; i < snapshot.videos.size(); ++i) {
    if (snapshot.videos[i].status != bs::VideoStatus::pending) continue;
    bs::VideoUpdate upd;
    upd.status = bs::VideoStatus::failed;
    upd.error = failure.text;
    upd.category = failure.category;
    bs::mark_video(entry, i, upd, clock);
  }
}

}  // namespace

// The entry and snapshot are taken by value so that they live in the coroutine across its waits;
// hub, clock and health must outlive it.
asio::awaitable<std::string> start_environment(environments::HubStudioClient& hub, std::filesystem::path entry,
                                               bs::Job snapshot, const base::Clock* clock, Health* health) {
  const int64_t code = snapshot.container_code;
  nlohmann::ordered_json started;
  std::exception_ptr start_failure;
  try {
    started = co_await hub.start_browser(code);
  } catch (...) {
    start_failure = std::current_exception();
  }
  if (start_failure && is_connection_failure(start_failure)) {
    // HubStudio is not there (or too slow): the batch waits in the queue with its videos untouched.
    const std::string why = failure_message(start_failure);
    logger()->warn("batch {}: HubStudio unreachable ({}) — batch returned to the queue", snapshot.job_id, why);
    bs::return_to_pending(entry, *clock);
    throw HubUnreachable(why);
  }
  // Must come after the connection check, since it takes every remaining failure as a refusal and
  // fails videos for good.
  if (start_failure) {
    const base::FailureText text = failure_wording::hub_start_failed(failure_message(start_failure));
    logger()->error("batch {}: {} — marking all pending videos as failed", snapshot.job_id, text.text);
    fail_pending_videos(entry, snapshot, text, *clock);
    throw BrowserStartRefused(failure_message(start_failure), text.category);
  }

  std::string cdp_url;
  std::exception_ptr port_failure;
  try {
    cdp_url = environments::HubStudioClient::cdp_url(started);
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch handler, and the browser has
    // to be stopped before this is rethrown.
    port_failure = std::current_exception();
  }
  if (port_failure) {
    // A browser may run all the same; it is stopped like at the end of any batch.
    co_await stop_environment(hub, code);
    std::rethrow_exception(port_failure);
  }
  logger()->info("CDP ready at {}", cdp_url);
  health->note_hub_reachable();
  co_return cdp_url;
}

// As a failed stop is swallowed here, it cannot replace the failure a caller is about to pass on.
asio::awaitable<void> stop_environment(environments::HubStudioClient& hub, int64_t container_code) {
  try {
    co_await hub.stop_browser(container_code);
    logger()->info("HubStudio env {} stopped", container_code);
  } catch (const std::exception& e) {
    logger()->warn("stop_browser failed: {}", e.what());
  }
}

}  // namespace zentrel::worker
