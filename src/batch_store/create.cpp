#include "batch_store/create.h"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/fs_move.h"
#include "base/log.h"
#include "batch_store/logger.h"
#include "batch_store/job.h"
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

}  // namespace

base::LocalTime _round_up_to_5min(base::LocalTime t) {
  auto minute = date::floor<std::chrono::minutes>(t);
  auto of_day = minute - date::floor<date::days>(minute);
  auto rem = of_day.count() % 5;
  if (rem != 0) minute += std::chrono::minutes{5 - rem};
  return minute;
}

std::optional<std::vector<base::LocalTime>> _compute_schedule(int64_t n, const shell::PostScheduleSettings& settings,
                                                              std::optional<base::LocalTime> first_at,
                                                              const base::Seams& seams) {
  if (!settings.enabled) return std::nullopt;
  const shell::Range interval = settings.interval_minutes;
  base::LocalTime first;
  if (first_at) {
    first = _round_up_to_5min(*first_at);
  } else {
    const shell::Range offset = settings.first_offset_minutes;
    auto now = date::floor<std::chrono::minutes>(seams.schedule_now());
    first = _round_up_to_5min(now + std::chrono::minutes{seams.uniform_int(offset.low, offset.high)});
  }
  std::vector<base::LocalTime> times{first};
  while (static_cast<int64_t>(times.size()) < n) {
    auto step = std::chrono::minutes{seams.uniform_int(interval.low, interval.high)};
    times.push_back(_round_up_to_5min(times.back() + step));
  }
  return times;
}

fs::path create_batch(const Store& store, const BatchRequest& req) {
  if (req.video_paths.empty()) throw QueueError("no videos given");

  // The incoming folder is needed at the end; one that cannot be made fails here, before any
  // video has moved.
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

  // Two submissions for one account (and one source folder) within a second would get one name; the
  // later takes the next free second, so every name still ends with a time stamp (the relinking of
  // finished batches looks for it) and a quick second submission is never refused.
  std::string job_id = prefix + base::format_stamp(now);
  fs::path batch_dir = parent / job_id;
  for (int later = 1; path_taken(batch_dir) && later <= kNameSecondsToTry; ++later) {
    job_id = prefix + base::format_stamp(now + std::chrono::seconds{later});
    batch_dir = parent / job_id;
  }
  if (path_taken(batch_dir)) throw QueueError("batch dir already exists: " + batch_dir.string());

  // Every source is checked before the first move, so a missing video never strands the ones
  // already moved. A video named twice would be missing at its second turn.
  {
    std::set<fs::path> seen;
    for (const auto& src : req.video_paths) {
      std::error_code ec;
      fs::path key = fs::weakly_canonical(fs::absolute(src), ec);
      if (ec) key = fs::absolute(src);
      if (!fs::exists(src, ec) || !seen.insert(key).second)
        throw QueueError("source video missing: " + src.string());
    }
  }

  std::optional<std::vector<base::LocalTime>> schedule;
  if (req.publish_mode != "now")
    schedule = _compute_schedule(static_cast<int64_t>(req.video_paths.size()), req.schedule, req.first_schedule_at,
                                 store.seams);

  fs::create_directories(batch_dir);
  // The incoming link comes before any video moves: a stop half way leaves a batch the start-up
  // sweep sees (and reports), never videos in a folder nothing points at.
  if (req.source_root) {
    fs::path link = incoming / job_id;
    std::error_code ec;
    fs::create_directory_symlink(batch_dir, link, ec);
    if (!ec) {
      logger()->info("create_batch: symlink {} -> {}", link.string(), batch_dir.string());
    } else {
      logger()->warn("create_batch: symlink failed ({}), using pointer file", ec.message());
      base::write_file_atomic(incoming / (job_id + ".pointer.txt"), batch_dir.string());
    }
  }

  Job job;
  job.job_id = job_id;
  job.account_name = req.account_name;
  job.container_code = req.container_code;
  job.music_name = req.music_name;
  job.skip_music = req.skip_music;
  job.content_check = req.content_check;
  std::vector<std::string> pids;
  for (size_t i = 0; i < req.video_paths.size(); ++i) {
    const fs::path& src = req.video_paths[i];
    std::string name = src.filename().string();
    auto product_id = parse_product_id(name);
    std::string new_name = batch_file_name(name, i + 1, product_id);
    base::move_path(src, batch_dir / new_name);
    VideoItem v;
    v.filename = new_name;
    v.caption = req.caption;
    v.product_id = product_id;
    if (schedule) v.scheduled_at = base::format_iso_minutes((*schedule)[i]);
    job.videos.push_back(std::move(v));
    pids.push_back(product_id ? *product_id : "null");
  }
  job.created_at = base::format_iso_seconds(store.seams.schedule_now());
  job.status = JobStatus::pending;
  write_job(job, batch_dir);

  logger()->info("create_batch: {} ready — {} videos, schedule={}, pids={}", job_id, job.videos.size(),
                 schedule ? "yes" : "no(Ahora)", log::bracketed(pids));
  return batch_dir;
}

}  // namespace zentrel::batch_store
