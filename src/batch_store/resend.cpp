#include "batch_store/resend.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/fs_move.h"
#include "batch_store/create.h"
#include "batch_store/logger.h"

namespace zentrel::batch_store {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Skips a run of digits from `pos`; npos when there is none.
std::size_t after_digits(const std::string& s, std::size_t pos) {
  std::size_t end = pos;
  while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  return end == pos ? std::string::npos : end;
}

// Puts staged files back under their old names; a file that cannot be put back is logged with
// where it lies, so that nothing is lost from sight.
void put_back(const std::vector<std::pair<fs::path, fs::path>>& staged) {
  for (const auto& [original, staged_at] : staged) {
    std::error_code ec;
    if (!fs::exists(staged_at, ec)) continue;
    try {
      base::move_path(staged_at, original);
    } catch (const std::exception& e) {
      logger()->error("resend: could not put {} back to {} ({}); it stays at {}", staged_at.filename().string(),
                      original.string(), e.what(), staged_at.string());
    }
  }
}

}  // namespace

bool is_finished(JobStatus status) {
  return status == JobStatus::done || status == JobStatus::failed || status == JobStatus::cancelled;
}

std::vector<FailedVideo> failed_videos(const fs::path& batch_dir, const Job& job) {
  std::vector<FailedVideo> out;
  for (std::size_t i = 0; i < job.videos.size(); ++i) {
    const VideoItem& v = job.videos[i];
    if (v.status != VideoStatus::failed) continue;
    FailedVideo f;
    f.index = i;
    f.filename = v.filename;
    f.file = batch_dir / "_failed" / v.filename;
    std::error_code ec;
    f.file_present = fs::is_regular_file(f.file, ec);
    out.push_back(std::move(f));
  }
  return out;
}

std::string unnumbered_name(const std::string& filename) {
  if (auto pid = parse_product_id(filename)) {
    const std::size_t digits_at = pid->size() + 1;  // after "<pid>_"
    const std::size_t end = after_digits(filename, digits_at);
    if (end == std::string::npos) return filename;
    return *pid + filename.substr(end);
  }
  const std::size_t end = after_digits(filename, 0);
  if (end == std::string::npos || end >= filename.size() || filename[end] != '_' || end + 1 >= filename.size())
    return filename;
  return filename.substr(end + 1);
}

ResendOutcome resend_failed(const Store& store, const fs::path& entry, const Job& job,
                            const std::vector<FailedVideo>& videos, const ResendOptions& options) {
  if (videos.empty()) throw QueueError("no videos given");
  const fs::path batch_dir = fs::canonical(entry);
  const fs::path staging = batch_dir / "_failed" / (".resend_" + base::format_stamp(store.seams.schedule_now()));
  if (fs::exists(staging)) throw QueueError("batch dir already exists: " + staging.string());
  fs::create_directories(staging);

  std::vector<std::pair<fs::path, fs::path>> staged;  // (place in _failed, place in staging)
  BatchRequest request;
  try {
    std::set<std::string> names;
    for (const auto& v : videos) {
      std::string name = unnumbered_name(v.filename);
      if (!names.insert(name).second) name = v.filename;  // two videos of one original name
      names.insert(name);
      const fs::path to = staging / name;
      base::move_path(v.file, to);
      staged.emplace_back(v.file, to);
      request.video_paths.push_back(to);
    }
  } catch (...) {
    put_back(staged);
    std::error_code ec;
    fs::remove(staging, ec);
    throw;
  }

  request.account_name = job.account_name;
  request.container_code = job.container_code;
  request.caption = job.videos.empty() ? std::string() : job.videos.front().caption;
  request.music_name = job.music_name;
  request.skip_music = job.skip_music;
  request.content_check = job.content_check;
  request.publish_mode = options.publish_mode;
  request.first_schedule_at = options.first_schedule_at;
  request.schedule = options.schedule;

  fs::path new_dir;
  try {
    new_dir = create_batch(store, request);
  } catch (...) {
    put_back(staged);
    std::error_code ec;
    fs::remove(staging, ec);
    throw;
  }
  std::error_code ec;
  fs::remove(staging, ec);

  // Where each video went, beside what earlier resends of this batch noted.
  const Job created = read_job(new_dir, store.clock());
  Json resent = read_resent(batch_dir);
  ResendOutcome outcome{new_dir, {}};
  const std::string at = base::format_iso_seconds(store.seams.schedule_now());
  for (std::size_t i = 0; i < videos.size(); ++i) {
    Json row = Json::object();
    row["filename"] = videos[i].filename;
    row["to_job_id"] = created.job_id;
    row["to_filename"] = i < created.videos.size() ? Json(created.videos[i].filename) : Json(nullptr);
    row["at"] = at;
    resent.push_back(std::move(row));
    outcome.moved.push_back(videos[i].filename);
  }
  try {
    base::write_file_atomic(batch_dir / RESENT_FILE, resent.dump(2, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception& e) {
    // The new batch exists and holds the files; only the note in the old batch is missing.
    logger()->error("resend: could not note in {} where its videos went: {}", batch_dir.string(), e.what());
  }
  logger()->info("resend: {} video(s) of {} now in {}", videos.size(), job.job_id, created.job_id);
  return outcome;
}

Json read_resent(const fs::path& batch_dir) {
  std::ifstream in(batch_dir / RESENT_FILE, std::ios::binary);
  if (!in) return Json::array();
  std::stringstream text;
  text << in.rdbuf();
  try {
    Json j = Json::parse(text.str());
    if (j.is_array()) return j;
  } catch (const std::exception& e) {
    logger()->warn("resend: unreadable {} in {}: {}", RESENT_FILE, batch_dir.string(), e.what());
  }
  return Json::array();
}

}  // namespace zentrel::batch_store
