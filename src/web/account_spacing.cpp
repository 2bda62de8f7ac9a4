/*
 * Both schedule switches must be on before the ledger is consulted; otherwise the result is empty.
 * With a low interval of 30 minutes and a schedule clock of 12:00, planned times are asked for
 * from 11:30.
 */
#include "web/account_spacing.h"

#include <chrono>

#include "batch_store/account_schedule.h"

namespace zentrel::web {

std::vector<base::LocalTime> times_to_keep_apart_from(const batch_store::Store& store,
                                                      batch_store::PostingLedger& ledger,
                                                      const shell::PostScheduleSettings& schedule,
                                                      int64_t container_code) {
  if (!schedule.enabled || !schedule.space_across_batches) return {};
  const base::LocalTime from = store.seams.schedule_now() - std::chrono::minutes(schedule.interval_minutes.low);
  return batch_store::planned_times_of_account(store, ledger, container_code, from);
}

}  // namespace zentrel::web
