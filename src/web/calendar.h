#pragma once
// The week ahead and behind: every scheduled or published post of the listed batches that falls in
// a seven-day week of the schedule zone, grouped by account, with each post's state.
#include <functional>
#include <optional>
#include <string>

#include "batch_store/queue.h"
#include "web/monitoring.h"

namespace zentrel::web {

// When a video of a batch was published, if known (the posting ledger's "posted" time).
using PublishedAt = std::function<std::optional<std::string>(const std::string& job_id, const std::string& filename)>;

// {"week_start", "days": [7 × "YYYY-MM-DD"], "prev", "next", "today", "accounts": [{"container_code",
// "account_name", "posts": [{"area", "job_id", "index", "filename", "at" (YYYY-MM-DDTHH:MM),
// "day", "kind" ("scheduled", "published" or "immediate"), "status", "error_category",
// "posted_url"}]}]}. A post's time is its schedule time; without one, the time it was published,
// or for a video still to be published at once the batch's creation time. `week_start` is any
// "YYYY-MM-DD" (the week starts on that day); without it, the Monday of this week. Accounts are
// ordered by name, posts by time. Throws net::HttpError 400 on a malformed week_start.
Json calendar_week(const std::vector<batch_store::BatchRow>& rows, const std::optional<std::string>& week_start, TimePoint now,
                   const PublishedAt& published_at);

}  // namespace zentrel::web
