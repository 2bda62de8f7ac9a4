#include "worker/daily_cap.h"

#include <exception>
#include <string>

#include "base/log.h"
#include "base/schedule_zone.h"
#include "base/text.h"

namespace zentrel::worker {

namespace {

const log::UnitLogger logger{"worker.dispatcher"};

}  // namespace

bool reached_daily_cap(batch_store::PostingLedger& ledger, int64_t container_code, int cap, const base::Seams& seams) {
  if (cap <= 0) return false;
  const std::string today = base::format_iso_minutes(seams.schedule_now()).substr(0, 10);
  try {
    return ledger.posts_on_day(container_code, today) >= cap;
  } catch (const std::exception& e) {
    logger()->error("account {}: today's posts cannot be counted for the daily cap: {}", container_code,
                    base::escape_control(e.what()));
    return false;
  }
}

}  // namespace zentrel::worker
