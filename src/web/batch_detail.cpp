/*
 * Assembles the JSON of one batch from its entry on disk. batch_detail resolves the entry, reads
 * its job record or takes a stub for a dangling link, then joins each video with its resend entry,
 * its error category and the images video_screenshots finds. The flags and the resend count at the
 * end follow from the job's status and from what the broken check found at the start.
 */
#include "web/batch_detail.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "batch_store/resend.h"
#include "uploader/diagnostics_names.h"
#include "web/error_categories.h"

namespace zentrel::web {
namespace fs = std::filesystem;
namespace bs = batch_store;
namespace diagnostics = uploader::diagnostics;

namespace {

bool is_image_name(const std::string& name) {
  // The extension is compared in lower case, so "03_post.JPG" counts as an image too.
  if (name.empty() || name[0] == '.') return false;
  const std::string ext = base::lower_ascii(fs::path(name).extension().string());
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json video_screenshots(const fs::path& batch_entry, const std::string& area, const std::string& job_id,
                       std::size_t video_idx, const std::string& video_filename) {
  const std::string folder_name = diagnostics::video_folder_name(video_idx, video_filename);
  const fs::path folder = batch_entry / diagnostics::SHOTS_DIR / folder_name;
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder sets ec and the loop never runs, so a video without diagnostics gets an empty
  // array. An error halfway keeps the names found so far. The type check has its own error code,
  // so one unreadable entry does not end the listing.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (is_image_name(name) && it->is_regular_file(type_ec)) names.push_back(name);
  }
  // Directory iteration has no defined order, so the names are sorted to make the answer the same
  // each time.
  std::sort(names.begin(), names.end());
  Json out = Json::array();
  for (const auto& name : names) {
    // The label is the name without its extension: "02_caption.png" is shown as "02_caption".
    out.push_back({{"label", fs::path(name).stem().string()},
                   {"file", name},
                   {"url", shot_url(area, job_id, folder_name, name)}});
  }
  return out;
}

Json batch_detail(const bs::Store& store, const std::string& area, const std::string& job_id) {
  const fs::path entry = detail::_resolve_batch(store.folders, area, job_id);
  std::error_code ec;
  // is_symlink looks at the link itself and exists at its target, so both tests together mean a
  // link whose target is gone. Every later step that would read inside the entry checks this flag
  // first.
  const bool broken = fs::is_symlink(entry, ec) && !fs::exists(entry, ec);
  const bs::Job job = broken ? bs::detail::_stub_source_missing_job(entry, store.clock()) : bs::read_job(entry, store.clock());

  // Where each video that was sent again went, by its name in this batch (the latest resend wins).
  Json resent = broken ? Json::array() : bs::read_resent(entry);
  std::map<std::string, Json> went;
  // Entries without a text filename are passed over here but still go out unchanged in "resent"
  // below.
  for (const auto& r : resent)
    if (r.is_object() && r.contains("filename") && r["filename"].is_string()) went[r["filename"].get<std::string>()] = r;

  const bool finished = bs::is_finished(job.status);
  Json videos = Json::array();
  int resendable = 0;
  for (std::size_t i = 0; i < job.videos.size(); ++i) {
    const bs::VideoItem& v = job.videos[i];
    const std::string category = video_error_category(v);
    // Stays null for a video that was not sent again; a key absent from the resend entry also
    // becomes null.
    Json resent_to = nullptr;
    if (auto it = went.find(v.filename); it != went.end())
      resent_to = {{"job_id", it->second.value("to_job_id", Json(nullptr))},
                   {"filename", it->second.value("to_filename", Json(nullptr))},
                   {"at", it->second.value("at", Json(nullptr))}};
    bool in_failed = false;
    if (v.status == bs::VideoStatus::failed && !broken) {
      in_failed = fs::is_regular_file(entry / "_failed" / v.filename, ec);
    }
    // index is the zero-based position in the record, the same number video_screenshots uses to
    // find the folder, so the videos must not be reordered or filtered before this loop.
    videos.push_back({{"index", i},
                      {"filename", v.filename},
                      {"product_id", or_null(v.product_id)},
                      {"status", std::string(bs::to_string(v.status))},
                      {"attempts", v.attempts},
                      {"scheduled_at", or_null(v.scheduled_at)},
                      {"posted_url", or_null(v.posted_url)},
                      {"error", or_null(v.error)},
                      {"error_category", category},
                      {"screenshots", broken ? Json::array() : video_screenshots(entry, area, job_id, i, v.filename)},
                      {"file_in_failed", in_failed},
                      {"resent_to", resent_to}});
  }

  // Failed videos and those a stopped batch never tried, wherever their file lies in the batch.
  if (finished && !broken)
    for (const auto& u : bs::unpublished_videos(entry, job)) resendable += u.file_present ? 1 : 0;

  // caption and first_scheduled_at are taken from the first video alone, and are null for a batch
  // without videos. product_ids skips videos without one and keeps repeats: P1, none, P1 gives
  // [P1, P1].
  Json settings = {{"caption", job.videos.empty() ? Json(nullptr) : Json(job.videos.front().caption)},
                   {"music_name", or_null(job.music_name)},
                   {"skip_music", job.skip_music},
                   {"content_check", job.content_check},
                   {"first_scheduled_at", job.videos.empty() ? Json(nullptr) : or_null(job.videos.front().scheduled_at)},
                   {"product_ids", Json::array()}};
  for (const auto& v : job.videos)
    if (v.product_id) settings["product_ids"].push_back(*v.product_id);

  // A cancel can be requested once: as soon as cancel_requested is set, the batch stops being
  // cancellable even though it has not finished yet.
  const bool cancellable = !finished && job.status != bs::JobStatus::source_missing && !job.cancel_requested;
  Json out = Json::object();
  out["area"] = area;
  out["job_id"] = job.job_id;
  out["account_name"] = job.account_name;
  out["container_code"] = job.container_code;
  out["status"] = std::string(bs::to_string(job.status));
  out["created_at"] = job.created_at;
  out["cancel_requested"] = job.cancel_requested;
  out["error"] = or_null(job.error);
  out["settings"] = std::move(settings);
  out["videos"] = std::move(videos);
  out["cancellable"] = cancellable;
  out["resendable"] = resendable;
  // Moved last, after went took its own copies of the entries the videos needed.
  out["resent"] = std::move(resent);
  out["path"] = entry.string();
  return out;
}

}  // namespace zentrel::web
