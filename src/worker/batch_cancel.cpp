/*
 * Looks up a batch's cancel flag and joins it to the program's interruption.
 */
#include "worker/batch_cancel.h"

#include <exception>
#include <utility>

#include "batch_store/job.h"

namespace zentrel::worker {

bool cancel_requested(const std::filesystem::path& entry, const base::Clock& clock) {
  try {
    return batch_store::read_job(entry, clock).cancel_requested;
  } catch (const std::exception&) {
    return false;
  }
}

base::Interruption batch_interruption(const base::Interruption& program, std::filesystem::path entry,
                                      const base::Clock* clock) {
  // The closure reads the record anew at each call, so a cancel written during the walk is
  // noticed.
  return program.with_cancel([entry = std::move(entry), clock] { return cancel_requested(entry, *clock); });
}

}  // namespace zentrel::worker
