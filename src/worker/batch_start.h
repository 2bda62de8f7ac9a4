#pragma once
// The start of a claimed batch: its account's browser is started through HubStudio and its DevTools
// address read from the answer; the end: the browser is stopped again.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/failure_category.h"
#include "batch_store/job.h"
#include "environments/hub_client.h"
#include "worker/health.h"

namespace zentrel::worker {

// HubStudio refused to start the account's browser: its message, and the category the batch's
// videos were failed with (a missing browser kernel, or a start that did not work out).
class BrowserStartRefused : public std::runtime_error {
 public:
  BrowserStartRefused(const std::string& message, base::FailureCategory category)
      : std::runtime_error(message), category_(category) {}
  base::FailureCategory category() const { return category_; }

 private:
  base::FailureCategory category_;
};

// Starts the browser of the batch's environment and returns its DevTools address. HubStudio not
// reachable: the batch goes back to the queue untouched and HubUnreachable is thrown. HubStudio's
// own refusal: every pending video fails with hub_start_failed and BrowserStartRefused is thrown. No
// debugging port in the answer: the browser is stopped and that failure passed on. A start that
// succeeds marks HubStudio reachable in `health`.
boost::asio::awaitable<std::string> start_environment(environments::HubStudioClient& hub,
                                                      std::filesystem::path entry, batch_store::Job snapshot,
                                                      const base::Clock* clock, Health* health);

// Stops the environment's browser; a failure is logged and goes no further.
boost::asio::awaitable<void> stop_environment(environments::HubStudioClient& hub, int64_t container_code);

}  // namespace zentrel::worker
