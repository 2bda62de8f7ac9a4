#pragma once
// Batch creation: moves the operator's videos into a new batch folder under numbered names, plans
// their schedule times, writes job.json with status "pending" and makes the batch visible in the
// incoming folder. Synchronous, like every batch-store operation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/schedule_zone.h"
#include "base/seams.h"
#include "batch_store/folders.h"
#include "batch_store/job.h"
#include "shell/settings.h"

namespace zentrel::batch_store {

// The failure kind of batch creation; its message is shown to the operator.
class QueueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BatchRequest {
  std::string account_name;
  int64_t container_code = 0;
  std::vector<std::filesystem::path> video_paths;  // in publishing order
  // The names the videos are numbered from, when not their files' own (a resend numbers the names
  // the videos had before their first batch); one per path or none.
  std::vector<std::string> names;
  std::string caption;
  std::optional<std::filesystem::path> source_root;  // the folder the videos were scanned from
  std::optional<base::LocalTime> first_schedule_at;  // schedule zone, no offset
  std::optional<std::string> music_name;
  bool skip_music = false;
  bool content_check = true;
  std::string publish_mode = "schedule";  // "now": every video at once
  shell::PostScheduleSettings schedule;   // how the posting times are spaced (off: no times)
  // The account's posting times planned before (account_schedule.h): every new time keeps
  // schedule.interval_minutes.low away from each of them. Empty: the batch is planned alone.
  std::vector<base::LocalTime> taken_times;
};

// Creates the batch and returns its folder (never the link to it). When the name of this second is
// taken (a second submission within the same second), the name of the next free second is used, up to
// a minute ahead. Fails with QueueError ("no videos
// given", "source_root is not a directory: …", "batch dir already exists: …", "source video missing:
// …"; in each case nothing is created and no video is moved) or with a file-system error.
std::filesystem::path create_batch(const Store& store, const BatchRequest& request);

// A batch laid out but not yet filled: its folder exists (linked into incoming when beside its
// source), its record is made but not written, and each video's move is planned (from, to).
struct PlannedBatch {
  std::filesystem::path dir;
  Job job;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;
};

// The first half of create_batch, for callers that write the record before moving the videos
// (resend). Fails as create_batch does, with nothing made.
PlannedBatch plan_batch(const Store& store, const BatchRequest& request);

// The "create_batch: … ready" line.
void log_batch_ready(const Job& job);

// A planned time moved away from a time the account had planned before.
struct ScheduleMove {
  std::size_t index = 0;       // the video's place in the batch, from 0
  base::LocalTime planned;     // where it would have been
  base::LocalTime moved_to;
  base::LocalTime near;        // the earlier planned time it kept away from
};

namespace detail {
// Schedule times for n videos (at least one), or nothing when scheduling is off. The first time,
// when not given, and the steps are drawn from the seams' random source around their clock's now.
// A time closer than interval_minutes.low to one of `taken` moves forward past it (to a multiple of
// five minutes), and the times after it follow; each move is added to `moves` when given.
std::optional<std::vector<base::LocalTime>> _compute_schedule(int64_t n, const shell::PostScheduleSettings& settings,
                                                              std::optional<base::LocalTime> first_at,
                                                              const base::Seams& seams,
                                                              const std::vector<base::LocalTime>& taken = {},
                                                              std::vector<ScheduleMove>* moves = nullptr);
}  // namespace detail

namespace detail {
// Drops the seconds and moves forward to the next minute that is a multiple of five (if needed).
base::LocalTime _round_up_to_5min(base::LocalTime t);
}  // namespace detail

}  // namespace zentrel::batch_store
