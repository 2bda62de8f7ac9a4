/*
 * Builds the seven-day calendar as one JSON object. Both ends of the week become "YYYY-MM-DD"
 * texts, and each video gets a time text that is compared with them, so after the start is settled
 * no post time is parsed. Posts that fall in the week gather per container code, then accounts and
 * posts are sorted for output.
 */
#include "web/calendar.h"

#include <algorithm>
#include <map>

#include "base/schedule_zone.h"
#include "batch_store/job.h"
#include "net/errors.h"
#include "web/error_categories.h"

namespace zentrel::web {
namespace bs = batch_store;

namespace {

std::string day_text(date::local_days d) { return date::format("%Y-%m-%d", d); }

// The length test comes first so that only a bare day passes; the day is then parsed as its own
// midnight and floored back to a date.
std::optional<date::local_days> parse_day(const std::string& text) {
  if (text.size() != 10) return std::nullopt;
  auto t = base::parse_local_datetime(text + "T00:00");
  if (!t) return std::nullopt;
  return date::floor<date::days>(*t);
}

struct Account {
  std::string name;
  Json posts = Json::array();
};

}  // namespace

Json calendar_week(const std::vector<batch_store::BatchRow>& rows, const std::optional<std::string>& week_start, TimePoint now,
                   const PublishedAt& published_at) {
  const date::local_days today = date::floor<date::days>(base::to_schedule_local(now));
  date::local_days start{};
  if (week_start && !week_start->empty()) {
    auto parsed = parse_day(*week_start);
    if (!parsed) throw net::HttpError(400, "bad week_start: " + *week_start);
    start = *parsed;
  } else {
    // Weekday subtraction counts forward around the week and gives 0 to 6 days, so a Wednesday
    // goes back 2 days and a Sunday 6, never ahead to the next Monday.
    start = today - (date::weekday(today) - date::Monday);
  }
  const std::string first_day = day_text(start);
  // Exclusive bound: a week starting 2024-05-06 has 2024-05-13 here, and 2024-05-12 is its last
  // day. Zero-padded days sort as text in date order, which the comparisons below rely on.
  const std::string after_last = day_text(start + date::days{7});

  // A post without a schedule time is placed at or after its batch's creation and never after
  // now; such posts cannot fall in a week that begins after today or ends before the batch was made.
  const std::string today_text = day_text(today);
  const auto unscheduled_may_fall_in_week = [&](const bs::Job& job) {
    return job.created_at.substr(0, 10) < after_last && today_text >= first_day;
  };

  std::map<int64_t, Account> accounts;
  for (const auto& row : rows) {
    const bs::Job& job = row.job;
    const bool unscheduled_in_week = unscheduled_may_fall_in_week(job);
    // A batch is passed over only if neither its unscheduled posts nor a schedule time could place
    // anything in the week.
    if (!unscheduled_in_week &&
        std::none_of(job.videos.begin(), job.videos.end(), [](const bs::VideoItem& v) { return v.scheduled_at.has_value(); }))
      continue;
    for (std::size_t i = 0; i < job.videos.size(); ++i) {
      const bs::VideoItem& v = job.videos[i];
      std::string at;
      std::string kind;
      if (v.scheduled_at) {
        at = *v.scheduled_at;
        kind = "scheduled";
      } else if (v.status == bs::VideoStatus::done) {
        // The lookup is made only for batches that may fall in the week; for the others the
        // creation time stands in, and the day test below drops it.
        at = published_at && unscheduled_in_week ? published_at(job.job_id, v.filename).value_or(job.created_at)
                                                 : job.created_at;
        kind = "published";
      } else {
        at = job.created_at;
        kind = "immediate";
      }
      // Guards the day cut below, and leaves out a post whose time text is too short to hold a
      // day.
      if (at.size() < 10) continue;
      // Cuts to the minute: "2024-05-07T14:30:12" becomes "2024-05-07T14:30".
      at = at.substr(0, 16);
      const std::string day = at.substr(0, 10);
      if (day < first_day || day >= after_last) continue;
      // The account entry is created here, after the day test, so accounts without a post in the
      // week do not appear.
      Account& acc = accounts[job.container_code];
      if (acc.name.empty()) acc.name = job.account_name;
      acc.posts.push_back({{"area", row.area},
                           {"job_id", job.job_id},
                           {"index", i},
                           {"filename", v.filename},
                           {"at", at},
                           {"day", day},
                           {"kind", kind},
                           {"status", std::string(bs::to_string(v.status))},
                           {"error_category", video_error_category(v)},
                           {"posted_url", v.posted_url ? Json(*v.posted_url) : Json(nullptr)}});
    }
  }

  std::vector<std::pair<int64_t, Account*>> ordered;
  // The pointers stay valid because the map is not changed from here on.
  for (auto& [code, acc] : accounts) ordered.emplace_back(code, &acc);
  // Stable, so accounts with the same name stay in container code order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second->name < b.second->name; });
  Json out_accounts = Json::array();
  for (auto& [code, acc] : ordered) {
    std::stable_sort(acc->posts.begin(), acc->posts.end(), [](const Json& a, const Json& b) {
      return a["at"].get<std::string>() < b["at"].get<std::string>();
    });
    out_accounts.push_back({{"container_code", code}, {"account_name", acc->name}, {"posts", std::move(acc->posts)}});
  }
  Json days = Json::array();
  for (int d = 0; d < 7; ++d) days.push_back(day_text(start + date::days{d}));
  Json out = Json::object();
  out["week_start"] = first_day;
  out["days"] = std::move(days);
  out["prev"] = day_text(start - date::days{7});
  out["next"] = day_text(start + date::days{7});
  out["today"] = today_text;
  out["accounts"] = std::move(out_accounts);
  return out;
}

}  // namespace zentrel::web
