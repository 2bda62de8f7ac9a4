#pragma once
// The queue of batches on disk: the incoming folder holds batches that wait or run, the done folder
// the finished ones. An entry of an area folder is a real batch folder or a link to one (a broken
// link stands for a batch whose folder vanished). Every operation is synchronous and changes a
// record by reading it whole, changing named fields and writing it whole, so callers on the one
// event loop never interleave two changes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/file_time.h"
#include "batch_store/folders.h"
#include "batch_store/job.h"

namespace zentrel::batch_store {

// Appended to a batch's name for its pointer file: a text file in an area holding the batch
// folder's path, written where the link to it cannot be made.
inline constexpr const char* POINTER_FILE_ENDING = ".pointer.txt";

// A batch folder holding this file is still receiving its videos (a resend moving them in): it is
// listed but not claimed; the start-up sweep finishes or undoes what a stop cut off.
inline constexpr const char* MOVES_PENDING_FILE = ".moves_pending.json";

// The batch entries of an area folder (or of the incoming folder), oldest first by each entry's
// own modification time (a link's own time, not its target's). Broken links count; pointer files,
// folders without job.json, links to files and entries that cannot be examined do not.
std::vector<std::filesystem::path> list_batches(const StoreFolders& folders);
std::vector<std::filesystem::path> list_batches(const std::filesystem::path& area_dir);

struct BatchRow {
  std::string area;  // "incoming" or "done"
  std::filesystem::path entry;
  Job job;  // a tombstone record (not written) for a broken link
};

// Every batch of both areas, newest first; equal times keep incoming rows first. Entries whose
// record cannot be read are left out.
std::vector<BatchRow> list_all_batches(const Store& store);

// One entry of an area folder, as the listing sees it before reading its record.
struct AreaEntry {
  std::string area;  // "incoming" or "done"
  std::filesystem::path entry;
  double own_mtime = 0;  // the entry's own modification time, seconds since the epoch
  bool broken = false;   // a link whose batch folder vanished
  base::FileIdentity record;  // its job.json as the scan found it (a regular file), zero when broken
  base::FileIdentity resent;  // its resent.json likewise, zero when there is none
};

// The entries of both areas in the order of list_all_batches, without reading any record.
std::vector<AreaEntry> list_all_entries(const Store& store);

// Claims the oldest pending incoming batch of the account (or of any account): its status becomes
// "running" and the entry is returned.
std::optional<std::filesystem::path> claim_next_pending_for_account(const Store& store, int64_t container_code);
std::optional<std::filesystem::path> claim_next_pending(const Store& store);

// Container codes with at least one pending incoming batch, ascending, without repeats.
std::vector<int64_t> pending_accounts(const Store& store);

// Sets cancel_requested unless the record is unreadable or already finished; true when set.
bool request_cancel(const std::filesystem::path& entry, const base::Clock& clock);

// Turns a claimed batch back to pending, with any video it left running (none were clicked: the
// ledger settles a clicked one when the batch runs again).
void return_to_pending(const std::filesystem::path& entry, const base::Clock& clock);

// Turns every running incoming batch (and its running videos) back to pending; the entries' names.
std::vector<std::string> reset_stale_running(const Store& store);

// Fields of one video to change; unset members are left alone.
struct VideoUpdate {
  std::optional<VideoStatus> status;
  std::optional<int64_t> attempts;
  std::optional<std::string> error;  // set to this text, with `category` (none given removes an old one)
  std::optional<base::FailureCategory> category;
  bool clear_error = false;  // set error and category to null
  std::optional<std::string> posted_url;
  bool clear_posted_url = false;
  std::optional<std::string> note;  // set to this text
};

// Changes the video at the index (from 0) and returns the record. Read failures (JobNotFound when the
// batch vanished) go to the caller; an index out of range throws std::out_of_range.
Job mark_video(const std::filesystem::path& entry, size_t index, const VideoUpdate& update, const base::Clock& clock);

// Writes the final status (and a non-empty error) and moves the batch into the done folder: a link is
// replaced by a link there (or a pointer file when the link cannot be made) and the batch folder is
// returned; a real folder is moved there and its new place returned. A taken name gets "_HHMMSS"
// (the machine's local clock).
std::filesystem::path finalize_batch(const Store& store, const std::filesystem::path& entry, JobStatus final_status,
                                     const std::optional<std::string>& error = std::nullopt);

// Moves the video file (when still there) into _done/ or _failed/ of the batch folder; a failure also
// writes _failed/<file>.error.txt with the text, even when the video was already gone. A batch folder
// that vanished gives a file-system error "no such file or directory".
void archive_video_success(const std::filesystem::path& entry, const std::string& filename);
void archive_video_failure(const std::filesystem::path& entry, const std::string& filename,
                           const std::string& error);

// The error file's name for a video: its name with ".error.txt" appended. When that would pass the
// file system's 255 bytes, the video's name is cut at a code point to make room for "~", 16 hex
// digits of a hash of the whole name (so two long names never share one file) and the ending.
std::string error_file_name(const std::string& filename);

namespace detail {
// The tombstone record for an entry whose batch folder vanished.
Job _stub_source_missing_job(const std::filesystem::path& entry, const base::Clock& clock);
}  // namespace detail

// Writes a tombstone folder for the entry into the done folder (a taken name gets "_HHMMSS_tomb"),
// removes the entry when it is a link, and returns the tombstone folder.
std::filesystem::path tombstone_source_missing(const Store& store, const std::filesystem::path& entry);

// Links finished batch folders that neither area reaches into the done folder. Searches the given
// folders, or by default ~/Desktop and each folder directly inside it. Returns the names linked;
// never fails.
std::vector<std::string> relink_orphans(const Store& store, const std::optional<std::vector<std::filesystem::path>>& search_dirs = std::nullopt);

// What the start-up sweep did, by entry name.
struct SweepReport {
  std::vector<std::string> finished;        // finished batches still in incoming, moved to done
  std::vector<std::string> relinked;        // unfinished batch folders no area reached, linked into incoming
  std::vector<std::string> without_record;  // incoming entries whose folder has no job.json (left alone)
  std::vector<std::string> resends_finished;  // batches whose cut-off resend moves were completed
  std::vector<std::string> resends_undone;    // resends cut off before their record: removed, files back
  std::vector<std::string> pointers_linked;   // pointer files replaced by the link they stood for
};

// Repairs what a stop in the middle of a batch-store change left, before running batches are reset:
// replaces a pointer file in either area by the link it stands for once that link can be made (so
// the batch is listed and, when unfinished, queued again), finishes moving finished batches still
// in incoming, links pending (or running) batch folders that
// neither area reaches back into incoming (searching like relink_orphans), and logs a warning for a
// batch folder without a record. Deletes nothing; never fails.
SweepReport sweep_areas(const Store& store, const std::optional<std::vector<std::filesystem::path>>& search_dirs = std::nullopt);

}  // namespace zentrel::batch_store
