#pragma once
// What the dashboard shows of the worker's progress: per account, per day, overall counters, a
// flat list of batches, and the screenshot that best explains a failed video. The answers are built
// from a listing of batch summaries (see record_index.h); nothing here changes a file.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_store/queue.h"
#include "web/batch_summary.h"

namespace zentrel::web {


// The area's folder: "incoming" is the incoming folder; every other text the done folder.
std::filesystem::path area_dir(const batch_store::StoreFolders& folders, const std::string& area);

// The entry of the job id in the area's folder, or nothing when the job id is not one plain
// folder name ("", ".", "..", or anything holding a "/").
std::optional<std::filesystem::path> batch_entry_path(const batch_store::StoreFolders& folders, const std::string& area,
                                                      const std::string& job_id);

namespace detail {
// The batch entry (a folder or a link to one); throws net::HttpError 404 "not found: <area>/<job_id>"
// when it does not exist (a broken link counts as existing).
std::filesystem::path _resolve_batch(const batch_store::StoreFolders& folders, const std::string& area,
                                     const std::string& job_id);
}  // namespace detail

// An entry's own modification time (a link's own, not its target's) in seconds since the epoch;
// 0 when it cannot be read.
double entry_mtime(const std::filesystem::path& entry);

namespace detail {
// The URL of the screenshot that best shows why the video failed, or nothing.
std::optional<std::string> _video_screenshot_url(const batch_store::StoreFolders& folders, const std::string& area, const std::string& job_id,
                                                 std::size_t video_idx, const std::string& video_filename,
                                                 const std::string& category);
}  // namespace detail

// The "/shots/..." URL of one file of a video's diagnostics folder, each segment percent-encoded.
std::string shot_url(const std::string& area, const std::string& job_id, const std::string& video_dir,
                     const std::string& filename);

// The answers of the monitoring endpoints, over a batch listing (newest first) at a given time.
// The per-day answer is JSON text: it is written around the batch objects the summaries keep.
using TimePoint = std::chrono::system_clock::time_point;

// Every account with its totals and badge, and its batches newest first (with `only_unfinished`,
// those still queued or publishing only: what the page draws, the finished ones being many);
// "batches_total" counts them all either way.
Json by_account(const Listing& listing, TimePoint now, bool only_unfinished = false);
std::string by_date(const Listing& listing, const std::optional<std::string>& date, TimePoint now);
// The days of the listing with their totals and no batches: what 全部 draws before a day is opened
// (a day's batches come from by_date with that day). {"dates": [{"date", "totals", "fail_categories",
// "batches_total"}] ordered as by_date orders them, "fail_accounts": {category: [container codes with
// a failed video of it, ascending]}, "today", "now"}. With `container_code`, only that account's
// batches count.
Json days_summary(const Listing& listing, const std::optional<long long>& container_code, TimePoint now);
Json overview(const Listing& listing, const std::optional<std::string>& date, TimePoint now);
Json tasks_list(const Listing& listing);

// The screenshot file named by a "/shots/..." request, when the job id and both names are single
// path segments and the file lies inside the batch's resolved "_shots" folder as a regular file;
// nothing otherwise.
std::optional<std::filesystem::path> shot_file(const batch_store::StoreFolders& folders, const std::string& area, const std::string& job_id,
                                               const std::string& video_dir, const std::string& filename);

}  // namespace zentrel::web
