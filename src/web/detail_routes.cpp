#include "web/detail_routes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "base/log.h"
#include "base/spawn.h"
#include "base/text.h"
#include "batch_store/create.h"
#include "batch_store/queue.h"
#include "batch_store/resend.h"
#include "net/errors.h"
#include "net/validation.h"
#include "web/account_spacing.h"
#include "web/batch_detail.h"
#include "web/bundles.h"
#include "web/content_checks.h"
#include "web/error_categories.h"
#include "web/calendar.h"
#include "web/category_labels.h"
#include "web/field_bounds.h"
#include "web/file_hashes.h"
#include "web/first_time.h"
#include "web/monitoring.h"
#include "web/preflight.h"
#include "web/queued_content.h"

namespace zentrel::web {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace bs = batch_store;
using net::FieldType;
using net::Request;
using net::Response;

namespace {

const log::UnitLogger logger{"web.detail"};

struct DetailContext {
  bs::Store store;
  std::shared_ptr<bs::PostingLedger> ledger;
  shell::UploaderSettings uploader;
  std::shared_ptr<FileHashers> hashers;
  // Batches whose failed videos are being moved into a new batch right now (off the loop): a second
  // resend of one of them waits until the first has finished.
  std::shared_ptr<std::set<fs::path>> resending = std::make_shared<std::set<fs::path>>();
};

// Marks a batch as resending for as long as it lives.
struct ResendingMark {
  std::shared_ptr<std::set<fs::path>> set;
  fs::path batch_dir;
  ~ResendingMark() { set->erase(batch_dir); }
};

// ------------------------------------------------------------------ resend

// A failed video of a finished batch as the resend shows it before anything moves.
struct Judged {
  bs::UnpublishedVideo video;
  // "ready", "posted" (refused), "unknown" (flagged), "not_retryable" (its failure comes back on a
  // resend unless the operator mended its cause) or "gone" (its file left the batch folder)
  std::string state;
  std::string note;
};

struct ResendPlan {
  fs::path entry;
  bs::Job job;
  std::vector<Judged> videos;
};

// Why a video's file is no longer in its batch: an earlier resend took it, or it was moved away.
std::string gone_note(const std::string& filename, const Json& resent) {
  for (const auto& r : resent) {
    if (r.value("filename", std::string()) != filename) continue;
    std::string at = r.value("at", std::string());  // ISO seconds, shown as the page's other times
    if (at.size() >= 16 && at[10] == 'T') at = at.substr(0, 10) + " " + at.substr(11, 5);
    return "已在 " + at + " 重发到批次 " + r.value("to_job_id", std::string());
  }
  return "文件已不在批次文件夹里（被移走或删除），无法重发";
}

// Reads the batch and judges its unpublished videos (failed, or never tried because the batch
// stopped) with the posting ledger: a video posted by this
// batch, or whose content was posted to this account by any batch, is refused; one whose Post was
// clicked without a known outcome is flagged; one whose failure a retry does not mend (its
// category's advice says so) is held back unless the operator asks for it.
asio::awaitable<ResendPlan> plan_resend(const DetailContext& c, const std::string& area, const std::string& job_id) {
  ResendPlan plan;
  plan.entry = detail::_resolve_batch(c.store.folders, area, job_id);
  std::error_code ec;
  if (!fs::exists(plan.entry, ec)) throw net::HttpError(409, "batch folder is gone: " + job_id);
  plan.job = bs::read_job(plan.entry, c.store.clock());
  if (!bs::is_finished(plan.job.status)) throw net::HttpError(409, "batch not finished yet: " + job_id);
  const fs::path batch_dir = fs::canonical(plan.entry);

  std::vector<fs::path> present;
  const Json resent = bs::read_resent(batch_dir);
  for (auto& v : bs::unpublished_videos(batch_dir, plan.job)) {
    Judged j{v, v.file_present ? "ready" : "gone", v.file_present ? "" : gone_note(v.filename, resent)};
    if (v.file_present) {
      if (auto prior = c.ledger->last_for_video(plan.job.job_id, v.filename)) {
        if (prior->event == bs::LEDGER_POSTED) {
          j.state = "posted";
          j.note = "这个视频已经发布过（" + prior->at + "）" + (prior->url ? "：" + *prior->url : "");
        } else {
          j.state = "unknown";
          j.note = "已点击发布（" + prior->at + "），但不知道是否发布成功；请先到 TikTok 上确认";
        }
      }
      if (j.state == "ready" && v.index < plan.job.videos.size()) {
        const CategoryLabel& category = category_label(video_error_category(plan.job.videos[v.index]));
        if (!category.retry_helps) {
          j.state = "not_retryable";
          j.note = std::string(category.label) + "：" + std::string(category.hint);
        }
      }
      present.push_back(v.file);
    }
    plan.videos.push_back(std::move(j));
  }
  if (!present.empty() && c.ledger->has_posts_for(plan.job.container_code)) {
    const std::vector<std::string> hashes = co_await hash_files(c.hashers, present);
    std::size_t k = 0;
    for (auto& j : plan.videos) {
      if (!j.video.file_present) continue;
      const std::string& sha = hashes[k++];
      if (j.state == "posted") continue;
      if (auto posted = c.ledger->last_posted(plan.job.container_code, sha)) {
        j.state = "posted";
        j.note = "同样内容已在这个账号发布过（" + posted->at + "，批次 " + posted->batch_id + "）";
      }
    }
  }
  co_return plan;
}

Json plan_json(const ResendPlan& plan) {
  Json videos = Json::array();
  Json counts = {{"ready", 0}, {"unknown", 0}, {"not_retryable", 0}, {"posted", 0}, {"gone", 0}};
  for (const auto& j : plan.videos) {
    videos.push_back({{"index", j.video.index}, {"filename", j.video.filename}, {"state", j.state}, {"note", j.note}});
    counts[j.state] = counts[j.state].get<int>() + 1;
  }
  const bs::Job& job = plan.job;
  Json out = Json::object();
  out["job_id"] = job.job_id;
  out["account_name"] = job.account_name;
  out["container_code"] = job.container_code;
  out["caption"] = job.videos.empty() ? Json(nullptr) : Json(job.videos.front().caption);
  out["music_name"] = job.music_name ? Json(*job.music_name) : Json(nullptr);
  out["skip_music"] = job.skip_music;
  out["content_check"] = job.content_check;
  out["videos"] = std::move(videos);
  out["counts"] = std::move(counts);
  return out;
}

asio::awaitable<Response> get_resend(const Request& req, const DetailContext& c) {
  ResendPlan plan = co_await plan_resend(c, req.path_param("area"), req.path_param("job_id"));
  co_return Response::json(plan_json(plan));
}

const net::Schema& resend_schema() {
  static const net::Schema s{
      net::Field::optional_field("publish_mode", FieldType::String, "schedule").at_most_long(SHORT_TEXT_MAX),
      net::Field::optional_field("first_schedule_at", FieldType::String).at_most_long(SHORT_TEXT_MAX),
      net::Field::optional_field("include_unknown", FieldType::Boolean, false, false),
      net::Field::optional_field("include_not_retryable", FieldType::Boolean, false, false),
  };
  return s;
}

asio::awaitable<Response> post_resend(const Request& req, const DetailContext& c) {
  Json body = net::validate_body(req, resend_schema());
  const std::string mode = body["publish_mode"].is_string() ? body["publish_mode"].get<std::string>() : "schedule";
  bs::ResendOptions options;
  options.publish_mode = mode == "now" ? "now" : "schedule";
  options.schedule = c.uploader.schedule;
  if (mode != "now" && body["first_schedule_at"].is_string() && !body["first_schedule_at"].get<std::string>().empty()) {
    FirstTime parsed = parse_first_time(body["first_schedule_at"].get<std::string>());
    if (parsed.fault == FirstTime::Fault::malformed) throw net::HttpError(400, "bad first_schedule_at: " + parsed.description);
    if (parsed.fault == FirstTime::Fault::has_offset)
      throw net::HttpError(400, "first_schedule_at must be naive (no timezone offset)");
    if (auto refusal = too_soon_message(*parsed.time, c.store.seams.schedule_now())) throw net::HttpError(400, *refusal);
    options.first_schedule_at = parsed.time;
  }
  const bool include_unknown = body["include_unknown"].get<bool>();
  const bool include_not_retryable = body["include_not_retryable"].get<bool>();

  ResendPlan plan = co_await plan_resend(c, req.path_param("area"), req.path_param("job_id"));
  // Like a submission, the new batch keeps away from the account's times planned before.
  if (options.publish_mode != "now")
    options.taken_times = times_to_keep_apart_from(c.store, *c.ledger, options.schedule, plan.job.container_code);
  const fs::path batch_dir = fs::canonical(plan.entry);
  if (!c.resending->insert(batch_dir).second) throw net::HttpError(409, "这个批次正在重发，请稍后刷新再试");
  const ResendingMark mark{c.resending, batch_dir};
  // The files are checked again and the new batch is made without waiting; only the moves run off
  // the loop, and a second resend of this batch is refused until they are done.
  std::vector<bs::UnpublishedVideo> chosen;
  Json left = Json::array();
  for (const auto& j : plan.videos) {
    const bool take = j.state == "ready" || (j.state == "unknown" && include_unknown) ||
                      (j.state == "not_retryable" && include_not_retryable);
    if (take) {
      std::error_code ec;
      if (!fs::is_regular_file(j.video.file, ec))
        throw net::HttpError(409, "文件已被移走，请刷新后再试：" + j.video.filename);
      chosen.push_back(j.video);
    } else {
      left.push_back({{"filename", j.video.filename}, {"state", j.state}, {"note", j.note}});
    }
  }
  if (chosen.empty()) throw net::HttpError(409, "没有可以重发的视频");
  bs::ResendOutcome outcome;
  std::optional<std::string> failure;
  try {
    const bs::ResendMoves resend = bs::begin_resend(c.store, plan.entry, plan.job, chosen, options);
    std::exception_ptr move_failure;
    try {
      std::function<void()> moves = [resend] { bs::move_resent_files(resend); };
      co_await write_off_loop(std::move(moves));
    } catch (...) {
      move_failure = std::current_exception();
    }
    if (move_failure) {
      bs::undo_resend(resend);
      std::rethrow_exception(move_failure);
    }
    bs::finish_resend(resend);
    outcome = {resend.new_batch_dir, resend.moved};
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    logger()->error("resend of {} failed: {}", base::escape_control(plan.job.job_id), base::escape_control(*failure));
    throw net::HttpError(500, *failure);
  }
  const std::string new_id = outcome.new_batch_dir.filename().string();
  logger()->info("resend: {} -> {} ({} video(s), {} left)", plan.job.job_id, new_id, chosen.size(), left.size());
  // The new batch's content waits like a new submission's, so a later submission of it is told.
  const auto executor = co_await asio::this_coro::executor;
  base::spawn_logged(executor, hash_and_record_queued(c.hashers, c.ledger, outcome.new_batch_dir, c.store.seams), logger(),
                     "resend: could not record the queued videos of " + new_id);
  Json out = Json::object();
  out["ok"] = true;
  out["job_id"] = new_id;
  out["path"] = outcome.new_batch_dir.string();
  out["moved"] = outcome.moved;
  out["left"] = std::move(left);
  co_return Response::json(std::move(out));
}

// ------------------------------------------------------------------ detail, calendar

asio::awaitable<Response> get_detail(const Request& req, const DetailContext& c) {
  co_return Response::json(batch_detail(c.store, req.path_param("area"), req.path_param("job_id")));
}

// The week is made from every record, so it is made on the pool like the listings, and only the
// finished answer comes back to the loop.
asio::awaitable<Response> get_calendar(const Request& req, const DetailContext& c) {
  std::function<std::string()> work = [store = c.store, ledger = c.ledger, week_start = req.query_param("week_start"),
                                       now = c.store.now()] {
    auto published_at = [&ledger](const std::string& job_id, const std::string& filename) -> std::optional<std::string> {
      auto e = ledger->last_for_video(job_id, filename);
      if (e && e->event == bs::LEDGER_POSTED) return e->at;
      return std::nullopt;
    };
    return dump_json(calendar_week(bs::list_all_batches(store), week_start, now, published_at));
  };
  std::string answer = co_await build_off_loop(std::move(work));
  co_return Response::text(std::move(answer), "application/json");
}

// ------------------------------------------------------------------ pre-flight

const net::Schema& preflight_schema() {
  static const net::Schema s{
      net::Field::optional_field("container_code", FieldType::Integer),
      net::Field::optional_field("caption", FieldType::String).at_most_long(CAPTION_MAX),
      net::Field::required_field("paths", FieldType::Array).of(FieldType::String).at_most_long(REQUEST_ITEMS_MAX),
  };
  return s;
}

Json problems_json(const std::vector<Problem>& problems) {
  Json out = Json::array();
  for (const auto& p : problems) out.push_back({{"code", p.code}, {"message", p.message}, {"blocking", p.blocking}});
  return out;
}

asio::awaitable<Response> post_preflight(const Request& req, const DetailContext& c) {
  Json body = net::validate_body(req, preflight_schema());
  std::string caption = body["caption"].is_string() ? body["caption"].get<std::string>() : std::string();
  if (caption.empty()) caption = c.uploader.caption_template;

  std::vector<fs::path> paths;
  std::vector<std::vector<Problem>> problems;
  for (const auto& p : body["paths"]) {
    const std::string text = p.get<std::string>();
    if (text.size() > PATH_TEXT_MAX) throw net::HttpError(400, "path too long");
    paths.emplace_back(text);
    problems.push_back(file_problems(paths.back()));
  }
  // Copies within the submission and, with an account chosen, what is known of the content on
  // it, among the files that can be read.
  {
    std::optional<int64_t> code;
    if (body["container_code"].is_number_integer()) code = body["container_code"].get<int64_t>();
    std::vector<std::size_t> readable;
    std::vector<fs::path> to_hash;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      bool blocked = false;
      for (const auto& pr : problems[i]) blocked = blocked || pr.code == "unreadable" || pr.code == "empty";
      if (!blocked) {
        readable.push_back(i);
        to_hash.push_back(paths[i]);
      }
    }
    if (contents_worth_checking(*c.ledger, code, to_hash)) {
      std::vector<std::string> hashes;
      try {
        hashes = co_await hash_files(c.hashers, to_hash);
      } catch (const std::exception& e) {
        // A file that turned unreadable meanwhile is reported as such at submit.
        logger()->warn("preflight: hashing failed: {}", e.what());
      }
      if (!hashes.empty()) {
        const auto findings = content_problems(*c.ledger, code, to_hash, hashes, c.store.clock());
        for (std::size_t k = 0; k < findings.size(); ++k)
          problems[readable[k]].insert(problems[readable[k]].end(), findings[k].begin(), findings[k].end());
      }
    }
  }
  Json files = Json::array();
  bool blocked = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (const auto& pr : problems[i]) blocked = blocked || pr.blocking;
    files.push_back({{"path", paths[i].string()}, {"filename", paths[i].filename().string()}, {"problems", problems_json(problems[i])}});
  }
  const auto caption_faults = caption_problems(caption);
  for (const auto& pr : caption_faults) blocked = blocked || pr.blocking;
  Json out = Json::object();
  out["ok"] = !blocked;
  out["caption"] = {{"length", base::utf8_length(caption)}, {"limit", CAPTION_LIMIT}, {"problems", problems_json(caption_faults)}};
  out["files"] = std::move(files);
  co_return Response::json(std::move(out));
}

}  // namespace

void register_detail_routes(net::Router& router, const AppContext& context) {
  auto shared = std::make_shared<const DetailContext>(DetailContext{context.store(), context.ledger, context.batch_settings.upload, context.hashers});
  auto bound = [shared](asio::awaitable<Response> (*handler)(const Request&, const DetailContext&)) {
    return [shared, handler](const Request& r) { return handler(r, *shared); };
  };
  router.get("/api/task/{area}/{job_id}/detail", bound(get_detail));
  router.get("/api/task/{area}/{job_id}/resend", bound(get_resend));
  router.post("/api/task/{area}/{job_id}/resend", bound(post_resend));
  router.get("/api/calendar", bound(get_calendar));
  router.post("/api/preflight", bound(post_preflight));
}

}  // namespace zentrel::web
