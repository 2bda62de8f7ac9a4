/*
 * Turns a listing of batches into the dashboard's answers: per account, per day, as overall counts
 * and as a flat task list. The grouping functions share one pattern: a map from key to position in
 * a vector, one pass over the rows to add up counts, then a stable sort of the groups. They read
 * the ready-made summaries and do not open batch records themselves. The remaining functions
 * locate batch folders and build or resolve screenshot paths, whose URL segments follow the order
 * area, batch, video folder, file name.
 */
#include "web/monitoring.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <system_error>

#include "base/file_time.h"
#include "base/schedule_zone.h"
#include "net/errors.h"
#include "batch_store/folders.h"
#include "uploader/diagnostics_names.h"
#include "web/error_categories.h"
#include "web/local_files.h"

namespace zentrel::web {

namespace fs = std::filesystem;
namespace diagnostics = uploader::diagnostics;

namespace {

// File names to look for first when choosing a screenshot, best first. The lists are static, so
// the returned reference stays valid and each is built once.
const std::vector<std::string>& priority_names(const std::string& category) {
  static const std::vector<std::string> restricted = diagnostics::restricted_evidence();
  static const std::vector<std::string> dialog = diagnostics::unknown_dialog_evidence();
  static const std::vector<std::string> none;
  if (category == "content_restricted") return restricted;
  if (category == "unknown_dialog") return dialog;
  return none;
}

// Percent-encodes one URL path segment (everything but the unreserved characters).
std::string url_segment(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte from 0x80 up would otherwise be negative and index outside
  // the hex digits. A slash, 0x2F, becomes "%2F", so a name cannot add a segment to the URL.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Keeps the fraction of a second, so it can be compared directly with the activity times.
double epoch_seconds(TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::string schedule_now_iso(TimePoint now) {
  return base::format_iso_seconds(base::to_schedule_local(now));
}

// The day in the schedule's zone, not the machine's, so "today" can differ from the machine's date
// around midnight.
std::string schedule_today(TimePoint now) { return base::format_iso_date(base::to_schedule_local(now)); }

// The order of the day listings: today first, then the other days by their text, latest first.
bool listed_before(const std::string& a, const std::string& b, const std::string& today) {
  // With today 2024-05-02 the order is 2024-05-02, unknown, 2024-05-03, 2024-05-01: "unknown" is
  // greater than any text beginning with a digit, and a future day still follows today.
  const bool ta = a == today, tb = b == today;
  if (ta != tb) return ta;
  return a > b;
}

// The first ten characters of an ISO time are its date: "2024-05-02T10:00:00" gives "2024-05-02".
// Batches without a creation time share the day "unknown".
std::string day_of(std::string_view created_at) {
  return created_at.empty() ? std::string("unknown") : std::string(created_at.substr(0, 10));
}

// A missing key is created with the amount, so callers may count names they did not prepare.
void bump(Json& counts, const std::string& key, long long by = 1) {
  if (counts.contains(key)) {
    counts[key] = counts[key].get<long long>() + by;
  } else {
    counts[key] = by;
  }
}

// Seeds the keys so that they appear in the answer as 0 even when no batch adds to them.
Json zero_counts(std::initializer_list<const char*> keys) {
  Json j = Json::object();
  for (const char* k : keys) j[k] = 0;
  return j;
}

// Newest first by created_at text; equal texts keep their order.
void sort_by_created_desc(Json& batches) {
  std::stable_sort(batches.begin(), batches.end(), [](const Json& a, const Json& b) {
    // ISO times sort as text in time order as long as they share one format and offset. The key
    // must be present and hold a string, or get throws.
    return a["created_at"].get<std::string>() > b["created_at"].get<std::string>();
  });
}

}  // namespace

// Any area other than "incoming" leads to the done folder, so a misspelt area is not reported
// here.
fs::path area_dir(const batch_store::StoreFolders& folders, const std::string& area) {
  return area == "incoming" ? folders.incoming_dir() : folders.done_dir();
}

// The job id must be one plain segment, since it is appended to the area's folder and "..", a
// slash or a NUL would change which path is meant. Existence is not checked here.
std::optional<fs::path> batch_entry_path(const batch_store::StoreFolders& folders, const std::string& area,
                                        const std::string& job_id) {
  if (job_id.empty() || job_id == "." || job_id == ".." || job_id.find('/') != std::string::npos ||
      job_id.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return area_dir(folders, area) / job_id;
}

fs::path detail::_resolve_batch(const batch_store::StoreFolders& folders, const std::string& area, const std::string& job_id) {
  auto entry = batch_entry_path(folders, area, job_id);
  std::error_code ec;
  // The status of the entry itself is read without following it, so a link whose target is gone
  // still counts as found. A malformed id gives the same 404 as a missing batch.
  if (!entry || !fs::exists(fs::symlink_status(*entry, ec))) {
    throw net::HttpError(404, "not found: " + area + "/" + job_id);
  }
  return *entry;
}

// An entry whose time cannot be read gives 0.0 instead of an error.
double entry_mtime(const fs::path& entry) { return base::own_modification_seconds(entry).value_or(0.0); }

// Picks one picture for a video in two steps: the first existing name from the category's priority
// list, else the newest visible PNG in the video's folder. No folder or no picture gives nothing.
// The folder name is derived from the index and file name, so both must be the ones the
// screenshots were stored under.
std::optional<std::string> detail::_video_screenshot_url(const batch_store::StoreFolders& folders, const std::string& area, const std::string& job_id,
                                                 std::size_t video_idx, const std::string& video_filename,
                                                 const std::string& category) {
  auto entry = batch_entry_path(folders, area, job_id);
  if (!entry) return std::nullopt;
  const std::string folder_name = diagnostics::video_folder_name(video_idx, video_filename);
  const fs::path folder = *entry / diagnostics::SHOTS_DIR / folder_name;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;

  std::optional<std::string> chosen;
  for (const auto& name : priority_names(category)) {
    if (fs::is_regular_file(folder / name, ec)) {
      chosen = name;
      break;
    }
  }
  if (!chosen) {
    // Starts below zero so that even a file dated at the epoch can be chosen.
    double newest = -1;
    // A listing error ends the loop quietly, and a picture found before it is still used.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Hidden files are skipped, and the suffix test is case-sensitive: "a.PNG" is not
      // considered. The length test keeps the subtraction from wrapping round.
      if (name.empty() || name[0] == '.' || name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0)
        continue;
      struct stat st {};
      if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const double t = base::modification_seconds(st);
      // Strictly newer, so among equal times the first one met stays, in whatever order the
      // directory yields them.
      if (t > newest) {
        newest = t;
        chosen = name;
      }
    }
  }
  if (!chosen) return std::nullopt;
  return "/shots/" + url_segment(area) + "/" + url_segment(job_id) + "/" + url_segment(folder_name) + "/" +
         url_segment(*chosen);
}

// Builds the address from names alone without looking at the disk. The segments decode to the
// arguments that shot_file takes.
std::string shot_url(const std::string& area, const std::string& job_id, const std::string& video_dir,
                     const std::string& filename) {
  return "/shots/" + url_segment(area) + "/" + url_segment(job_id) + "/" + url_segment(video_dir) + "/" +
         url_segment(filename);
}

// Adds up each account's batches in one pass, then derives its badge from the finished totals,
// which is why the badge waits for the second loop. With only_unfinished the totals still cover
// every batch of the listing; just the batch lists are shortened.
Json by_account(const Listing& listing, TimePoint now, bool only_unfinished) {
  std::vector<Json> accounts;
  // Runs parallel to accounts: both grow together, so one position serves for both.
  std::vector<CountList> categories;
  std::map<long long, std::size_t> index;
  for (const ListedBatch& row : listing) {
    const BatchSummary& b = *row.summary;
    auto found = index.find(b.container_code);
    if (found == index.end()) {
      Json acc = Json::object();
      acc["container_code"] = b.container_code;
      acc["account_name"] = b.account_name();
      acc["total"] = 0;
      acc["done"] = 0;
      acc["failed"] = 0;
      acc["resent"] = 0;
      acc["running"] = 0;
      acc["pending"] = 0;
      acc["unsent"] = 0;
      acc["batches"] = Json::array();
      acc["batches_total"] = 0;
      acc["last_activity_epoch"] = 0.0;
      acc["fail_categories"] = Json::object();
      // The size before the push is the position the new account will have.
      found = index.emplace(b.container_code, accounts.size()).first;
      accounts.push_back(std::move(acc));
      categories.emplace_back();
    }
    // Taken after any push_back, because growing the vector would leave an earlier reference
    // dangling.
    Json& acc = accounts[found->second];
    // An empty name is filled from a later batch, so the first non-empty name in listing order
    // wins.
    if (acc["account_name"].get<std::string>().empty()) acc["account_name"] = b.account_name();

    bump(acc, "total", static_cast<long long>(b.total));
    bump(acc, "done", b.counts.done);
    bump(acc, "failed", b.counts.failed);
    bump(acc, "resent", b.resent);
    bump(acc, "running", b.counts.running);
    bump(acc, "pending", b.counts.pending);
    bump(acc, "unsent", b.counts.unsent);
    for (const auto& [k, n] : b.account_categories) add_count(categories[found->second], k, n);
    // Keeps the latest activity over all the account's batches, including those left out of the
    // list below.
    if (row.activity_epoch > acc["last_activity_epoch"].get<double>()) acc["last_activity_epoch"] = row.activity_epoch;

    // Counted before the filter: three batches of which one is running give batches_total 3 and a
    // list of one.
    bump(acc, "batches_total", 1);
    if (only_unfinished && b.status != "pending" && b.status != "running") continue;
    Json summary = Json::object();
    summary["area"] = b.area;
    summary["job_id"] = b.job_id();
    summary["status"] = b.status;
    summary["cancel_requested"] = b.cancel_requested;
    summary["total"] = b.total;
    summary["done"] = b.counts.done;
    summary["failed"] = b.counts.failed;
    summary["resent"] = b.resent;
    summary["running"] = b.counts.running;
    summary["pending"] = b.counts.pending;
    summary["unsent"] = b.counts.unsent;
    summary["fail_categories"] = to_json(b.account_categories);
    summary["created_at"] = b.created_at();
    acc["batches"].push_back(std::move(summary));
  }
  for (std::size_t i = 0; i < accounts.size(); ++i) accounts[i]["fail_categories"] = to_json(categories[i]);

  const double now_epoch = epoch_seconds(now);
  // Display order of the badges. Every badge assigned below needs an entry here, as the sort's
  // at() throws for an unknown one.
  static const std::map<std::string, int> priority = {{"stuck", 0},   {"needs_resend", 1}, {"running", 2},
                                                      {"pending", 3}, {"done", 4},         {"idle", 5}};
  for (Json& acc : accounts) {
    const double epoch = acc["last_activity_epoch"].get<double>();
    std::optional<long long> ago;
    // Zero stands for no known activity and is answered as null, not as a date in 1970.
    if (epoch != 0.0) {
      // The fraction is dropped, so 300.9 seconds count as 300 and are not yet stuck. An activity
      // time ahead of now gives a negative number, which is not stuck either.
      ago = static_cast<long long>(now_epoch - epoch);
      acc["last_activity_seconds_ago"] = *ago;
      // Written in the machine's local time, whereas "now" in the same answer uses the schedule's
      // zone. Use the seconds-ago value to compare them.
      acc["last_activity"] = base::machine_local_format(
          std::chrono::system_clock::from_time_t(static_cast<std::time_t>(epoch)), "%Y-%m-%dT%H:%M:%S");
    } else {
      acc["last_activity_seconds_ago"] = nullptr;
      acc["last_activity"] = nullptr;
    }
    const auto n = [&](const char* k) { return acc[k].get<long long>(); };
    std::string badge;
    // The order of the tests decides. Running or pending work hides failures that need sending
    // again, and a running account without an activity time shows as running, not stuck.
    if (n("running") > 0 && ago && *ago > 300) badge = "stuck";
    else if (n("running") > 0) badge = "running";
    else if (n("pending") > 0) badge = "pending";
    // Failed and unsent videos already sent again in a new batch need nothing more from the operator.
    else if (n("failed") + n("unsent") > n("resent")) badge = "needs_resend";
    else if (n("total") > 0) badge = "done";
    else badge = "idle";
    acc["badge"] = badge;
    acc["needs_resend"] = n("failed") + n("unsent") - n("resent");
    sort_by_created_desc(acc["batches"]);
  }
  // Most urgent badge first, then latest activity first; accounts equal in both keep the order in
  // which the listing first named them.
  std::stable_sort(accounts.begin(), accounts.end(), [&](const Json& a, const Json& b) {
    const int pa = priority.at(a["badge"].get<std::string>());
    const int pb = priority.at(b["badge"].get<std::string>());
    if (pa != pb) return pa < pb;
    return a["last_activity_epoch"].get<double>() > b["last_activity_epoch"].get<double>();
  });

  Json out = Json::object();
  out["accounts"] = Json(accounts);
  out["now"] = schedule_now_iso(now);
  return out;
}

// Groups batches by creation day and returns finished JSON text, not a Json value. A given date
// keeps that day alone, and "unknown" selects the batches without a creation time. A date with no
// batches gives an empty "dates" list.
std::string by_date(const Listing& listing, const std::optional<std::string>& date, TimePoint now) {
  struct Group {
    std::string date;
    VideoCounts totals;
    CountList categories;
    // Borrowed from the listing, which must stay alive and unchanged until the text is written.
    std::vector<const BatchSummary*> batches;
  };
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;
  for (const ListedBatch& row : listing) {
    const BatchSummary& b = *row.summary;
    const std::string day = day_of(b.created_at());
    // Filtered before a group is made, so other days leave no empty groups behind.
    if (date && day != *date) continue;
    auto found = index.find(day);
    if (found == index.end()) {
      found = index.emplace(day, groups.size()).first;
      groups.push_back(Group{day, {}, {}, {}});
    }
    // Fetched after the possible push_back, which may move the groups.
    Group& group = groups[found->second];
    group.totals += b.counts;
    for (const auto& [k, n] : b.date_categories) add_count(group.categories, k, n);
    group.batches.push_back(&b);
  }

  const std::string today = schedule_today(now);
  for (Group& g : groups) {
    // Sorts pointers, so the summaries stay in place; batches with equal times keep the listing's
    // order.
    std::stable_sort(g.batches.begin(), g.batches.end(),
                     [](const BatchSummary* a, const BatchSummary* b) { return a->created_at() > b->created_at(); });
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [&](const Group& a, const Group& b) { return listed_before(a.date, b.date, today); });

  // The batch objects are kept as text, so the answer is written as text around them.
  std::string out = "{\"dates\":[";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    if (g) out += ',';
    // Values go through dump_json so that quotes and special characters are escaped; the literal
    // pieces around them must supply every comma and bracket.
    out += "{\"date\":" + dump_json(group.date) + ",\"totals\":" + dump_json(group.totals.to_json()) +
           ",\"fail_categories\":" + dump_json(to_json(group.categories)) + ",\"batches\":[";
    for (std::size_t i = 0; i < group.batches.size(); ++i) {
      if (i) out += ',';
      // Appends to the same string, so each batch's object lands directly behind its comma.
      append_date_object(out, *group.batches[i]);
    }
    out += "]}";
  }
  out += "],\"today\":" + dump_json(today) + ",\"now\":" + dump_json(schedule_now_iso(now)) + "}";
  return out;
}

// Gives the totals per day without the batches themselves, optionally for one account. The day
// grouping and order match by_date, so both answers list the same days when neither is filtered.
Json days_summary(const Listing& listing, const std::optional<long long>& container_code, TimePoint now) {
  struct Day {
    std::string date;
    VideoCounts totals;
    CountList categories;
    long long batches = 0;
  };
  std::vector<Day> days;
  std::map<std::string, std::size_t> index;
  // Collected across all the days: an account with the same category on two days appears once, and
  // the set yields the codes in ascending order.
  std::map<std::string, std::set<long long>> accounts_by_category;
  for (const ListedBatch& row : listing) {
    const BatchSummary& b = *row.summary;
    // Applies to the category accounts as well, so with a filter each of those lists can hold just
    // that one code.
    if (container_code && b.container_code != *container_code) continue;
    const std::string day = day_of(b.created_at());
    auto found = index.find(day);
    if (found == index.end()) {
      found = index.emplace(day, days.size()).first;
      days.push_back(Day{day, {}, {}, 0});
    }
    Day& d = days[found->second];
    d.totals += b.counts;
    d.batches += 1;
    for (const auto& [k, n] : b.date_categories) {
      add_count(d.categories, k, n);
      // Recorded for each category the summary lists, whatever its count.
      accounts_by_category[k].insert(b.container_code);
    }
  }
  const std::string today = schedule_today(now);
  std::stable_sort(days.begin(), days.end(),
                   [&](const Day& a, const Day& b) { return listed_before(a.date, b.date, today); });
  Json dates = Json::array();
  for (const Day& d : days) {
    Json g = Json::object();
    g["date"] = d.date;
    g["totals"] = d.totals.to_json();
    g["fail_categories"] = to_json(d.categories);
    g["batches_total"] = d.batches;
    dates.push_back(std::move(g));
  }
  Json fail_accounts = Json::object();
  for (const auto& [category, codes] : accounts_by_category) fail_accounts[category] = Json(codes);
  Json out = Json::object();
  out["dates"] = std::move(dates);
  out["fail_accounts"] = std::move(fail_accounts);
  out["today"] = today;
  out["now"] = schedule_now_iso(now);
  return out;
}

// Counts batches, videos and accounts for one day, for today when no date is given, or for
// everything when the date is "all".
Json overview(const Listing& listing, const std::optional<std::string>& date, TimePoint now) {
  const std::string today = schedule_today(now);
  const std::string scope = date.value_or(today);
  // Sets, so an account with several batches counts once. Active accounts are those with at least
  // one running batch and are part of the first set.
  std::set<long long> accounts, active;
  Json batches = zero_counts({"pending", "running", "done", "failed"});
  Json videos = zero_counts({"total", "pending", "running", "done", "failed"});
  for (const ListedBatch& row : listing) {
    const BatchSummary& b = *row.summary;
    if (scope != "all" && b.created_at().substr(0, 10) != scope) continue;
    accounts.insert(b.container_code);
    if (b.status == "running") active.insert(b.container_code);
    // A status outside the four seeded ones gets its own key and is still included in
    // batches_total.
    bump(batches, b.status);
    bump(videos, "total", static_cast<long long>(b.total));
    const Json counts = b.counts.to_json();
    for (const auto& [k, n] : counts.items()) {
      // Zero counts are skipped, so a kind that was not seeded appears in the answer once some
      // batch has one.
      if (n.get<long long>() > 0) bump(videos, k, n.get<long long>());
    }
  }
  long long batches_total = 0;
  // Summed from the status counts, so the total agrees with the figures shown beside it.
  for (const auto& [k, n] : batches.items()) batches_total += n.get<long long>();

  Json out = Json::object();
  out["accounts_total"] = accounts.size();
  out["accounts_active"] = active.size();
  out["batches"] = batches;
  out["batches_total"] = batches_total;
  out["videos"] = videos;
  out["date"] = scope;
  out["today"] = today;
  return out;
}

// One flat entry per batch in the listing's order, with no grouping, filter or sorting. The path
// is the batch's own entry on disk as text.
Json tasks_list(const Listing& listing) {
  Json tasks = Json::array();
  for (const ListedBatch& row : listing) {
    const BatchSummary& b = *row.summary;
    Json t = Json::object();
    t["area"] = b.area;
    t["job_id"] = b.job_id();
    t["account"] = b.account_name();
    t["container_code"] = b.container_code;
    t["status"] = b.status;
    t["cancel_requested"] = b.cancel_requested;
    t["created_at"] = b.created_at();
    t["total"] = b.total;
    t["done"] = b.counts.done;
    t["failed"] = b.counts.failed;
    t["running"] = b.counts.running;
    t["path"] = row.entry.string();
    tasks.push_back(std::move(t));
  }
  Json out = Json::object();
  out["tasks"] = std::move(tasks);
  return out;
}

// Maps the parts of a screenshot address back to a file. The batch id is checked first, then
// file_below checks both names.
std::optional<fs::path> shot_file(const batch_store::StoreFolders& folders, const std::string& area, const std::string& job_id,
                                  const std::string& video_dir, const std::string& filename) {
  auto entry = batch_entry_path(folders, area, job_id);
  if (!entry) return std::nullopt;
  // The limit is the batch's screenshot folder, not the whole batch, so a link leading to the
  // batch's other files gives nothing.
  return file_below(*entry / diagnostics::SHOTS_DIR, {video_dir, filename});
}

}  // namespace zentrel::web
