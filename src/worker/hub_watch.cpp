/*
 * Probes HubStudio in a loop and writes each result to the shared health, which also serves as the
 * memory of the previous result. A failed probe is data for the health and does not end the loop;
 * the stop is looked at in the sleep between probes.
 */
#include "worker/hub_watch.h"

#include <exception>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "environments/hub_client.h"
#include "worker/failure_info.h"

namespace zentrel::worker {

namespace {

const log::UnitLogger logger{"worker.hub_watch"};

}  // namespace

boost::asio::awaitable<void> watch_hub(shell::HubSettings hub, std::shared_ptr<Health> health, base::Seams seams,
                                       base::Interruption stop, double every_seconds) {
  const environments::HubStudioClient client(hub, seams);
  for (;;) {
    std::exception_ptr failure;
    try {
      co_await client.probe();
    } catch (...) {
      failure = std::current_exception();
    }
    // Read before the notes below change it, so the log gets one line per change, not one per
    // probe.
    const bool was_reachable = health->state().hub_reachable;
    if (!failure) {
      if (!was_reachable) logger()->info("HubStudio answers again at {}", client.base_url());
      health->note_hub_reachable();
    } else {
      const std::string error = failure_message(failure);
      if (was_reachable)
        logger()->warn("HubStudio does not answer at {}: {}", client.base_url(), base::escape_control(error));
      health->note_hub_unreachable("HubStudio unreachable: " + error, seams.now());
    }
    if (co_await base::sleep_or_interrupted(every_seconds, stop, seams)) co_return;
  }
}

}  // namespace zentrel::worker
