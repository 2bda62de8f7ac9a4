/*
 * Gathers an account's planned times from two sources, the batch records in incoming and the
 * ledger, into one list. Both pass through add_time, which parses the text and applies the lower
 * bound; sorting and removing repeats come last, over the merged list.
 */
#include "batch_store/account_schedule.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "batch_store/job.h"
#include "batch_store/queue.h"

namespace zentrel::batch_store {

namespace {

void add_time(std::vector<base::LocalTime>& out, const std::string& text, base::LocalTime from) {
  const std::optional<base::LocalTime> t = base::parse_local_datetime(text);
  // Text that does not parse is dropped without an error; a time equal to `from` is kept.
  if (t && *t >= from) out.push_back(*t);
}

}  // namespace

std::vector<base::LocalTime> planned_times_of_account(const Store& store, PostingLedger& ledger, int64_t container_code,
                                                      base::LocalTime from) {
  std::vector<base::LocalTime> out;
  // Only waiting and running batches lie in incoming: a few at any age of the queue.
  for (const auto& entry : list_batches(store.folders)) {
    Job job;
    try {
      job = read_job(entry, store.clock());
    } catch (const std::exception&) {
      continue;
    }
    if (job.container_code != container_code) continue;
    if (job.status != JobStatus::pending && job.status != JobStatus::running) continue;
    for (const auto& v : job.videos)
      if (v.scheduled_at && (v.status == VideoStatus::pending || v.status == VideoStatus::running))
        add_time(out, *v.scheduled_at, from);
  }
  for (const auto& text : ledger.scheduled_times(container_code, base::format_iso_minutes(from)))
    add_time(out, text, from);
  std::sort(out.begin(), out.end());
  // std::unique removes only neighbouring repeats, so the sort must come first; a time found in
  // both sources then stays once.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace zentrel::batch_store
