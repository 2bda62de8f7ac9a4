#include "batch_store/create.h"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/fs_move.h"
#include "base/log.h"
#include "base/text.h"
#include "batch_store/logger.h"
#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "shell/locations.h"

namespace zentrel::batch_store {
namespace fs = std::filesystem;

namespace {

// How many following seconds a batch name may borrow when its own second is taken.
constexpr int kNameSecondsToTry = 60;

bool path_taken(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// The name a video gets in the batch folder at the given position (from 1).
std::string batch_file_name(const std::string& name, size_t position, const std::optional<std::string>& product_id) {
  std::string pos = fmt::format("{:02d}", position);
  if (!product_id) return pos + "_" + name;
  fs::path p(name);
  std::string stem = p.stem().string();
  std::string suffix = p.extension().string();
  return *product_id + "_" + pos + stem.substr(product_id->size()) + suffix;
}

// Every source must exist and be named once: a video named twice would be missing at its second turn.
void check_sources(const std::vector<fs::path>& sources) {
  std::set<fs::path> seen;
  for (const auto& src : sources) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(src), ec);
    if (ec) key = fs::absolute(src);
    if (!fs::exists(src, ec) || !seen.insert(key).second) throw QueueError("source video missing: " + src.string());
  }
}

// A batch id names the batch in both areas and in every address of the dashboard, so it must be free
// there as well as beside the source folder (same-named folders in different parents give one id).
bool id_taken(const StoreFolders& folders, const fs::path& parent, const std::string& job_id) {
  for (const fs::path& area : {folders.incoming_dir(), folders.done_dir()}) {
    if (path_taken(area / job_id) || path_taken(area / (job_id + POINTER_FILE_ENDING))) return true;
  }
  return path_taken(parent / job_id);
}

// Makes the batch folder (and, for a folder beside the source, its incoming link) under the first
// free id from this second on. Both are made with calls that fail on an existing name, so two
// creations at once (threads or processes) can never share an id: the loser tries the next second.
fs::path make_batch_place(const StoreFolders& folders, const fs::path& parent, const std::string& prefix,
                          base::LocalTime now, bool linked) {
  const fs::path incoming = folders.incoming_dir();
  fs::create_directories(incoming);
  fs::create_directories(parent);
  fs::path last_tried;
  for (int later = 0; later <= kNameSecondsToTry; ++later) {
    const std::string job_id = prefix + base::format_stamp(now + std::chrono::seconds{later});
    const fs::path batch_dir = parent / job_id;
    last_tried = batch_dir;
    if (id_taken(folders, parent, job_id)) continue;
    if (!fs::create_directory(batch_dir)) continue;  // made by someone else just now
    if (!linked) return batch_dir;
    const fs::path link = incoming / job_id;
    std::error_code ec;
    fs::create_directory_symlink(batch_dir, link, ec);
    if (!ec) {
      logger()->info("create_batch: symlink {} -> {}", base::escape_control(link.string()),
                     base::escape_control(batch_dir.string()));
      return batch_dir;
    }
    std::error_code ignored;
    fs::remove(batch_dir, ignored);
    if (ec == std::errc::file_exists) continue;
    // A pointer file would leave the batch where the queue does not look: refuse before any video moves.
    logger()->error("create_batch: symlink {} failed: {}", base::escape_control(link.string()), ec.message());
    throw QueueError("cannot link the batch into incoming: " + link.string() + ": " + ec.message());
  }
  throw QueueError("batch dir already exists: " + last_tried.string());
}

}  // namespace

base::LocalTime detail::_round_up_to_5min(base::LocalTime t) {
  auto minute = date::floor<std::chrono::minutes>(t);
  auto of_day = minute - date::floor<date::days>(minute);
  auto rem = of_day.count() % 5;
  if (rem != 0) minute += std::chrono::minutes{5 - rem};
  return minute;
}

namespace {

// The time itself when it is at least `gap` from every taken time, else the first multiple of five
// minutes past the taken time it is near (again checked against them all); `near` gets the first
// taken time it met.
base::LocalTime kept_apart(base::LocalTime t, const std::vector<base::LocalTime>& taken, std::chrono::minutes gap,
                           std::optional<base::LocalTime>& near) {
  for (bool moved = true; moved;) {
    moved = false;
    for (const base::LocalTime& x : taken) {
      if (t - x < gap && x - t < gap) {
        if (!near) near = x;
        t = detail::_round_up_to_5min(x + gap);
        moved = true;
      }
    }
  }
  return t;
}

}  // namespace

std::optional<std::vector<base::LocalTime>> detail::_compute_schedule(int64_t n, const shell::PostScheduleSettings& settings,
                                                              std::optional<base::LocalTime> first_at,
                                                              const base::Seams& seams,
                                                              const std::vector<base::LocalTime>& taken,
                                                              std::vector<ScheduleMove>* moves) {
  if (!settings.enabled) return std::nullopt;
  const shell::Range interval = settings.interval_minutes;
  base::LocalTime first;
  if (first_at) {
    first = detail::_round_up_to_5min(*first_at);
  } else {
    const shell::Range offset = settings.first_offset_minutes;
    auto now = date::floor<std::chrono::minutes>(seams.schedule_now());
    first = detail::_round_up_to_5min(now + std::chrono::minutes{seams.uniform_int(offset.low, offset.high)});
  }
  const std::chrono::minutes gap{interval.low};
  std::vector<base::LocalTime> times;
  for (base::LocalTime candidate = first;;) {
    std::optional<base::LocalTime> near;
    const base::LocalTime at = kept_apart(candidate, taken, gap, near);
    if (near && moves) moves->push_back({times.size(), candidate, at, *near});
    times.push_back(at);
    if (static_cast<int64_t>(times.size()) >= n) break;
    auto step = std::chrono::minutes{seams.uniform_int(interval.low, interval.high)};
    candidate = detail::_round_up_to_5min(at + step);
  }
  return times;
}

PlannedBatch plan_batch(const Store& store, const BatchRequest& req) {
  if (req.video_paths.empty()) throw QueueError("no videos given");

  const fs::path incoming = store.folders.incoming_dir();
  const std::string safe_account = sanitize_name(req.account_name);
  const base::LocalTime now = store.seams.schedule_now();

  fs::path parent = incoming;
  std::string prefix = "Publish_" + safe_account + "_";
  if (req.source_root) {
    fs::path root = shell::expand_user(req.source_root->string());
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(root), ec);
    if (ec) resolved = fs::absolute(root);
    if (!fs::is_directory(resolved, ec))
      throw QueueError("source_root is not a directory: " + resolved.string());
    prefix = resolved.filename().string() + "_" + safe_account + "_";
    parent = resolved.parent_path();
  }

  // Every source is checked before anything is made, so a missing video never strands the ones
  // already moved and leaves no empty batch folder behind.
  check_sources(req.video_paths);

  std::optional<std::vector<base::LocalTime>> schedule;
  if (req.publish_mode != "now")
    schedule = detail::_compute_schedule(static_cast<int64_t>(req.video_paths.size()), req.schedule, req.first_schedule_at,
                                         store.seams, req.taken_times);

  // The batch's name, its folder and its incoming link are made before any video moves: a stop half
  // way leaves a batch the start-up sweep sees (and reports), never videos in a folder nothing
  // points at. A batch incoming cannot link to is refused here, before any video moves.
  PlannedBatch plan;
  plan.dir = make_batch_place(store.folders, parent, prefix, now, req.source_root.has_value());
  Job& job = plan.job;
  job.job_id = plan.dir.filename().string();
  job.account_name = req.account_name;
  job.container_code = req.container_code;
  job.music_name = req.music_name;
  job.skip_music = req.skip_music;
  job.content_check = req.content_check;
  for (size_t i = 0; i < req.video_paths.size(); ++i) {
    const fs::path& src = req.video_paths[i];
    std::string name = i < req.names.size() ? req.names[i] : src.filename().string();
    auto product_id = parse_product_id(name);
    std::string new_name = batch_file_name(name, i + 1, product_id);
    plan.moves.emplace_back(src, plan.dir / new_name);
    VideoItem v;
    v.filename = new_name;
    v.caption = req.caption;
    v.product_id = product_id;
    if (schedule) v.scheduled_at = base::format_iso_minutes((*schedule)[i]);
    job.videos.push_back(std::move(v));
  }
  job.created_at = base::format_iso_seconds(store.seams.schedule_now());
  job.status = JobStatus::pending;
  return plan;
}

void log_batch_ready(const Job& job) {
  std::vector<std::string> pids;
  for (const auto& v : job.videos) pids.push_back(v.product_id ? *v.product_id : "null");
  const bool scheduled = !job.videos.empty() && job.videos.front().scheduled_at.has_value();
  logger()->info("create_batch: {} ready — {} videos, schedule={}, pids={}", base::escape_control(job.job_id),
                 job.videos.size(), scheduled ? "yes" : "no(Ahora)", base::escape_control(log::bracketed(pids)));
}

fs::path create_batch(const Store& store, const BatchRequest& req) {
  const PlannedBatch plan = plan_batch(store, req);
  for (const auto& [from, to] : plan.moves) base::move_path(from, to);
  write_job(plan.job, plan.dir);
  log_batch_ready(plan.job);
  return plan.dir;
}

}  // namespace zentrel::batch_store
