/*
 * Keeps the rehearsal queue as files, one folder per account named by its container code. Which of
 * the request, running and report files exist is the whole state: a request is written, renamed to
 * running when claimed, and replaced by a report when finished. Nothing is cached in memory, so
 * each call reads the folders afresh, and markers left by an interrupted run can be put back in
 * the queue.
 */
#include "worker/rehearsal_requests.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/json_read.h"
#include "base/atomic_file.h"
#include "base/schedule_zone.h"

namespace zentrel::worker {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* REQUEST = "request.json";
constexpr const char* RUNNING = "running.json";
constexpr const char* REPORT = "report.json";

bool present(const fs::path& p) {
  std::error_code ec;
  // With the error code form, a path that cannot be examined counts as absent instead of throwing.
  return fs::exists(p, ec);
}

std::vector<int64_t> accounts_with(const fs::path& root, const char* file) {
  std::vector<int64_t> out;
  std::error_code ec;
  // A root that does not exist yet sets the error at once and gives an empty list; an error midway
  // ends the scan with what was found so far.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // Entries whose name is not a plain number are skipped.
    const auto code = parse_container_code(it->path().filename().string());
    if (code && present(it->path() / file)) out.push_back(*code);
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<int64_t> parse_container_code(std::string_view text) {
  int64_t code = 0;
  const char* end = text.data() + text.size();
  // from_chars would take a leading minus, so the first character must be a digit: "-5" is refused
  // here, "12a" below because parsing stops before the end, and a number too large for int64_t
  // through the error code.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), end, code);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return code;
}

const char* to_string(RehearsalState state) {
  switch (state) {
    case RehearsalState::pending: return "pending";
    case RehearsalState::running: return "running";
    case RehearsalState::finished: return "finished";
    case RehearsalState::none: break;
  }
  return "none";
}

RehearsalRequests RehearsalRequests::beside(const batch_store::StoreFolders& folders) {
  // A sibling of the incoming folder: for /data/incoming the root is /data/rehearsals.
  return RehearsalRequests(folders.incoming.parent_path() / "rehearsals");
}

fs::path RehearsalRequests::account_dir(int64_t container_code) const {
  return root_ / std::to_string(container_code);
}

fs::path RehearsalRequests::shots_dir(int64_t container_code) const { return account_dir(container_code) / "shots"; }

bool RehearsalRequests::request(int64_t container_code, std::chrono::system_clock::time_point now) const {
  const fs::path dir = account_dir(container_code);
  // An account has one rehearsal waiting or running at a time; an old report does not stand in the
  // way of a new request.
  if (present(dir / REQUEST) || present(dir / RUNNING)) return false;
  fs::create_directories(dir);
  Json j;
  j["container_code"] = container_code;
  j["requested_at"] = base::format_iso_seconds(base::to_schedule_local(now));
  base::write_file_atomic(dir / REQUEST, j.dump(2));
  return true;
}

std::vector<int64_t> RehearsalRequests::pending_accounts() const { return accounts_with(root_, REQUEST); }

bool RehearsalRequests::claim(int64_t container_code) const {
  const fs::path dir = account_dir(container_code);
  std::error_code ec;
  // The rename is the claim: of two callers, the later finds no request file left and gets false.
  fs::rename(dir / REQUEST, dir / RUNNING, ec);
  return !ec;
}

void RehearsalRequests::finish(int64_t container_code, const Json& report) const {
  const fs::path dir = account_dir(container_code);
  fs::create_directories(dir);
  // The report is written before the running marker goes. Stopped in between, the account still
  // reads as running and is queued again; the other order could lose the rehearsal without a
  // trace.
  base::write_file_atomic(dir / REPORT, report.dump(2));
  std::error_code ec;
  fs::remove(dir / RUNNING, ec);
}

// Meant for a time when no rehearsal is in progress: the marker of a live one would go back to the
// queue too and could be claimed a second time.
std::vector<int64_t> RehearsalRequests::reset_stale_running() const {
  std::vector<int64_t> reset;
  for (int64_t code : accounts_with(root_, RUNNING)) {
    const fs::path dir = account_dir(code);
    std::error_code ec;
    if (present(dir / REQUEST)) {
      // A newer request is already waiting, so the stale marker is just removed.
      fs::remove(dir / RUNNING, ec);
    } else {
      fs::rename(dir / RUNNING, dir / REQUEST, ec);
    }
    if (!ec) reset.push_back(code);
  }
  return reset;
}

RehearsalState RehearsalRequests::state(int64_t container_code) const {
  const fs::path dir = account_dir(container_code);
  // The order matters: an earlier report stays on disk during a new request, so it is looked at
  // last.
  if (present(dir / RUNNING)) return RehearsalState::running;
  if (present(dir / REQUEST)) return RehearsalState::pending;
  if (present(dir / REPORT)) return RehearsalState::finished;
  return RehearsalState::none;
}

std::optional<Json> RehearsalRequests::latest_report(int64_t container_code) const {
  std::ifstream in(account_dir(container_code) / REPORT, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  try {
    Json j = base::parse_outside_json(text.str());
    // Valid JSON that is not an object, such as a list, also reads as no report.
    if (!j.is_object()) return std::nullopt;
    return j;
  } catch (const std::exception&) {
    return std::nullopt;  // a report being rewritten or damaged reads as none
  }
}

}  // namespace zentrel::worker
