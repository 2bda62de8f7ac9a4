#pragma once
// HubStudio that cannot be reached (not running, refusing, timing out, dropping the connection) is
// an outage to wait out, not a failure of the batch: the batch goes back to the queue untouched and
// its account pauses 1, 2, 4 ... minutes, at most the configured longest pause. HubStudio's own
// refusal (an answer with a non-zero code) is not an outage.
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace zentrel::worker {

// Thrown by batch processing after it returned the batch to "pending" because HubStudio could not
// be reached; the message is the connection failure's.
class HubUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for a connection-level failure of a HubStudio call.
bool is_connection_failure(const std::exception_ptr& e);

// The pause before the account tries again after `consecutive` outages in a row (from 1):
// 60 s doubled each time, never more than max_seconds.
double outage_pause_seconds(int consecutive, double max_seconds);

}  // namespace zentrel::worker
