#pragma once
// Sending the failed videos of a finished batch again: their files move from the batch's _failed
// folder into a new batch of the same account, caption, music and content check. The old batch
// keeps its record and gains "resent.json", which says where each video went.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/schedule_zone.h"
#include "batch_store/folders.h"
#include "batch_store/job.h"
#include "shell/settings.h"

namespace zentrel::batch_store {

// A failed video of a finished batch whose file waits in the batch's _failed folder.
struct FailedVideo {
  std::size_t index = 0;        // position in the record's videos, from 0
  std::string filename;         // its name in the batch
  std::filesystem::path file;   // where it lies now (_failed/<filename>)
  bool file_present = false;    // false when the file has already left _failed
};

// Whether the batch is finished (done, failed or cancelled), so that its videos no longer move.
bool is_finished(JobStatus status);

// Every video of the record marked failed, in record order, with where its file lies.
std::vector<FailedVideo> failed_videos(const std::filesystem::path& batch_dir, const Job& job);

// The name a video had before batch creation numbered it: "1729384756_03_blue.mp4" ->
// "1729384756_blue.mp4", "03_clip.mp4" -> "clip.mp4". A name that was not numbered stays as it is.
std::string unnumbered_name(const std::string& filename);

struct ResendOptions {
  std::string publish_mode = "schedule";             // "now": publish at once
  std::optional<base::LocalTime> first_schedule_at;  // the new first time
  shell::PostScheduleSettings schedule;
};

struct ResendOutcome {
  std::filesystem::path new_batch_dir;
  std::vector<std::string> moved;  // names (in the old batch) of the videos that went
};

// Makes the new batch from the given failed videos (each must be present) of the finished batch
// at `entry`. The files are first gathered under their original names in a staging folder inside
// _failed, then created as a batch like any submission; when creation fails they are put back in
// _failed under their old names and the failure goes to the caller (QueueError or a file-system
// error). Nothing is ever removed before its new place exists.
ResendOutcome resend_failed(const Store& store, const std::filesystem::path& entry, const Job& job,
                            const std::vector<FailedVideo>& videos, const ResendOptions& options);

// What "resent.json" of a batch folder holds: one object per moved video
// {"filename", "to_job_id", "to_filename", "at"}; an empty array when there is no such file or
// it cannot be read.
nlohmann::ordered_json read_resent(const std::filesystem::path& batch_dir);

inline constexpr const char* RESENT_FILE = "resent.json";

}  // namespace zentrel::batch_store
