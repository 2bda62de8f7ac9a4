#include "web/batch_summary.h"

#include "web/error_categories.h"
#include "web/monitoring.h"

namespace zentrel::web {

using batch_store::VideoStatus;

void add_count(CountList& counts, const std::string& key, long long by) {
  for (auto& [k, n] : counts) {
    if (k == key) {
      n += by;
      return;
    }
  }
  counts.emplace_back(key, by);
}

Json to_json(const CountList& counts) {
  Json j = Json::object();
  for (const auto& [k, n] : counts) j[k] = n;
  return j;
}

Json VideoCounts::to_json() const {
  Json j = Json::object();
  j["done"] = done;
  j["failed"] = failed;
  j["running"] = running;
  j["pending"] = pending;
  if (cancelled > 0) j["cancelled"] = cancelled;
  if (unsent > 0) j["unsent"] = unsent;
  return j;
}

VideoCounts& VideoCounts::operator+=(const VideoCounts& o) {
  done += o.done;
  failed += o.failed;
  running += o.running;
  pending += o.pending;
  cancelled += o.cancelled;
  unsent += o.unsent;
  return *this;
}

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// The keys of a video object of the per-day view, in order; date_videos holds each video's values
// in this order, each followed by a unit separator (JSON text never holds that byte raw). A null
// is kept as nothing, and so is the category "none" of a video that did not fail: most videos
// have several nulls, and at months of batches the four bytes of each add up.
constexpr const char* VIDEO_KEYS[] = {"filename",     "product_id", "status",     "attempts",      "scheduled_at",
                                      "error",        "error_category", "posted_url", "note",         "screenshot_url"};
constexpr std::size_t CATEGORY_FIELD = 6;
constexpr char SEPARATOR = '\x1f';

// The videos' values are written into one buffer per thread that stays, and the summary takes an
// exact copy: growing each summary's own text would leave freed blocks of every size among the
// summaries kept.
std::string& video_values_buffer() {
  thread_local std::string buffer;
  return buffer;
}

void append_value(std::string& out, const Json& value) {
  if (!value.is_null()) out += dump_json(value);
  out += SEPARATOR;
}

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

long long& count_of(VideoCounts& c, VideoStatus s) {
  switch (s) {
    case VideoStatus::done: return c.done;
    case VideoStatus::failed: return c.failed;
    case VideoStatus::running: return c.running;
    case VideoStatus::pending: return c.pending;
    case VideoStatus::cancelled: break;
  }
  return c.cancelled;
}

}  // namespace

BatchSummary summarize(const batch_store::StoreFolders& folders, const std::string& area, const batch_store::Job& job) {
  BatchSummary s;
  s.area = area;
  s.container_code = job.container_code;
  s.status = std::string(batch_store::to_string(job.status));
  s.cancel_requested = job.cancel_requested;
  s.total = job.videos.size();
  const bool finished = job.status == batch_store::JobStatus::done || job.status == batch_store::JobStatus::failed ||
                        job.status == batch_store::JobStatus::cancelled;

  std::string& values = video_values_buffer();
  values.clear();
  for (std::size_t i = 0; i < job.videos.size(); ++i) {
    const auto& v = job.videos[i];
    ++(finished && v.status == VideoStatus::pending ? s.counts.unsent : count_of(s.counts, v.status));
    const bool failed = v.status == VideoStatus::failed;
    const std::string category = video_error_category(v);
    if (failed) add_count(s.account_categories, category);
    if (failed && category != "none") add_count(s.date_categories, category);
    append_value(values, v.filename);
    append_value(values, opt(v.product_id));
    append_value(values, std::string(batch_store::to_string(v.status)));
    append_value(values, v.attempts);
    append_value(values, opt(v.scheduled_at));
    append_value(values, opt(v.error));
    append_value(values, failed ? Json(category) : Json(nullptr));
    append_value(values, opt(v.posted_url));
    append_value(values, opt(v.note));
    append_value(values, failed ? opt(detail::_video_screenshot_url(folders, area, job.job_id, i, v.filename, category))
                                       : Json(nullptr));
  }
  s.set_texts(job.job_id, job.account_name, job.created_at, values);
  return s;
}

}  // namespace zentrel::web

namespace zentrel::web {

void BatchSummary::set_texts(std::string_view job_id, std::string_view account_name, std::string_view created_at,
                             std::string_view date_videos) {
  texts.clear();
  texts.reserve(job_id.size() + account_name.size() + created_at.size() + date_videos.size());
  for (std::string_view t : {job_id, account_name, created_at, date_videos}) texts += t;
  job_id_size = static_cast<std::uint32_t>(job_id.size());
  account_name_size = static_cast<std::uint32_t>(account_name.size());
  created_at_size = static_cast<std::uint32_t>(created_at.size());
}

void append_date_object(std::string& out, const BatchSummary& summary) {
  // The batch's own fields are written from the summary's values: keeping them as text too would
  // cost a fifth of the listing's memory.
  Json batch = Json::object();
  batch["area"] = summary.area;
  batch["job_id"] = summary.job_id();
  batch["account_name"] = summary.account_name().empty() ? std::to_string(summary.container_code)
                                                         : std::string(summary.account_name());
  batch["container_code"] = summary.container_code;
  batch["status"] = summary.status;
  batch["cancel_requested"] = summary.cancel_requested;
  batch["created_at"] = summary.created_at();
  batch["totals"] = summary.counts.to_json();
  batch["fail_categories"] = to_json(summary.date_categories);
  std::string head = dump_json(batch);
  head.pop_back();  // the closing brace: the videos follow
  out += head;
  out += ",\"videos\":[";
  const std::string_view values = summary.date_videos();
  std::size_t field = 0;
  for (std::size_t at = 0; at < values.size();) {
    const std::size_t end = values.find(SEPARATOR, at);
    const std::size_t key = field % std::size(VIDEO_KEYS);
    if (key == 0) out += field == 0 ? "{" : "},{";
    else out += ',';
    out += '"';
    out += VIDEO_KEYS[key];
    out += "\":";
    if (end > at) out.append(values, at, end - at);
    else out += key == CATEGORY_FIELD ? "\"none\"" : "null";
    at = end + 1;
    ++field;
  }
  if (field) out += '}';
  out += "]}";
}

}  // namespace zentrel::web
