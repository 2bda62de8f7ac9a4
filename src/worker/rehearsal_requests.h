#pragma once
// Rehearsal requests and their reports, kept apart from the batch areas so that batch records,
// the monitoring listings and the posting ledger never see them. One folder per account below
// "rehearsals", beside the incoming folder:
//   rehearsals/<container code>/request.json  a rehearsal that waits for the account's loop
//                              /running.json  the same request once the loop claimed it
//                              /report.json   the latest report
//                              /shots/        the latest report's screenshots
// Every operation is synchronous, like the batch store's, so a request is never claimed twice.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_store/folders.h"

namespace zentrel::worker {

// A container code written in digits only (as account folders are named); none otherwise.
std::optional<int64_t> parse_container_code(std::string_view text);

enum class RehearsalState { none, pending, running, finished };
const char* to_string(RehearsalState state);

class RehearsalRequests {
 public:
  explicit RehearsalRequests(std::filesystem::path root) : root_(std::move(root)) {}
  // The folder beside the store's incoming folder.
  static RehearsalRequests beside(const batch_store::StoreFolders& folders);

  // Files a request for the account; false (nothing changed) when one already waits or runs.
  bool request(int64_t container_code, std::chrono::system_clock::time_point now) const;
  // The accounts with a request that waits, in ascending order.
  std::vector<int64_t> pending_accounts() const;
  // Takes the account's waiting request; false when there is none.
  bool claim(int64_t container_code) const;
  // Stores the report of the claimed request and ends it.
  void finish(int64_t container_code, const nlohmann::ordered_json& report) const;
  // Requests left running by a stopped program wait again; returns their accounts.
  std::vector<int64_t> reset_stale_running() const;

  RehearsalState state(int64_t container_code) const;
  // The latest report, or none (also when the file cannot be read).
  std::optional<nlohmann::ordered_json> latest_report(int64_t container_code) const;
  // The account's screenshot folder (not created).
  std::filesystem::path shots_dir(int64_t container_code) const;

 private:
  std::filesystem::path account_dir(int64_t container_code) const;
  std::filesystem::path root_;
};

}  // namespace zentrel::worker
