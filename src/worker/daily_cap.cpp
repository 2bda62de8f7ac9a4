/*
 * Compares the ledger's posts of the present day with the cap, for one account or for all of them.
 * Both questions use the same day text, so they change over to a new day together.
 */
#include "worker/daily_cap.h"

#include <exception>
#include <string>

#include "base/log.h"
#include "base/schedule_zone.h"
#include "base/text.h"

namespace zentrel::worker {

namespace {

const log::UnitLogger logger{"worker.dispatcher"};

// The cap counts the posts of the schedule zone's day.
std::string cap_day(const base::Seams& seams) { return base::format_iso_date(seams.schedule_now()); }

}  // namespace

bool reached_daily_cap(batch_store::PostingLedger& ledger, int64_t container_code, int cap, const base::Seams& seams) {
  if (cap <= 0) return false;
  try {
    // The cap itself counts as reached: with a cap of 3, two posts give false and three give true.
    return ledger.posts_on_day(container_code, cap_day(seams)) >= cap;
  } catch (const std::exception& e) {
    logger()->error("account {}: today's posts cannot be counted for the daily cap: {}", container_code,
                    base::escape_control(e.what()));
    return false;
  }
}

// Unlike the check for one account, this lets a ledger failure through to the caller.
std::vector<std::pair<int64_t, int64_t>> accounts_at_daily_cap(batch_store::PostingLedger& ledger, int cap,
                                                                const base::Seams& seams) {
  if (cap <= 0) return {};
  return ledger.accounts_posting_on_day(cap_day(seams), cap);
}

}  // namespace zentrel::worker
