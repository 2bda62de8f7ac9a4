#pragma once
// The batch record: one job.json at the top of each batch folder is the only place that holds a
// batch's state. Its file form is two-space indented JSON with the fields in a fixed order and text
// outside ASCII written as itself, byte for byte what other tools of this system write and read.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/failure_category.h"
#include "base/schedule_zone.h"

namespace zentrel::batch_store {

using Json = nlohmann::ordered_json;

enum class JobStatus { pending, running, done, failed, cancelled, source_missing };
enum class VideoStatus { pending, running, done, failed, cancelled };

std::string_view to_string(JobStatus s);
std::string_view to_string(VideoStatus s);
std::optional<JobStatus> parse_job_status(std::string_view s);
std::optional<VideoStatus> parse_video_status(std::string_view s);

struct VideoItem {
  std::string filename;
  std::string caption;
  std::optional<std::string> product_id;
  std::optional<std::string> scheduled_at;  // "YYYY-MM-DDTHH:MM" in the schedule zone
  VideoStatus status = VideoStatus::pending;
  int64_t attempts = 0;
  std::optional<std::string> error;
  // What kind of failure the error is, decided where it was raised; absent in records written
  // before categories were stored (the dashboard then sorts the text itself). Written right after
  // "error" and only when present.
  std::optional<base::FailureCategory> category;
  std::optional<std::string> posted_url;
  std::optional<std::string> started_at;   // kept as read, never set
  std::optional<std::string> finished_at;  // kept as read, never set
  // A remark for the operator about how the video was handled (absent in most records, and then
  // not written, so records without one stay as they were).
  std::optional<std::string> note;
};

struct Job {
  std::string job_id;
  std::string account_name;
  int64_t container_code = 0;
  std::string created_at;  // "YYYY-MM-DDTHH:MM:SS" in the schedule zone
  JobStatus status = JobStatus::pending;
  std::vector<VideoItem> videos;
  std::optional<std::string> music_name;
  bool skip_music = false;
  bool content_check = true;
  bool cancel_requested = false;
  std::optional<std::string> error;

  // The batch folder's name.
  const std::string& dir_name() const { return job_id; }
};

// A record could not be read. JobNotFound: job.json is missing (the batch folder vanished).
// JobInvalid: the file is not a readable record (bad JSON, a missing required field, a value of the
// wrong type, an unknown status).
class JobReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class JobNotFound : public JobReadError {
 public:
  using JobReadError::JobReadError;
};
class JobInvalid : public JobReadError {
 public:
  using JobReadError::JobReadError;
};

// True for JobNotFound and for a file-system error "no such file or directory": the batch folder
// vanished underneath the caller.
bool is_vanished_error(const std::exception& e);

// The record's file form and back. from_json drops unknown keys, fills defaults (a missing
// created_at takes the clock's present time in the schedule zone) and throws JobInvalid.
Json to_json(const Job& job);
Job from_json(const Json& j, const base::Clock& clock);
std::string dump_job(const Job& job);  // exactly the bytes of job.json

// Reads <batch_dir>/job.json (through a link when batch_dir is one).
Job read_job(const std::filesystem::path& batch_dir, const base::Clock& clock);

// Replaces <batch_dir>/job.json atomically (temporary file, fsync, rename).
void write_job(const Job& job, const std::filesystem::path& batch_dir);

// The product id that leads a file name: the part before the first "_" of the name without its last
// suffix, when it is at least ten ASCII digits.
std::optional<std::string> parse_product_id(std::string_view filename);

// Every character that is neither a letter or digit of any script nor "-" nor "_" becomes "_".
std::string sanitize_name(std::string_view name);

// "Publish_<sanitised account name>_<YYYYMMDD_HHMMSS>" for the given time of the schedule zone.
std::string build_job_id(std::string_view account_name, base::LocalTime at);

// True when the name ends with "_", eight ASCII digits, "_" and six ASCII digits.
bool has_batch_stamp(std::string_view name);

}  // namespace zentrel::batch_store
