#include "worker/health.h"

#include "base/schedule_zone.h"

namespace zentrel::worker {

HealthState& health() {
  static HealthState state;
  return state;
}

void note_worker_not_embedded() { health().worker_embedded = false; }

void note_worker_running() {
  health().worker_running = true;
  health().worker_reason.clear();
}

void note_worker_stopped(const std::string& reason) {
  health().worker_running = false;
  health().worker_reason = reason;
}

void note_hub_reachable() {
  health().hub_reachable = true;
  health().hub_error.clear();
}

void note_hub_unreachable(const std::string& error, std::chrono::system_clock::time_point at) {
  health().hub_reachable = false;
  health().hub_error = error;
  note_error(error, at);
}

void note_error(const std::string& error, std::chrono::system_clock::time_point at) {
  health().last_error = error;
  health().last_error_at = base::machine_local_format(at, "%Y-%m-%dT%H:%M:%S");
}

nlohmann::ordered_json health_json() {
  const HealthState& h = health();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["worker"] = {{"embedded", h.worker_embedded}, {"running", h.worker_running}, {"reason", h.worker_reason}};
  out["hubstudio"] = {{"reachable", h.hub_reachable}, {"error", h.hub_error}};
  if (h.last_error) {
    out["last_error"] = {{"message", *h.last_error}, {"at", h.last_error_at.value_or("")}};
  } else {
    out["last_error"] = nullptr;
  }
  return out;
}

}  // namespace zentrel::worker
