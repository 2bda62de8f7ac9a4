/*
 * Collects what is reported about the worker, HubStudio and the batch records into one
 * HealthState, and renders that state as JSON. Each condition holds only its latest report. A
 * recovery clears its condition but leaves the last error standing, so that error may describe a
 * problem already over. Nothing here locks, so writers and readers must not run at the same time.
 */
#include "worker/health.h"

#include "base/schedule_zone.h"

namespace zentrel::worker {

void Health::note_worker_not_embedded() { state_.worker_embedded = false; }

void Health::note_worker_running() {
  state_.worker_running = true;
  state_.worker_reason.clear();
}

void Health::note_worker_stopped(const std::string& reason) {
  state_.worker_running = false;
  state_.worker_reason = reason;
}

void Health::note_hub_reachable() {
  state_.hub_reachable = true;
  state_.hub_error.clear();
}

void Health::note_hub_unreachable(const std::string& error, std::chrono::system_clock::time_point at) {
  state_.hub_reachable = false;
  state_.hub_error = error;
  note_error(error, at);
}

void Health::note_error(const std::string& error, std::chrono::system_clock::time_point at) {
  state_.last_error = error;
  state_.last_error_at = base::machine_local_format(at, "%Y-%m-%dT%H:%M:%S");
}

void Health::note_account_held(const std::string& account) {
  ++state_.holds_put;
  state_.last_held_account = account;
}

// The error text is copied into the last error first, because the move below may leave the
// problem's strings empty.
void Health::note_records_unwritable(RecordsProblem problem, std::chrono::system_clock::time_point at) {
  note_error(problem.error, at);
  state_.records = std::move(problem);
}

// With a problem held for batch A, a report for batch B changes nothing; a problem without a batch
// name yields to either.
void Health::note_records_writable(const std::string& batch) {
  if (state_.records && (state_.records->batch.empty() || state_.records->batch == batch)) state_.records.reset();
}

nlohmann::ordered_json Health::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["worker"] = {{"embedded", state_.worker_embedded}, {"running", state_.worker_running},
                   {"reason", state_.worker_reason}};
  out["hubstudio"] = {{"reachable", state_.hub_reachable}, {"error", state_.hub_error}};
  nlohmann::ordered_json records = {{"writable", !state_.records}};
  // The detail keys exist only while a problem is held; otherwise "writable" stands alone.
  if (state_.records) {
    records["batch"] = state_.records->batch;
    records["error"] = state_.records->error;
    records["disk_full"] = state_.records->disk_full;
    records["free_mb"] = state_.records->free_mb ? nlohmann::ordered_json(*state_.records->free_mb) : nullptr;
  }
  out["records"] = std::move(records);
  if (state_.last_error) {
    out["last_error"] = {{"message", *state_.last_error}, {"at", state_.last_error_at.value_or("")}};
  } else {
    out["last_error"] = nullptr;
  }
  return out;
}

}  // namespace zentrel::worker
