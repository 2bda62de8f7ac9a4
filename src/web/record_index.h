#pragma once
// The batch listing the monitoring endpoints poll, kept between polls: each record's summary is
// remembered with the identity of the job.json it came from (modification time, size, file), so a
// poll reads only records that changed since the last one and forgets entries that went away.
// A batch with failed videos also has its resent.json watched, which says how many of them were
// sent again. Records are replaced by rename, so reading them on a thread of a pool while the loop writes
// them never sees half a file. Screenshots are looked up when a record is read: the worker writes
// a failed attempt's screenshots before it records the failure.
//
// A page's refresh asks for several listings at once, and every open tab polls: callers share
// walks. A caller draws a ticket when it is asked (a request, as it arrives) and takes the listing
// of a walk that began after that (so it sees every change made before), waiting for one if need
// be; at most one walk runs at a time, and it begins a few milliseconds after it is called for, so
// that the listings asked together are served by one walk.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/file_time.h"
#include "batch_store/queue.h"
#include "web/batch_summary.h"

namespace zentrel::web {

class RecordIndex {
 public:
  explicit RecordIndex(batch_store::Store store);

  // A caller's place: refresh(ticket) answers with a walk begun after the ticket was drawn.
  using Ticket = unsigned long long;
  Ticket ticket();

  // Every batch of both areas, as list_all_batches lists them (unreadable records left out, a
  // vanished batch folder as its tombstone record), as of a walk that began after the ticket was
  // drawn (or the call made). Callable from any thread.
  Listing refresh(Ticket ticket);
  Listing refresh() { return refresh(ticket()); }

  // Walks made so far (for tests and benchmarks).
  unsigned long long walks() const;

  // How many entries are remembered.
  std::size_t size() const;

 private:
  using FileIdentity = base::FileIdentity;
  struct Remembered {
    FileIdentity identity;
    // Of the batch's resent.json as last counted (all zero while there is none); nothing until the
    // summary's resent videos are counted.
    std::optional<FileIdentity> resent_identity;
    double record_mtime = 0;
    std::shared_ptr<const BatchSummary> summary;  // null: the record could not be read
    unsigned long long generation = 0;            // the last refresh that listed the entry
  };
  // One walk over both areas; the caller holds walk_mutex_.
  Listing walk();
  // Counts the failed videos of the entry's batch that were sent again, when its resent.json (as the
  // scan found it: zero when there is none) changed.
  static void note_resent(const std::filesystem::path& entry, const FileIdentity& resent_file, Remembered& r);

  batch_store::Store store_;
  mutable std::mutex walk_mutex_;  // guards what a walk keeps: remembered_ and generation_
  std::unordered_map<std::string, Remembered> remembered_;
  unsigned long long generation_ = 0;

  // Who may take which walk's listing: each call draws a ticket; a walk covers every ticket drawn
  // before it began.
  mutable std::mutex calls_mutex_;  // guards what follows
  std::condition_variable walk_ended_;
  Ticket tickets_ = 0;
  bool walking_ = false;
  std::shared_ptr<const Listing> last_;  // the last walk's listing, and the tickets it covers
  Ticket last_covers_ = 0;
};

}  // namespace zentrel::web
