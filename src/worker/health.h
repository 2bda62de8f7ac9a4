#pragma once
// What the operator needs to know when nothing is being published: whether the worker runs (and
// why not), whether HubStudio could be reached the last time a browser was started, and the last
// error with its time. One object per program, made at the assembly point and shared through the
// contexts: written by the worker and read by the dashboard on the same event loop.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zentrel::worker {

// The worker's reason before the dispatcher first ran.
inline constexpr const char* WORKER_NOT_STARTED = "not started";

// A batch whose records cannot be written: publishing waits until they can.
struct RecordsProblem {
  std::string batch;  // empty when the account's next batch could not even be claimed
  std::string error;
  bool disk_full = false;
  std::optional<std::int64_t> free_mb;  // of the batch folder's file system, when it could be read

  bool operator==(const RecordsProblem&) const = default;
};

struct HealthState {
  bool worker_embedded = true;  // false when the worker runs as a process of its own
  bool worker_running = false;
  std::string worker_reason = WORKER_NOT_STARTED;  // why the worker is not running; empty while it runs
  bool hub_reachable = true;
  std::string hub_error;      // the last connection failure while HubStudio is unreachable
  std::optional<RecordsProblem> records;  // none while records can be written
  std::optional<std::string> last_error;
  std::optional<std::string> last_error_at;  // ISO local time of the machine
  // Accounts this worker put on hold since it started, and the last one's name (or code).
  std::int64_t holds_put = 0;
  std::string last_held_account;
};

class Health {
 public:
  const HealthState& state() const { return state_; }

  void note_worker_not_embedded();
  void note_worker_running();
  void note_worker_stopped(const std::string& reason);
  void note_hub_reachable();
  // `at` is when it happened (shown on the machine's local clock).
  void note_hub_unreachable(const std::string& error, std::chrono::system_clock::time_point at);
  void note_error(const std::string& error, std::chrono::system_clock::time_point at);
  // Also the last error. Cleared when the batch it names (or, for a claim that failed, any batch)
  // runs to its end: another account's batch may lie on a disk that still refuses.
  void note_records_unwritable(RecordsProblem problem, std::chrono::system_clock::time_point at);
  void note_records_writable(const std::string& batch);
  // An account went on hold (batch_store/account_holds.h): `account` names it.
  void note_account_held(const std::string& account);

  // {"worker": {"embedded", "running", "reason"}, "hubstudio": {"reachable", "error"},
  // "records": {"writable", "batch", "error", "disk_full", "free_mb"},
  // "last_error": {"message", "at"}|null}. The session part is added by the caller, which knows the
  // sign-in client.
  nlohmann::ordered_json to_json() const;

 private:
  HealthState state_;
};

}  // namespace zentrel::worker
