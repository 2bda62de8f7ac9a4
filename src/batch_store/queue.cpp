/*
 * Keeps batches as entries of two folders, incoming and done, where an entry is a batch folder or
 * a link to one and its state is in the job.json inside. A claim takes the oldest pending entry
 * and writes it as running; the videos are then updated by index, and finalizing writes the last
 * status before the entry moves to done. Listings and claims share one scan, ordered by the
 * entries' own modification times. The start-up sweep reads the same records and links to complete
 * moves that were cut off and to link unfinished batches again.
 */
#include "batch_store/queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/file_time.h"
#include "base/text.h"
#include "base/fs_move.h"
#include "base/log.h"
#include "batch_store/logger.h"
#include "batch_store/resend.h"
#include "base/schedule_zone.h"
#include "shell/locations.h"

namespace zentrel::batch_store {
namespace fs = std::filesystem;

namespace {

// Fills the account name of a stub job, since the real name was in the record that can no longer
// be reached.
constexpr const char* kTombstoneAccount = "(来源丢失)";
constexpr const char* kTombstoneError =
    "批次源文件夹被外部删除或移动（常见原因：iCloud 桌面同步清理、手动删除、文件夹被拖到其他位置）。视频已丢失无法恢复。";

// One batch entry as a single scan found it; later changes on disk show only in the next scan. For
// a link, mtime is the link's own time, not that of the folder behind it.
struct Entry {
  fs::path path;
  struct timespec mtime {};
  bool broken = false;
  base::FileIdentity record;  // the entry's job.json as found (zero when broken)
  base::FileIdentity resent;  // its resent.json as found (zero when there is none)
};

// Strictly older: equal times compare false both ways, as the sorts need. Nanoseconds decide only
// within the same second.
bool older(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Links are followed, so a linked batch folder counts as well as a real one.
bool holds_job_file(const fs::path& dir) {
  struct stat st {};
  return ::stat((dir / "job.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The marker's presence is enough, whatever it holds: while it is there, claim() and
// pending_accounts() pass the batch over.
bool files_arriving(const fs::path& dir) {
  struct stat st {};
  return ::lstat((dir / MOVES_PENDING_FILE).c_str(), &st) == 0;
}

// Anything at all (a broken link included) has this name.
bool name_taken(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Where an entry of this name goes in the area: under its own name, or with "_HHMMSS" added when
// anything already holds that name (the older entry keeps it).
fs::path free_entry(const fs::path& area, const std::string& name, const Store& store) {
  // For example, when "b1" is taken and the local time is 14:05:09, the entry goes to "b1_140509".
  return area / (name_taken(area / name) ? name + "_" + base::machine_local_hhmmss(store.now()) : name);
}

// ~/Desktop and each folder directly inside it: where batch folders are made beside their sources.
std::vector<fs::path> default_search_dirs() {
  std::vector<fs::path> dirs;
  fs::path desktop = shell::home_dir() / "Desktop";
  std::error_code ec;
  if (fs::is_directory(desktop, ec)) {
    dirs.push_back(desktop);
    fs::directory_iterator it(desktop, ec);
    // Errors go into ec, so a folder that cannot be read ends the walk quietly and the folders
    // found so far are kept.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(it->path());
    }
  }
  return dirs;
}

// Calls f(folder, name, record) for each stamped batch folder with a readable record directly in
// one of the folders (links are skipped).
template <class F>
void for_each_batch_folder_in(const std::vector<fs::path>& dirs, const base::Clock& clock, F&& f) {
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    fs::directory_iterator it(dir, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const fs::path p = it->path();
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      const std::string name = p.filename().string();
      // The name is tested first, so a folder without a batch stamp costs no lookup of its record.
      if (!has_batch_stamp(name) || !holds_job_file(p)) continue;
      Job job;
      try {
        // A record that cannot be read drops this one folder; the walk goes on to the next.
        job = read_job(p, clock);
      } catch (const std::exception&) {
        continue;
      }
      f(p, name, job);
    }
  }
}

// The batch entries of an area with their own times, oldest first. Every entry's files are looked
// up from the area's open folder: the listings scan thousands of entries on every poll, and a
// lookup from the root walks the whole path each time.
std::vector<Entry> scan_area(const fs::path& area_dir) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(area_dir.c_str());
  // An area that cannot be opened gives an empty list, the same as an area with no batches.
  if (!dir) return entries;
  // The descriptor belongs to dir: closedir() releases it, so it must not be closed on its own or
  // used after that.
  const int fd = ::dirfd(dir);
  // A file inside an entry, as a path from the area folder (one buffer, reused).
  std::string inside;
  // The returned pointer leads into the shared buffer and holds only until the next call, so each
  // result goes straight into its fstatat().
  const auto file_in = [&inside](std::string_view name, const char* file) {
    inside.assign(name).append("/").append(file);
    return inside.c_str();
  };
  // The entry's record, a regular file (through a link to the batch folder when the entry is one).
  const auto record_of = [fd, &file_in](std::string_view name, base::FileIdentity& record) {
    struct stat st {};
    if (::fstatat(fd, file_in(name, "job.json"), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    record = base::file_identity(st);
    return true;
  };
  while (const struct dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat lst {};
    // The entry itself is looked at, not its target: this gives a link's own time and tells links
    // from folders.
    if (::fstatat(fd, d->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
    Entry e{area_dir / name, base::modification_time(lst), false, {}, {}};
    if (S_ISLNK(lst.st_mode)) {
      struct stat target {};
      if (::fstatat(fd, d->d_name, &target, 0) != 0) {
        // These errors show that the link leads nowhere: the target is missing, a part of its path
        // is no folder, or links form a loop. Another failure, such as a denied permission, says
        // nothing about the target, so the entry is left out of this scan and not reported as
        // broken.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
          e.broken = true;
          entries.push_back(std::move(e));
        }
        continue;
      }
      // A link to a file, or to a folder without job.json, is no batch and is passed over.
      if (!S_ISDIR(target.st_mode) || !record_of(name, e.record)) continue;
    } else if (!S_ISDIR(lst.st_mode) || !record_of(name, e.record)) {
      continue;
    }
    struct stat resent {};
    if (::fstatat(fd, file_in(name, RESENT_FILE), &resent, 0) == 0) e.resent = base::file_identity(resent);
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  // The entries share their folder: their texts order them as their names do.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path.native() < b.path.native(); });
  // A stable sort keeps the name order among entries of the same time, so the queue order does not
  // depend on the order in which readdir() returns them.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return older(a.mtime, b.mtime); });
  return entries;
}

// The readable incoming records, oldest first.
template <class F>
void for_each_readable_incoming(const Store& store, F&& f) {
  // The scan is complete before the first call of f, so f may rewrite records without disturbing
  // the walk or its order.
  for (const auto& e : scan_area(store.folders.incoming_dir())) {
    Job job;
    try {
      job = read_job(e.path, store.clock());
    } catch (const std::exception& err) {
      logger()->debug("skipping {}: {}", e.path.string(), err.what());
      continue;
    }
    // False from f ends the walk; claim() uses this to stop at its first match.
    if (!f(e.path, job)) return;
  }
}

// Takes the oldest pending batch, of one account when a code is given, and marks it running. That
// status on disk keeps the next claim from choosing the batch again, and it is what
// reset_stale_running() looks for later. The path is set only after the record is written, so a
// write that throws hands out no batch.
std::optional<fs::path> claim(const Store& store, std::optional<int64_t> container_code) {
  std::optional<fs::path> claimed;
  for_each_readable_incoming(store, [&](const fs::path& entry, Job& job) {
    if (job.status != JobStatus::pending || files_arriving(entry)) return true;
    if (container_code && job.container_code != *container_code) return true;
    job.status = JobStatus::running;
    write_job(job, entry);
    claimed = entry;
    return false;
  });
  return claimed;
}

void archive_into(const fs::path& entry, const char* subfolder, const std::string& filename) {
  fs::path dir = entry / subfolder;
  std::error_code ec;
  // Only the one level: a vanished batch folder must not be made again by archiving.
  if (!fs::create_directory(dir, ec) && ec) throw fs::filesystem_error("create " + std::string(subfolder), dir, ec);
  fs::path video = entry / filename;
  // symlink_status() does not follow links, so a video that is a broken link is still moved. When
  // nothing has the name, for example on a repeat after the move was made, there is nothing to do
  // and no error.
  if (fs::exists(fs::symlink_status(video, ec))) base::move_path(video, dir / filename);
}

}  // namespace

std::vector<fs::path> list_batches(const StoreFolders& folders) { return list_batches(folders.incoming_dir()); }

// Keeps the scan's order, oldest first, and includes broken links, so a caller that reads the
// records must expect some reads to fail.
std::vector<fs::path> list_batches(const fs::path& area_dir) {
  std::vector<fs::path> out;
  for (auto& e : scan_area(area_dir)) out.push_back(std::move(e.path));
  return out;
}

std::vector<AreaEntry> list_all_entries(const Store& store) {
  // Carries the exact time beside the entry for sorting. The double in AreaEntry is too coarse for
  // that: around 1.7 billion seconds its steps are about 0.24 microseconds, so close times could
  // become equal.
  struct Row {
    AreaEntry entry;
    struct timespec mtime;
  };
  std::vector<Entry> incoming = scan_area(store.folders.incoming_dir());
  std::vector<Entry> done = scan_area(store.folders.done_dir());
  std::vector<Row> rows;
  rows.reserve(incoming.size() + done.size());
  const auto add = [&rows](const char* area, std::vector<Entry>& entries) {
    for (auto& e : entries) {
      const double seconds = static_cast<double>(e.mtime.tv_sec) + static_cast<double>(e.mtime.tv_nsec) / 1e9;
      rows.push_back({AreaEntry{area, std::move(e.path), seconds, e.broken, e.record, e.resent}, e.mtime});
    }
  };
  add("incoming", incoming);
  add("done", done);
  // The swapped arguments put the newest first, the reverse of the queue order. Entries of equal
  // time keep the order they were added in, incoming before done.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return older(b.mtime, a.mtime); });
  std::vector<AreaEntry> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.entry));
  return out;
}

// Broken links appear as source-missing jobs so that the loss stays visible, while entries whose
// record cannot be read are left out.
std::vector<BatchRow> list_all_batches(const Store& store) {
  std::vector<BatchRow> out;
  for (auto& e : list_all_entries(store)) {
    Job job;
    if (e.broken) {
      // This stub exists only in the returned list; tombstone_source_missing() is what writes one
      // to disk.
      job = detail::_stub_source_missing_job(e.entry, store.clock());
    } else {
      try {
        job = read_job(e.entry, store.clock());
      } catch (const std::exception& err) {
        logger()->debug("skipping {}: {}", e.entry.string(), err.what());
        continue;
      }
    }
    out.push_back(BatchRow{std::move(e.area), std::move(e.entry), std::move(job)});
  }
  return out;
}

std::optional<fs::path> claim_next_pending_for_account(const Store& store, int64_t container_code) {
  return claim(store, container_code);
}

std::optional<fs::path> claim_next_pending(const Store& store) { return claim(store, std::nullopt); }

// Uses the same tests as claim(), so an account is named only when it had a batch to claim at the
// time of the scan. The set gives each code once, in ascending order.
std::vector<int64_t> pending_accounts(const Store& store) {
  std::set<int64_t> codes;
  for_each_readable_incoming(store, [&](const fs::path& entry, const Job& job) {
    if (job.status == JobStatus::pending && !files_arriving(entry)) codes.insert(job.container_code);
    return true;
  });
  return {codes.begin(), codes.end()};
}

// Only sets a flag in the record: the status stays as it is, and whoever runs the batch has to
// look for the flag. An unreadable record or a batch that is already done, failed or cancelled
// gives false; asking again before the batch ends gives true again.
bool request_cancel(const fs::path& entry, const base::Clock& clock) {
  Job job;
  try {
    job = read_job(entry, clock);
  } catch (const std::exception& e) {
    logger()->debug("request_cancel: {} unreadable: {}", entry.string(), e.what());
    return false;
  }
  if (job.status == JobStatus::done || job.status == JobStatus::failed || job.status == JobStatus::cancelled)
    return false;
  job.cancel_requested = true;
  write_job(job, entry);
  return true;
}

// Takes a running record in the incoming area as left over from a stopped run, so it must be
// called before work starts: during work it would offer the active batch for claiming again.
std::vector<std::string> reset_stale_running(const Store& store) {
  std::vector<std::string> names;
  for_each_readable_incoming(store, [&](const fs::path& entry, Job& job) {
    if (job.status != JobStatus::running) return true;
    job.status = JobStatus::pending;
    // Only videos caught while running go back; those that had reached another state keep it, so
    // finished work is not repeated.
    for (auto& v : job.videos)
      if (v.status == VideoStatus::running) v.status = VideoStatus::pending;
    // One record that cannot be written must not keep the others (and the worker) from starting.
    try {
      write_job(job, entry);
    } catch (const std::exception& err) {
      logger()->error("could not reset {}: {}", entry.filename().string(), err.what());
      return true;
    }
    // Reached only after a successful write, so the result names the batches that were really
    // reset.
    names.push_back(entry.filename().string());
    return true;
  });
  return names;
}

// The reset of reset_stale_running() for a single batch, except that a record that cannot be read
// or written throws to the caller.
void return_to_pending(const fs::path& entry, const base::Clock& clock) {
  Job job = read_job(entry, clock);
  job.status = JobStatus::pending;
  for (auto& v : job.videos)
    if (v.status == VideoStatus::running) v.status = VideoStatus::pending;
  write_job(job, entry);
}

// Changes one video in a freshly read record and returns the job as written. Fields not set in the
// update leave the video's values alone. The clear flags are applied after the values they clear,
// so a clear wins when both are given.
Job mark_video(const fs::path& entry, size_t index, const VideoUpdate& update, const base::Clock& clock) {
  Job job = read_job(entry, clock);
  if (index >= job.videos.size())
    throw std::out_of_range("mark_video: no video at index " + std::to_string(index) + " in " + entry.string());
  VideoItem& v = job.videos[index];
  if (update.status) v.status = *update.status;
  if (update.attempts) v.attempts = *update.attempts;
  // A category never outlives the text it was decided for.
  if (update.error) {
    v.error = update.error;
    // Copied even when it is empty: a new error without a category drops the old category. A
    // category given without an error is ignored.
    v.category = update.category;
  }
  if (update.clear_error) {
    v.error.reset();
    v.category.reset();
  }
  if (update.posted_url) v.posted_url = update.posted_url;
  if (update.clear_posted_url) v.posted_url.reset();
  if (update.note) v.note = update.note;
  write_job(job, entry);
  return job;
}

// Writes the final status before moving the entry, so a stop in between leaves a finished record
// in the incoming area, which sweep_areas() recognises and moves. Returns where the batch folder
// is afterwards: the real folder when the entry was a link, else its new place in the done area.
fs::path finalize_batch(const Store& store, const fs::path& entry, JobStatus final_status,
                        const std::optional<std::string>& error) {
  Job job = read_job(entry, store.clock());
  job.status = final_status;
  // An absent or empty text leaves an error already in the record as it is.
  if (error && !error->empty()) job.error = *error;
  write_job(job, entry);

  const fs::path done = store.folders.done_dir();
  const std::string name = entry.filename().string();
  if (fs::is_symlink(entry)) {
    // Resolved while the incoming link still exists, so the done link leads to the folder itself
    // and not through the link that is removed below.
    fs::path batch_dir = fs::canonical(entry);
    // The done link comes first: a stop between the two steps leaves the batch reachable twice
    // (the start-up sweep finishes the move), never from nowhere.
    std::error_code ec;
    fs::path link = free_entry(done, name, store);
    fs::create_directory_symlink(batch_dir, link, ec);
    if (ec) {
      logger()->warn("finalize_batch: symlink {} failed ({}), using pointer file", link.string(), ec.message());
      // The folder's path is kept as text until link_pointer_files() can make a link of it. It is
      // written before the incoming link goes, so the batch stays reachable.
      base::write_file_atomic(done / (name + POINTER_FILE_ENDING), batch_dir.string());
    }
    fs::remove(entry, ec);
    // A link that stays behind is only logged: the next sweep removes it when the done area
    // already links to the same folder.
    if (ec) logger()->warn("finalize_batch: unlink {} failed: {}", entry.string(), ec.message());
    return batch_dir;
  }
  fs::path target = free_entry(done, name, store);
  base::move_path(entry, target);
  return target;
}

void archive_video_success(const fs::path& entry, const std::string& filename) {
  archive_into(entry, "_done", filename);
}

// Keeps the name of the error text within the 255 bytes of name_max. The ending takes 10 bytes, so
// a video name of up to 245 bytes is used whole. A longer one is cut to at most 228 bytes and
// followed by "~" and 16 hex digits: 228 + 17 + 10 = 255.
std::string error_file_name(const std::string& filename) {
  constexpr std::string_view ending = ".error.txt";
  constexpr std::size_t name_max = 255;
  if (filename.size() + ending.size() <= name_max) return filename + std::string(ending);
  // FNV-1a: stable on every platform, unlike std::hash.
  uint64_t hash = 14695981039346656037ull;
  // The whole name is hashed, so long names that differ only after the cut still get their own
  // tags, barring a hash collision. Reading the bytes as unsigned keeps those above 127 from being
  // sign-extended.
  for (unsigned char c : filename) hash = (hash ^ c) * 1099511628211ull;
  const std::string tag = fmt::format("~{:016x}", hash);
  const std::size_t room = name_max - ending.size() - tag.size();
  std::string head;
  bool full = false;
  base::for_each_code_point(filename, [&](int32_t, std::string_view bytes) {
    // Once one code point does not fit, full stays set, so a shorter one further on cannot slip in
    // behind the gap. Characters are never split: with 227 bytes used, a three-byte character is
    // left out and the head ends at 227.
    full = full || head.size() + bytes.size() > room;
    if (!full) head.append(bytes);
  });
  return head + tag + std::string(ending);
}

// The move comes first because it makes the _failed folder that the error text is written into.
// The text is written even when the video itself is no longer there.
void archive_video_failure(const fs::path& entry, const std::string& filename, const std::string& error) {
  archive_into(entry, "_failed", filename);
  base::write_file_atomic(entry / "_failed" / error_file_name(filename), error);
}

// Builds the job without writing it. The id comes from the entry's name because the record is out
// of reach, and created_at is the time of this call, not the time the batch was made.
Job detail::_stub_source_missing_job(const fs::path& entry, const base::Clock& clock) {
  Job job;
  job.job_id = entry.filename().string();
  job.account_name = kTombstoneAccount;
  job.container_code = 0;
  job.status = JobStatus::source_missing;
  job.error = kTombstoneError;
  job.created_at = base::format_iso_seconds(base::to_schedule_local(clock.now()));
  return job;
}

// Puts a real folder with a stub record into the done area for a batch whose source is gone. The
// record is written before the dead link is removed, so a stop in between leaves the batch listed
// twice and not lost.
fs::path tombstone_source_missing(const Store& store, const fs::path& entry) {
  const fs::path done = store.folders.done_dir();
  const std::string name = entry.filename().string();
  fs::path tomb = done / name;
  // For example, when "b1" is taken at 14:05:09 the tombstone becomes "b1_140509_tomb".
  if (name_taken(tomb)) tomb = done / (name + "_" + base::machine_local_hhmmss(store.now()) + "_tomb");
  fs::create_directories(tomb);
  write_job(detail::_stub_source_missing_job(entry, store.clock()), tomb);
  // Only a link is removed; a real folder at this path stays where it is.
  if (fs::is_symlink(entry)) {
    std::error_code ec;
    fs::remove(entry, ec);
    if (ec) logger()->warn("tombstone_source_missing: unlink {} failed: {}", entry.string(), ec.message());
  }
  return tomb;
}

// Gives finished batches that neither area holds by name a link in the done area again, and
// returns the names linked. Done and failed batches are handled here; pending and running ones are
// relinked by sweep_areas().
std::vector<std::string> relink_orphans(const Store& store, const std::optional<std::vector<fs::path>>& search_dirs) {
  std::vector<std::string> linked;
  fs::path done, incoming;
  try {
    done = store.folders.done_dir();
    incoming = store.folders.incoming_dir();
  } catch (const std::exception& e) {
    logger()->warn("relink_orphans: areas unavailable: {}", e.what());
    return linked;
  }
  // Given search_dirs replace the default places altogether, so an empty list searches nowhere.
  for_each_batch_folder_in(search_dirs ? *search_dirs : default_search_dirs(), store.clock(),
                           [&](const fs::path& p, const std::string& name, const Job& job) {
                             if (job.status != JobStatus::done && job.status != JobStatus::failed) return;
                             // The name alone decides: anything that holds it in either area, even
                             // a broken link, keeps the folder from being linked.
                             if (name_taken(done / name) || name_taken(incoming / name)) return;
                             std::error_code link_ec;
                             fs::create_directory_symlink(p, done / name, link_ec);
                             if (!link_ec) linked.push_back(name);
                           });
  return linked;
}

namespace {

// A batch an area holds only as a pointer file (its link could not be made, say on a full disk) is
// neither listed nor claimed: the link is made now when it can be, and the pointer file goes. A
// pointer to no batch folder is left for the operator to look at.
void link_pointer_files(const Store& store, const fs::path& area, SweepReport& report) {
  // The pointer files are collected before any is handled, because the loop below adds and removes
  // entries in this same folder, and a directory walk may or may not show such changes.
  std::vector<fs::path> pointers;
  std::error_code ec;
  fs::directory_iterator it(area, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(POINTER_FILE_ENDING)) pointers.push_back(it->path());
  for (const fs::path& pointer : pointers) {
    const std::string file = pointer.filename().string();
    const std::string name = file.substr(0, file.size() - std::string_view(POINTER_FILE_ENDING).size());
    fs::path batch_dir;
    try {
      batch_dir = fs::path(base::trim(base::read_file(pointer)));
    } catch (const std::exception& e) {
      // The file's name and text come from disk and may hold control characters, which are escaped
      // to keep the log lines readable.
      logger()->warn("sweep: pointer file {} unreadable: {}", base::escape_control(file),
                     base::escape_control(e.what()));
      continue;
    }
    // A relative path would depend on the directory the process was started in, so only an
    // absolute one is followed.
    if (!batch_dir.is_absolute() || !holds_job_file(batch_dir)) {
      logger()->warn("sweep: pointer file {} reaches no batch folder ({})", base::escape_control(file),
                     base::escape_control(batch_dir.string()));
      continue;
    }
    const fs::path link = free_entry(area, name, store);
    std::error_code lec;
    fs::create_directory_symlink(batch_dir, link, lec);
    if (lec) {
      logger()->warn("sweep: pointer file {} kept, its link cannot be made yet: {}", base::escape_control(file),
                     lec.message());
      continue;
    }
    // Removed only once the link exists, so there is no moment at which the area has neither.
    fs::remove(pointer, lec);
    logger()->info("sweep: linked batch {} in place of its pointer file",
                   base::escape_control(link.filename().string()));
    report.pointers_linked.push_back(link.filename().string());
  }
}

}  // namespace

// The order of the steps matters. Pointer files become links before the reached folders are
// collected, and finished entries are moved before the search for unfinished ones, which skips
// folders already reached. Trouble with a single record or link is logged, and the sweep goes on
// with the next.
SweepReport sweep_areas(const Store& store, const std::optional<std::vector<fs::path>>& search_dirs) {
  SweepReport report;
  fs::path done, incoming;
  try {
    done = store.folders.done_dir();
    incoming = store.folders.incoming_dir();
  } catch (const std::exception& e) {
    logger()->warn("sweep: areas unavailable: {}", e.what());
    return report;
  }
  try {
    // A failure here is logged and does not keep the other repairs from running.
    recover_resends(store, report);
  } catch (const std::exception& e) {
    logger()->error("sweep: recovering cut-off resends failed: {}", base::escape_control(e.what()));
  }
  for (const fs::path& area : {incoming, done}) link_pointer_files(store, area, report);
  // Every batch folder either area reaches, by its real place.
  std::set<fs::path> reached, reached_from_done;
  for (const fs::path& area : {incoming, done}) {
    std::error_code ec;
    fs::directory_iterator it(area, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code cec;
      const fs::path real = fs::canonical(it->path(), cec);
      if (!cec) reached.insert(real);
      // Folders that done holds only through a pointer file are not added here, just to reached.
      // An incoming link to such a batch therefore goes through finalize_batch() below, which
      // tries to make the done link, and is not simply deleted.
      if (!cec && area == done) reached_from_done.insert(real);
      if (it->path().extension() == ".txt") {
        try {
          // weakly_canonical() accepts a path whose last parts do not exist, so a pointer to a
          // vanished folder does not throw for that reason.
          reached.insert(fs::weakly_canonical(fs::path(base::trim(base::read_file(it->path())))));
        } catch (const std::exception&) {
          // an unreadable pointer file reaches nothing
        }
      }
    }
  }

  std::error_code ec;
  fs::directory_iterator it(incoming, ec);
  // The paths are copied out first because the loop below moves and removes entries of this
  // folder.
  std::vector<fs::path> entries;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const fs::path& entry : entries) {
    std::error_code sec;
    if (!fs::is_directory(entry, sec)) continue;  // pointer files, broken links: handled where they are read
    if (!holds_job_file(entry)) {
      // Creation stopped before its first move leaves an empty folder: nothing to keep or report.
      std::error_code eec;
      if (fs::is_empty(entry, eec) && !eec) {
        const fs::path real = fs::canonical(entry, eec);
        // For a link, the folder behind it goes first and the link after it. remove() deletes a
        // folder only while it is empty, so a file arriving after the check makes it fail, and the
        // entry is reported below instead.
        if (!eec && fs::remove(real, eec) && fs::is_symlink(entry, eec)) fs::remove(entry, eec);
        if (!eec) {
          logger()->info("sweep: removed the empty batch folder {}", base::escape_control(entry.filename().string()));
          continue;
        }
      }
      logger()->warn("batch folder without a record: {} (its videos are left where they are)",
                     fs::canonical(entry, sec).string());
      report.without_record.push_back(entry.filename().string());
      continue;
    }
    Job job;
    try {
      job = read_job(entry, store.clock());
    } catch (const std::exception& e) {
      logger()->warn("sweep: skipping {}: {}", entry.string(), e.what());
      continue;
    }
    // A final status in the incoming area means the record was written but the move to done was
    // not completed.
    if (job.status == JobStatus::done || job.status == JobStatus::failed || job.status == JobStatus::cancelled) {
      try {
        if (fs::is_symlink(entry) && reached_from_done.count(fs::canonical(entry))) {
          fs::remove(entry);  // the done link was made; only the incoming one was left
        } else {
          // The record's own status is passed back, so completing the move does not change the
          // batch's outcome.
          finalize_batch(store, entry, job.status);
        }
        report.finished.push_back(entry.filename().string());
        logger()->info("sweep: moved finished batch {} into the done folder", entry.filename().string());
      } catch (const std::exception& e) {
        logger()->warn("sweep: finishing {} failed: {}", entry.string(), e.what());
      }
    }
  }

  for_each_batch_folder_in(search_dirs ? *search_dirs : default_search_dirs(), store.clock(),
                           [&](const fs::path& p, const std::string& name, const Job& job) {
                             std::error_code cec;
                             // Folders are compared by their real place, so a batch linked under
                             // another name, such as one with a time added, is not linked a second
                             // time.
                             if (reached.count(fs::canonical(p, cec))) return;
                             if (job.status != JobStatus::pending && job.status != JobStatus::running) return;
                             if (name_taken(incoming / name)) return;
                             std::error_code lec;
                             // The record keeps its status. A batch relinked as running is not
                             // claimable until reset_stale_running() has set it to pending, so
                             // that call has to come after this sweep.
                             fs::create_directory_symlink(p, incoming / name, lec);
                             if (lec) {
                               logger()->warn("sweep: relinking {} failed: {}", p.string(), lec.message());
                               return;
                             }
                             logger()->warn("sweep: relinked unfinished batch {} into the incoming folder", name);
                             report.relinked.push_back(name);
                           });
  return report;
}

}  // namespace zentrel::batch_store
