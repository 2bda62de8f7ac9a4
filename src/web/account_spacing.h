#pragma once
// The posting times a new batch of an account keeps away from, as the posting-schedule settings
// ask: a submission and a resend plan around the same times.
#include <cstdint>
#include <vector>

#include "base/schedule_zone.h"
#include "batch_store/folders.h"
#include "batch_store/ledger.h"
#include "shell/settings.h"

namespace zentrel::web {

// The account's times planned before that still matter (from one low interval ago on); none when
// the schedule or the spacing across batches is turned off.
std::vector<base::LocalTime> times_to_keep_apart_from(const batch_store::Store& store,
                                                      batch_store::PostingLedger& ledger,
                                                      const shell::PostScheduleSettings& schedule,
                                                      int64_t container_code);

}  // namespace zentrel::web
