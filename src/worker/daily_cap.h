#pragma once
// The daily cap (worker.max_posts_per_account_per_day): an account that has posted that many videos
// in the present schedule-zone day claims no batch and starts no video until the next day.
#include <cstdint>
#include <utility>
#include <vector>

#include "base/seams.h"
#include "batch_store/ledger.h"

namespace zentrel::worker {

// Whether the account has reached the cap today by the ledger's posts. A cap of 0 or less is no
// cap; a ledger that cannot be read counts as not reached (logged), as it also stops the posting
// it would count.
bool reached_daily_cap(batch_store::PostingLedger& ledger, int64_t container_code, int cap, const base::Seams& seams);

// Every account that has reached the cap today, with its posts of the day, by code; none without a
// cap. Fails as the ledger does.
std::vector<std::pair<int64_t, int64_t>> accounts_at_daily_cap(batch_store::PostingLedger& ledger, int cap,
                                                                const base::Seams& seams);

}  // namespace zentrel::worker
