#pragma once
// The posting times an account already has planned, which a new batch of it keeps away from (two
// posts of one account minutes apart read as spam to the platform).
#include <cstdint>
#include <vector>

#include "base/schedule_zone.h"
#include "batch_store/folders.h"
#include "batch_store/ledger.h"

namespace zentrel::batch_store {

// The times of the account's videos still waiting in queued or running batches, and the scheduled
// times of its posts the ledger holds, from `from` on; ascending, without repeats. A record that
// cannot be read is left out (it plans nothing that can be known).
std::vector<base::LocalTime> planned_times_of_account(const Store& store, PostingLedger& ledger, int64_t container_code,
                                                      base::LocalTime from);

}  // namespace zentrel::batch_store
