#pragma once
// Sending the unpublished videos of a finished batch again: their files move from the batch folder
// (its _failed folder, or its top when the batch stopped before reaching them) into a new batch of
// the same account, caption, music and content check. The old batch
// keeps its record and gains "resent.json", which says where each video went.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/schedule_zone.h"
#include "batch_store/folders.h"
#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "shell/settings.h"

namespace zentrel::batch_store {

// A video of a finished batch that was not published: it failed, or the batch stopped (a sign-in
// page, a risk check, a cancel) before it was tried.
struct UnpublishedVideo {
  std::size_t index = 0;        // position in the record's videos, from 0
  std::string filename;         // its name in the batch
  std::filesystem::path file;   // where it lies now: _failed/<filename>, else <filename>
  bool file_present = false;    // false when the file is in neither place (already resent, removed)
};

// Whether the batch is finished (done, failed or cancelled), so that its videos no longer move.
bool is_finished(JobStatus status);

// Every video of the record marked failed or still pending, in record order, with where its file
// lies.
std::vector<UnpublishedVideo> unpublished_videos(const std::filesystem::path& batch_dir, const Job& job);

// The name a video had before batch creation numbered it: "1729384756_03_blue.mp4" ->
// "1729384756_blue.mp4", "03_clip.mp4" -> "clip.mp4". A name that was not numbered stays as it is.
std::string unnumbered_name(const std::string& filename);

struct ResendOptions {
  std::string publish_mode = "schedule";             // "now": publish at once
  std::optional<base::LocalTime> first_schedule_at;  // the new first time
  shell::PostScheduleSettings schedule;
  std::vector<base::LocalTime> taken_times;  // the account's times planned before (create.h)
  // Called after each step ("folder", "journal", "record", "note", then "move" per file), so that
  // tests can stop a resend between two of them.
  std::function<void(const char* step)> after_step;
};

// A resend under way: the new batch exists with its record and the list of moves, the files have
// yet to move (from the old batch folder into the new one).
struct ResendMoves {
  std::filesystem::path from_batch_dir;
  std::filesystem::path new_batch_dir;
  std::string new_job_id;
  std::string at;  // when it was asked for, schedule zone
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;  // (from, to)
  std::vector<std::string> moved;  // the videos' names in the old batch, one per move
};

struct ResendOutcome {
  std::filesystem::path new_batch_dir;
  std::vector<std::string> moved;  // names (in the old batch) of the videos that went
};

// Sending again, in three steps so that the moves (copies across file systems can be long) may run
// off the event loop:
// 1. begin_resend (synchronous): makes the new batch's folder, its list of moves (MOVES_PENDING_FILE,
//    which keeps it from being claimed), its record (pending, every video listed) and the note in
//    the old batch's resent.json. Nothing has moved yet; a failure here removes what was made.
// 2. move_resent_files (any thread, writes no record): moves the files.
// 3. finish_resend (synchronous): removes the list, the batch can be claimed.
// When the moves fail, undo_resend puts the moved files back and removes the new batch. A stop at any
// instant is finished (record written) or undone (not) by recover_resends at the next start.
ResendMoves begin_resend(const Store& store, const std::filesystem::path& entry, const Job& job,
                         const std::vector<UnpublishedVideo>& videos, const ResendOptions& options);
void move_resent_files(const ResendMoves& resend, const ResendOptions& options = {});
void finish_resend(const ResendMoves& resend);
void undo_resend(const ResendMoves& resend);

// The three steps at once, on the calling thread; the failure goes to the caller (QueueError or a
// file-system error) after the undo. Nothing is ever removed before its new place exists.
ResendOutcome resend_failed(const Store& store, const std::filesystem::path& entry, const Job& job,
                            const std::vector<UnpublishedVideo>& videos, const ResendOptions& options);

// For the start-up sweep: finishes the moves of each batch of either area that a stop left with its
// list of moves and its record, undoes one cut off before its record, and puts the files of staging
// folders ("_failed/.resend_*") that earlier resends left back into _failed. Logs what it did.
void recover_resends(const Store& store, SweepReport& report);

// What "resent.json" of a batch folder holds: one object per moved video
// {"filename", "to_job_id", "to_filename", "at"}; an empty array when there is no such file or
// it cannot be read.
nlohmann::ordered_json read_resent(const std::filesystem::path& batch_dir);

inline constexpr const char* RESENT_FILE = "resent.json";

}  // namespace zentrel::batch_store
