#pragma once
// What the monitoring listings keep of one batch record: who and when, the video counts, the
// failure categories, and the videos' values of the per-day view already written as JSON text.
// Captions and the rest of the record are not kept, so months of batches stay small in memory.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_store/folders.h"
#include "batch_store/job.h"

namespace zentrel::web {

using Json = nlohmann::ordered_json;

// Counts by key in the order the keys were first seen.
using CountList = std::vector<std::pair<std::string, long long>>;
void add_count(CountList& counts, const std::string& key, long long by = 1);
Json to_json(const CountList& counts);

struct VideoCounts {
  long long done = 0, failed = 0, running = 0, pending = 0, cancelled = 0;
  // Pending videos of a finished batch: it stopped (a sign-in page, a risk check, a cancel) before
  // trying them. They wait for nothing but a resend.
  long long unsent = 0;
  // {"done", "failed", "running", "pending"}, with "cancelled" and "unsent" only when there is one.
  Json to_json() const;
  VideoCounts& operator+=(const VideoCounts& other);
};

struct BatchSummary {
  std::string area;  // "incoming" or "done"
  int64_t container_code = 0;
  std::string status;
  bool cancel_requested = false;
  std::size_t total = 0;  // videos
  VideoCounts counts;
  CountList account_categories;  // failed videos by category, those without error text under "none"
  CountList date_categories;     // failed videos by category, those without error text left out
  long long resent = 0;          // failed or unsent videos already sent again in a new batch (its resent.json)

  std::string_view job_id() const { return part(0, job_id_size); }
  std::string_view account_name() const { return part(job_id_size, account_name_size); }
  std::string_view created_at() const { return part(job_id_size + account_name_size, created_at_size); }
  // The values of the videos' objects of the per-day view as JSON texts without their keys (half
  // the size), see append_date_object.
  std::string_view date_videos() const {
    const std::size_t at = job_id_size + account_name_size + created_at_size;
    return part(at, texts.size() - at);
  }
  // Keeps the texts in one block: at months of batches, a block for each costs as much as the texts.
  void set_texts(std::string_view job_id, std::string_view account_name, std::string_view created_at,
                 std::string_view date_videos);

 private:
  std::string_view part(std::size_t at, std::size_t size) const { return std::string_view(texts).substr(at, size); }
  std::string texts;
  std::uint32_t job_id_size = 0, account_name_size = 0, created_at_size = 0;
};

// Appends the summary's batch object of the per-day view.
void append_date_object(std::string& out, const BatchSummary& summary);

// The summary of a record read from the entry of the area; looks up each failed video's screenshot.
BatchSummary summarize(const batch_store::StoreFolders& folders, const std::string& area, const batch_store::Job& job);

// One batch of a listing: its entry, when it last showed activity (the later of the entry's own
// modification time and its record's), and its summary.
struct ListedBatch {
  std::filesystem::path entry;
  double activity_epoch = 0;
  std::shared_ptr<const BatchSummary> summary;  // never null
};
// Newest entry first, as list_all_batches orders them.
using Listing = std::vector<ListedBatch>;

// Writes a value as the answers do (compact, invalid UTF-8 replaced).
std::string dump_json(const Json& value);

}  // namespace zentrel::web
