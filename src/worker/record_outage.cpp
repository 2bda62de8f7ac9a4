/*
 * Sorts failures into those a later write may get past and those it may not, and works off the
 * writes a batch still owes. The list inside the exception is the shared state: each round removes
 * what it has dealt with from the front, and the failure that stopped the round goes to the health
 * before the account pauses. The predicates rethrow the captured exception to look at its type.
 */
#include "worker/record_outage.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "batch_store/database.h"
#include "worker/failure_info.h"
#include "worker/hub_outage.h"

namespace zentrel::worker {

namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;

namespace {

const log::UnitLogger logger{"worker.batch"};

// Error numbers can be compared with errno constants only in these two categories; the same value
// in another category means something else.
bool from_the_system(const std::error_code& code) {
  return code.category() == std::generic_category() || code.category() == std::system_category();
}

bool is_full_device(const std::error_code& code) {
  // A used-up quota counts as a full disk too.
  return from_the_system(code) && (code.value() == ENOSPC || code.value() == EDQUOT);
}

// A refusal the operator can mend (room, rights, a device remounted, too many open files), after
// which the same write lands. Anything else (a folder in a file's place, a name too long) would
// fail again, however long the account waited.
bool is_mendable(const std::error_code& code) {
  if (!from_the_system(code)) return false;
  switch (code.value()) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case EACCES:
    case EPERM:
    case EMFILE:
    case ENFILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The cause itself is not kept: its message and whether it meant a full disk are taken from it
// here.
RecordsUnwritable::RecordsUnwritable(const std::exception_ptr& cause, std::string batch, fs::path entry,
                                     std::vector<OwedWrite> owed, std::shared_ptr<const void> keep_alive)
    : std::runtime_error(failure_message(cause)),
      batch_(std::move(batch)),
      entry_(std::move(entry)),
      disk_full_(is_disk_full(cause)),
      owed_(std::move(owed)),
      keep_alive_(std::move(keep_alive)) {}

bool is_record_write_failure(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const RecordsUnwritable&) {
    return true;
  } catch (const bs::DatabaseError&) {
    // Every database failure counts, whether or not the disk is full, unlike file system errors,
    // which are sorted by code.
    return true;
  } catch (const fs::filesystem_error& f) {
    return is_mendable(f.code());
  } catch (...) {
    return false;
  }
}

bool is_ledger_failure(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const bs::DatabaseError&) {
    // A RecordsUnwritable falls through to false, even when the ledger's database caused it.
    return true;
  } catch (...) {
    return false;
  }
}

bool is_disk_full(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const RecordsUnwritable& r) {
    // The wrapper answers from the flag taken at its construction.
    return r.disk_full();
  } catch (const bs::DatabaseError& d) {
    return d.disk_full();
  } catch (const fs::filesystem_error& f) {
    return is_full_device(f.code());
  } catch (...) {
    return false;
  }
}

std::optional<std::int64_t> free_megabytes(const fs::path& where) {
  std::error_code ec;
  const fs::space_info space = fs::space(where, ec);
  if (ec) return std::nullopt;
  // Rounded down, so 1.5 MiB reads as 1 and anything under 1 MiB as 0.
  return static_cast<std::int64_t>(space.available / (1024 * 1024));
}

namespace {

// Writes what is owed, in order, until one fails with the disk; that failure, or nothing.
std::exception_ptr write_in_order(RecordsUnwritable& failure) {
  // A reference to the failure's own list, so what is erased here stays gone in the next round.
  auto& owed = failure.owed();
  while (!owed.empty()) {
    try {
      owed.front().write();
      logger()->info("batch {}: {} written", base::escape_control(failure.batch()), owed.front().what);
    } catch (...) {
      const std::exception_ptr e = std::current_exception();
      // The failed write stays at the front and nothing behind it is tried. With A, B and C owed
      // and B failing, A is gone and the next round starts at B.
      if (is_record_write_failure(e)) return e;
      logger()->error("batch {}: {} cannot be written and is dropped: {}", base::escape_control(failure.batch()),
                      owed.front().what, base::escape_control(failure_message(e)));
    }
    // Reached after a success and after a drop alike, so a write that cannot ever land does not
    // block those behind it.
    owed.erase(owed.begin());
  }
  return nullptr;
}

void note_unwritable(Health& health, const RecordsUnwritable& failure, const std::string& error, bool disk_full,
                     const base::Seams& seams) {
  health.note_records_unwritable(RecordsProblem{failure.batch(), error, disk_full, free_megabytes(failure.entry())},
                                 seams.now());
}

}  // namespace

boost::asio::awaitable<bool> write_owed(RecordsUnwritable& failure, Health& health, base::Seams seams,
                                        double max_pause_seconds, base::Interruption stop) {
  // Noted before the first try, with the original cause, so the health shows the problem even if
  // that try succeeds.
  note_unwritable(health, failure, failure.what(), failure.disk_full(), seams);
  // The round number sets the pause: 60 s after the first failed round, 120 s after the second,
  // 240 s after the third, up to the cap. It keeps growing even when a round lands some of the
  // writes.
  for (int round = 1;; ++round) {
    const std::exception_ptr e = write_in_order(failure);
    if (!e) co_return true;
    note_unwritable(health, failure, failure_message(e), is_disk_full(e), seams);
    const double pause = outage_pause_seconds(round, max_pause_seconds);
    logger()->warn("batch {}: its records cannot be written ({}) — {} write(s) kept, trying again in {}s",
                   base::escape_control(failure.batch()), base::escape_control(failure_message(e)),
                   failure.owed().size(), static_cast<long long>(pause));
    // The stop is looked at only here, so at least one full round is tried before giving up.
    if (co_await base::sleep_or_interrupted(pause, stop, seams)) {
      // Only writes that never landed are left in the list by now.
      for (const OwedWrite& w : failure.owed())
        logger()->error("batch {}: the program stops before {} could be written", base::escape_control(failure.batch()),
                        w.what);
      co_return false;
    }
  }
}

}  // namespace zentrel::worker
