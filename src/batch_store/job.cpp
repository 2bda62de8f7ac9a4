/*
 * Converts batch records between Job values and job.json, and builds and checks the names that
 * batches and videos go by. Reading runs from the file's text through the JSON parser into
 * from_json, whose typed field helpers stop at the first bad value by throwing JobInvalid. Writing
 * runs the other way, through to_json and dump_job into an atomic file replacement. No lock is
 * held between read_job and write_job, so a caller that reads, changes and writes a record must
 * itself keep other writers out.
 */
#include "batch_store/job.h"

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <system_error>

#include "base/atomic_file.h"
#include "base/text.h"

namespace zentrel::batch_store {
namespace fs = std::filesystem;

namespace {

// Indexed by the enum's number, and parse_job_status casts the index back, so the order must match
// JobStatus: index 5 is source_missing. A name inserted in only one of the two would shift the
// statuses after it.
constexpr std::string_view kJobStatusNames[] = {"pending", "running", "done", "failed", "cancelled", "source_missing"};
constexpr std::string_view kVideoStatusNames[] = {"pending", "running", "done", "failed", "cancelled"};

Json nullable(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Being noreturn lets integer() end in a call to it without a return value.
[[noreturn]] void invalid(const std::string& what) { throw JobInvalid("invalid job record: " + what); }

// Gives nullptr for an absent key, but a pointer to a null value for a key that holds null, which
// lets callers treat the two differently. The pointer leads into obj and must not outlive it.
const Json* field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string required_string(const Json& obj, const char* key, const char* where) {
  const Json* v = field(obj, key);
  if (!v) invalid(std::string(where) + key + " is missing");
  if (!v->is_string()) invalid(std::string(where) + key + " is not a string");
  return v->get<std::string>();
}

// Absent and null read alike. A missing music_name, for example, comes back as null at the next
// write.
std::optional<std::string> optional_string(const Json& obj, const char* key, const char* where) {
  const Json* v = field(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) invalid(std::string(where) + key + " is not a string or null");
  return v->get<std::string>();
}

int64_t integer(const Json* v, const char* key, const char* where) {
  if (v->is_number_integer()) {
    // The parser stores non-negative numbers as unsigned. Without this check 9223372036854775808
    // would turn into a negative count or code.
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      invalid(std::string(where) + key + " is out of range");
    return v->get<int64_t>();
  }
  invalid(std::string(where) + key + " is not an integer");
}

// Only an absent key takes the default; an explicit null is an error here, unlike in
// optional_string.
bool boolean(const Json& obj, const char* key, bool dflt) {
  const Json* v = field(obj, key);
  if (!v) return dflt;
  if (!v->is_boolean()) invalid(std::string(key) + " is not a boolean");
  return v->get<bool>();
}

template <class Status, class Parse>
Status status_of(const Json& obj, const char* where, Parse parse) {
  // An absent status reads as pending, while a word the parser does not know fails the whole
  // record.
  const Json* v = field(obj, "status");
  if (!v) return Status::pending;
  if (!v->is_string()) invalid(std::string(where) + "status is not a string");
  auto s = parse(v->get<std::string>());
  if (!s) invalid(std::string(where) + "unknown status \"" + v->get<std::string>() + "\"");
  return *s;
}

// A category this program does not know (a later version's, or a hand edit) is read as none: the
// dashboard then sorts the error text itself, and the record stays readable.
std::optional<base::FailureCategory> optional_category(const Json& obj) {
  // A value of the wrong type also reads as none. Writing the record back then leaves the key out.
  const Json* v = field(obj, "category");
  if (!v || !v->is_string()) return std::nullopt;
  return base::parse_failure_category(v->get<std::string>());
}

VideoItem video_from_json(const Json& j, size_t index) {
  std::string where = "videos[" + std::to_string(index) + "].";
  // Cutting the final dot makes the message read "videos[2] is not an object" instead of
  // "videos[2]. is not an object".
  if (!j.is_object()) invalid(where.substr(0, where.size() - 1) + " is not an object");
  const char* w = where.c_str();
  VideoItem v;
  v.filename = required_string(j, "filename", w);
  v.caption = required_string(j, "caption", w);
  v.product_id = optional_string(j, "product_id", w);
  v.scheduled_at = optional_string(j, "scheduled_at", w);
  v.status = status_of<VideoStatus>(j, w, parse_video_status);
  // An absent count stays 0, but null fails, because integer() accepts nothing except whole
  // numbers.
  if (const Json* a = field(j, "attempts")) v.attempts = integer(a, "attempts", w);
  v.error = optional_string(j, "error", w);
  v.category = optional_category(j);
  v.posted_url = optional_string(j, "posted_url", w);
  v.started_at = optional_string(j, "started_at", w);
  v.finished_at = optional_string(j, "finished_at", w);
  v.note = optional_string(j, "note", w);
  return v;
}

}  // namespace

std::string_view to_string(JobStatus s) { return kJobStatusNames[static_cast<int>(s)]; }
std::string_view to_string(VideoStatus s) { return kVideoStatusNames[static_cast<int>(s)]; }

// The match is exact, so "Done" gives nothing.
std::optional<JobStatus> parse_job_status(std::string_view s) {
  for (size_t i = 0; i < std::size(kJobStatusNames); ++i)
    if (kJobStatusNames[i] == s) return static_cast<JobStatus>(i);
  return std::nullopt;
}

std::optional<VideoStatus> parse_video_status(std::string_view s) {
  for (size_t i = 0; i < std::size(kVideoStatusNames); ++i)
    if (kVideoStatusNames[i] == s) return static_cast<VideoStatus>(i);
  return std::nullopt;
}

// Works on the exception's run-time type, so it must be caught by reference; a sliced copy would
// give false. Other file errors, such as a denied permission, also give false.
bool is_vanished_error(const std::exception& e) {
  if (dynamic_cast<const JobNotFound*>(&e)) return true;
  if (auto* fe = dynamic_cast<const fs::filesystem_error*>(&e))
    return fe->code() == std::errc::no_such_file_or_directory;
  return false;
}

// The order of the assignments is the order of the keys in the file, because ordered_json keeps
// insertion order. Moving a line changes the bytes written.
Json to_json(const Job& job) {
  Json videos = Json::array();
  for (const auto& v : job.videos) {
    Json o = Json::object();
    o["filename"] = v.filename;
    o["caption"] = v.caption;
    o["product_id"] = nullable(v.product_id);
    o["scheduled_at"] = nullable(v.scheduled_at);
    o["status"] = to_string(v.status);
    o["attempts"] = v.attempts;
    o["error"] = nullable(v.error);
    if (v.category) o["category"] = to_string(*v.category);
    o["posted_url"] = nullable(v.posted_url);
    o["started_at"] = nullable(v.started_at);
    o["finished_at"] = nullable(v.finished_at);
    if (v.note) o["note"] = *v.note;
    videos.push_back(std::move(o));
  }
  Json o = Json::object();
  o["job_id"] = job.job_id;
  o["account_name"] = job.account_name;
  o["container_code"] = job.container_code;
  o["created_at"] = job.created_at;
  o["status"] = to_string(job.status);
  o["videos"] = std::move(videos);
  o["music_name"] = nullable(job.music_name);
  o["skip_music"] = job.skip_music;
  o["content_check"] = job.content_check;
  o["cancel_requested"] = job.cancel_requested;
  o["error"] = nullable(job.error);
  return o;
}

Job from_json(const Json& j, const base::Clock& clock) {
  if (!j.is_object()) invalid("the top level is not an object");
  Job job;
  job.job_id = required_string(j, "job_id", "");
  job.account_name = required_string(j, "account_name", "");
  const Json* code = field(j, "container_code");
  if (!code) invalid("container_code is missing");
  job.container_code = integer(code, "container_code", "");
  if (const Json* c = field(j, "created_at")) {
    if (!c->is_string()) invalid("created_at is not a string");
    job.created_at = c->get<std::string>();
  } else {
    // The time is not saved by reading, so such a record gets a new created_at at each read until
    // it is written back.
    job.created_at = base::format_iso_seconds(base::to_schedule_local(clock.now()));
  }
  job.status = status_of<JobStatus>(j, "", parse_job_status);
  if (const Json* videos = field(j, "videos")) {
    if (!videos->is_array()) invalid("videos is not a list");
    // The index serves only the error messages. An absent or empty list gives a job without
    // videos.
    for (size_t i = 0; i < videos->size(); ++i) job.videos.push_back(video_from_json((*videos)[i], i));
  }
  job.music_name = optional_string(j, "music_name", "");
  job.skip_music = boolean(j, "skip_music", false);
  // These defaults repeat the ones in Job and override them when a key is absent, so both places
  // must change together.
  job.content_check = boolean(j, "content_check", true);
  job.cancel_requested = boolean(j, "cancel_requested", false);
  job.error = optional_string(j, "error", "");
  return job;
}

// Texts that came from a page may carry broken bytes; the record stays valid UTF-8 instead of failing to write.
std::string dump_job(const Job& job) { return to_json(job).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace); }

Job read_job(const fs::path& batch_dir, const base::Clock& clock) {
  fs::path file = batch_dir / "job.json";
  std::string text;
  try {
    text = base::read_file(file);
  } catch (const fs::filesystem_error& e) {
    // "Not a directory" arises when a part of the path is a plain file, and counts as a missing
    // record too. Other errors go on unchanged, so an unreadable file is not taken for a vanished
    // batch.
    if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory)
      throw JobNotFound("job.json not found: " + file.string());
    throw;
  }
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw JobInvalid("invalid job record " + file.string() + ": " + e.what());
  }
  try {
    return from_json(j, clock);
  } catch (const JobInvalid& e) {
    // from_json does not know which file it reads, so the path is added here.
    throw JobInvalid(std::string(e.what()) + " (" + file.string() + ")");
  }
}

void write_job(const Job& job, const fs::path& batch_dir) {
  base::write_file_atomic(batch_dir / "job.json", dump_job(job));
}

std::optional<std::string> parse_product_id(std::string_view filename) {
  // The name without its last suffix, as a path's stem: a leading dot does not start a suffix.
  std::string_view stem = filename;
  size_t dot = filename.rfind('.');
  // A dot at the very end starts no suffix either. "1234567890.a_b" has the stem "1234567890", so
  // its underscore does not count and no id is found.
  if (dot != std::string_view::npos && dot > 0 && dot < filename.size() - 1) stem = filename.substr(0, dot);
  size_t underscore = stem.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  std::string_view head = stem.substr(0, underscore);
  // "1234567890_clip.mp4" gives "1234567890", while "123456789_clip.mp4" has only nine digits and
  // gives nothing.
  if (head.size() < 10) return std::nullopt;
  for (char c : head)
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(head);
}

// Replaces by character, not by byte, so a symbol of several bytes becomes a single "_". Different
// names can meet in one result: "a b" and "a.b" both give "a_b".
std::string sanitize_name(std::string_view name) {
  std::string out;
  base::for_each_code_point(name, [&](int32_t cp, std::string_view bytes) {
    if (cp == '-' || cp == '_' || base::is_letter_or_digit(cp))
      out.append(bytes);
    else
      out.push_back('_');
  });
  return out;
}

std::string build_job_id(std::string_view account_name, base::LocalTime at) {
  return "Publish_" + sanitize_name(account_name) + "_" + base::format_stamp(at);
}

bool has_batch_stamp(std::string_view name) {
  // "_" 8 digits "_" 6 digits at the end: 16 characters.
  if (name.size() < 16) return false;
  std::string_view tail = name.substr(name.size() - 16);
  for (size_t i = 0; i < tail.size(); ++i) {
    // In "_20240131_235959" the underscores stand at 0 and 9 and digits fill the rest. The digits
    // are not checked as a date, and anything after the stamp, as in "_20240131_235959_2", shifts
    // the tail and fails.
    bool want_underscore = (i == 0 || i == 9);
    char c = tail[i];
    if (want_underscore ? c != '_' : (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace zentrel::batch_store
