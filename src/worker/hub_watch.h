#pragma once
// HubStudio's reachability as the health shows it, checked on a timer whether or not a batch is
// queued: the dashboard says HubStudio stopped before a batch meets it, and says it is back
// without waiting for one.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/interruption.h"
#include "base/seams.h"
#include "shell/settings.h"
#include "worker/health.h"

namespace zentrel::worker {

// Asks HubStudio for one environment at once and then every `every_seconds` (each call bounded by
// HubStudio's time-out) and notes in the health whether it answered. Ends when the stop is raised
// or its coroutine is cancelled.
boost::asio::awaitable<void> watch_hub(shell::HubSettings hub, std::shared_ptr<Health> health, base::Seams seams,
                                       base::Interruption stop, double every_seconds);

}  // namespace zentrel::worker
