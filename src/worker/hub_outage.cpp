/*
 * Tells lost connections from other failures and works out how long an account waits after
 * repeated ones.
 */
#include "worker/hub_outage.h"

#include <algorithm>
#include <cmath>

#include "net/errors.h"

namespace zentrel::worker {

bool is_connection_failure(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const net::HttpClientError&) {
    return true;
  } catch (...) {
    return false;
  }
}

double outage_pause_seconds(int consecutive, double max_seconds) {
  // A count of 0 still gives 60 s; a count of 4 gives 60 * 8 = 480 s before the cap.
  const int doublings = std::clamp(consecutive - 1, 0, 30);
  return std::min(60.0 * std::pow(2.0, doublings), max_seconds);
}

}  // namespace zentrel::worker
