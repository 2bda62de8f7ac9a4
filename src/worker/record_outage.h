#pragma once
// A record of ours that cannot be written (a batch's job.json, the posting ledger; most often because
// the disk is full) pauses the account instead of failing its videos, and loses nothing. A write
// that failed before a Post click leaves the click unmade and the video goes back to pending; an
// outcome seen after a click is kept in memory as an owed write and written as soon as the disk
// takes it. The account tries its owed writes again with the growing pause of a HubStudio outage
// and the health names the batch, the error and the free space meanwhile.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/interruption.h"
#include "base/seams.h"
#include "worker/health.h"

namespace zentrel::worker {

// One write a batch still owes its records, tried again until it lands.
struct OwedWrite {
  std::string what;             // for the log, e.g. "the outcome of 01_a.mp4"
  std::function<void()> write;  // throws while the record cannot be written
};

// Thrown by batch processing, once its browser is stopped, when one of its records could not be
// written. The owed writes are in the order they must land; the last hands the batch back to the
// queue (or finishes it). `keep_alive` holds what the writes refer to.
class RecordsUnwritable : public std::runtime_error {
 public:
  RecordsUnwritable(const std::exception_ptr& cause, std::string batch, std::filesystem::path entry,
                    std::vector<OwedWrite> owed, std::shared_ptr<const void> keep_alive);

  const std::string& batch() const { return batch_; }
  const std::filesystem::path& entry() const { return entry_; }
  bool disk_full() const { return disk_full_; }
  std::vector<OwedWrite>& owed() { return owed_; }

 private:
  std::string batch_;
  std::filesystem::path entry_;
  bool disk_full_;
  std::vector<OwedWrite> owed_;
  std::shared_ptr<const void> keep_alive_;
};

// True for a failure to write one of our records that a later try may get past: the ledger's
// database, or the file system under a batch folder refusing for want of room or rights, a device
// gone read-only or failing, or too many open files. A batch folder that vanished is not one (it is
// tombstoned), nor a record that cannot be understood, nor any other failure.
bool is_record_write_failure(const std::exception_ptr& e);

// True for a failure of the posting ledger's database (a click's record could not be written).
bool is_ledger_failure(const std::exception_ptr& e);

// True when the failure says the disk had no room.
bool is_disk_full(const std::exception_ptr& e);

// Free space of the file system holding `where`, in MiB; nothing when it cannot be read.
std::optional<std::int64_t> free_megabytes(const std::filesystem::path& where);

// Tries the owed writes in order, at once and then after pauses of 1, 2, 4 ... minutes (at most
// `max_pause_seconds`), until each has landed, noting every failed round in the health. A write
// that fails for a reason other than the disk is logged and dropped. True when all were handled;
// false when the program's stop came first (what was still owed is logged, and the ledger's click
// records keep the next start from posting those videos again).
boost::asio::awaitable<bool> write_owed(RecordsUnwritable& failure, Health& health, base::Seams seams,
                                        double max_pause_seconds, base::Interruption stop);

}  // namespace zentrel::worker
