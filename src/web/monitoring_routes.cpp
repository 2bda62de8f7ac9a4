#include "web/monitoring_routes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/heap.h"
#include "base/log.h"
#include "base/text.h"
#include "batch_store/account_holds.h"
#include "batch_store/queue.h"
#include "net/errors.h"
#include "net/validation.h"
#include "signin/context.h"
#include "web/bundles.h"
#include "web/category_labels.h"
#include "web/hold_routes.h"
#include "web/listing_tag.h"
#include "web/monitoring.h"
#include "web/record_index.h"
#include "worker/daily_cap.h"
#include "worker/health.h"

namespace zentrel::web {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using net::Request;
using net::Response;

namespace {

const log::UnitLogger logger{"web.monitoring"};

constexpr std::size_t LARGE_LISTING = 1000;

// The worker's health with the sign-in session's state.
Json health_now(const worker::Health& health, const signin::SigninContext& signin) {
  Json h = health.to_json();
  const bool auth = signin.enabled();
  // A token the watchdog saw refused is held until sign-out, but it no longer signs anything in.
  const bool valid = !auth || (signin.client->is_authenticated() && !signin.client->session_expired());
  h["session"] = {{"required", auth}, {"valid", valid}};
  return h;
}

// What these routes share: the batch store, the sign-in state and the listing kept between polls.
struct MonitoringContext {
  batch_store::Store store;
  signin::SigninContext signin;
  std::shared_ptr<RecordIndex> index;
  std::shared_ptr<const worker::Health> health;
  std::shared_ptr<batch_store::PostingLedger> ledger;  // and the account holds kept beside it
  int daily_cap = 0;  // worker.max_posts_per_account_per_day
};

// The accounts that reached the daily cap today, [{"container_code", "posts"}]; empty without a
// cap, null when the ledger cannot be read.
Json capped_now(const MonitoringContext& c) {
  Json out = Json::array();
  try {
    for (const auto& [code, posts] : worker::accounts_at_daily_cap(*c.ledger, c.daily_cap, c.store.seams))
      out.push_back({{"container_code", code}, {"posts", posts}});
    return out;
  } catch (const std::exception& e) {
    logger()->error("today's posts cannot be counted: {}", base::escape_control(e.what()));
    return nullptr;
  }
}

// The accounts on hold, for the overview's attention panel; null when they cannot be read.
Json holds_now(const MonitoringContext& c) {
  try {
    batch_store::AccountHolds holds(c.ledger->database());
    return holds_json(holds)["holds"];
  } catch (const std::exception& e) {
    logger()->error("the account holds cannot be read: {}", base::escape_control(e.what()));
    return nullptr;
  }
}

// An answer with its entity tag; no answer when the asker's copy (named by If-None-Match) is
// still the answer.
template <class Answer>
struct Tagged {
  std::string tag;
  std::optional<Answer> answer;
};

// The listings are polled by every open tab while the same loop drives the browsers: reading the
// records, comparing tags and building the answer happen on the pool, and only the finished answer
// comes back. `extra` is what else the answer carries (it is part of the tag).
template <class Answer>
asio::awaitable<Tagged<Answer>> off_loop(const MonitoringContext& c, const Request& req, std::string extra,
                                         std::function<Answer(const Listing&)> answer) {
  auto result = std::make_shared<Tagged<Answer>>();
  // The ticket is drawn as the request arrives: the listings a page asks for together share a walk.
  std::function<void()> work = [index = c.index, ticket = c.index->ticket(), answer = std::move(answer), result,
                                target = req.target,
                                held = req.header("If-None-Match"), now = c.store.now(), extra = std::move(extra)] {
    bool large = false;
    {
      const Listing listing = index->refresh(ticket);
      result->tag = listing_tag(listing, target, now, extra);
      if (!none_match_names(held, result->tag)) result->answer = answer(listing);
      large = listing.size() >= LARGE_LISTING;
    }
    // An answer over a large listing freed as many small blocks as it has batches.
    if (large) base::release_free_heap_pages();
  };
  co_await write_off_loop(std::move(work));
  Tagged<Answer> out = std::move(*result);
  co_return out;
}

Response tagged(std::optional<Response> answer, std::string tag) {
  Response res = answer ? std::move(*answer) : Response::text("", "application/json", 304);
  res.set_header("ETag", std::move(tag));
  res.set_header("Cache-Control", "no-cache");
  return res;
}

// (Each answer is made a named local before the co_await: temporaries inside co_await
// expressions are freed twice by some compilers.)
asio::awaitable<Response> json_text_off_loop(const MonitoringContext& c, const Request& req,
                                             std::function<std::string(const Listing&)> answer) {
  Tagged<std::string> out = co_await off_loop<std::string>(c, req, {}, std::move(answer));
  std::optional<Response> body;
  if (out.answer) body = Response::text(std::move(*out.answer), "application/json");
  co_return tagged(std::move(body), std::move(out.tag));
}

asio::awaitable<Response> get_by_account(const Request& req, const MonitoringContext& c) {
  std::function<std::string(const Listing&)> answer = [now = c.store.now(),
                                                        only_unfinished = net::query_bool(req, "only_unfinished", false)](
                                                           const Listing& l) {
    return dump_json(by_account(l, now, only_unfinished));
  };
  co_return co_await json_text_off_loop(c, req, std::move(answer));
}

asio::awaitable<Response> get_by_date(const Request& req, const MonitoringContext& c) {
  std::function<std::string(const Listing&)> answer = [date = req.query_param("date"), now = c.store.now()](
                                                          const Listing& l) { return by_date(l, date, now); };
  co_return co_await json_text_off_loop(c, req, std::move(answer));
}

// The days of the listing with their totals, a day's batches left to "/api/by-date?date=".
asio::awaitable<Response> get_days(const Request& req, const MonitoringContext& c) {
  std::optional<long long> code;
  if (req.query_param("container_code")) code = net::query_int(req, "container_code");
  std::function<std::string(const Listing&)> answer = [code, now = c.store.now()](const Listing& l) {
    return dump_json(days_summary(l, code, now));
  };
  co_return co_await json_text_off_loop(c, req, std::move(answer));
}

asio::awaitable<Response> get_overview(const Request& req, const MonitoringContext& c) {
  Json health = health_now(*c.health, c.signin);
  Json holds = holds_now(c);
  health["held_accounts"] = holds.is_array() ? Json(holds.size()) : Json(nullptr);
  Json capped = Json::object();
  capped["cap"] = c.daily_cap;
  capped["accounts"] = capped_now(c);
  std::function<Json(const Listing&)> answer = [date = req.query_param("date"), now = c.store.now()](
                                                   const Listing& l) { return overview(l, date, now); };
  Tagged<Json> out =
      co_await off_loop<Json>(c, req, dump_json(health) + dump_json(holds) + dump_json(capped), std::move(answer));
  std::optional<Response> body;
  if (out.answer) {
    (*out.answer)["health"] = std::move(health);
    (*out.answer)["holds"] = std::move(holds);
    (*out.answer)["daily_cap"] = std::move(capped);
    body = Response::json(*out.answer);
  }
  co_return tagged(std::move(body), std::move(out.tag));
}

asio::awaitable<Response> get_tasks(const Request& req, const MonitoringContext& c) {
  std::function<std::string(const Listing&)> answer = [](const Listing& l) { return dump_json(tasks_list(l)); };
  co_return co_await json_text_off_loop(c, req, std::move(answer));
}

asio::awaitable<Response> get_task(const Request& req, const MonitoringContext& c) {
  auto entry = batch_entry_path(c.store.folders, req.path_param("area"), req.path_param("job_id"));
  std::error_code ec;
  if (!entry || !fs::exists(*entry, ec)) throw net::HttpError(404, "not found");
  Json out = Json::object();
  out["job"] = batch_store::to_json(batch_store::read_job(*entry, c.store.clock()));
  out["path"] = entry->string();
  co_return Response::json(out);
}

asio::awaitable<Response> post_cancel(const Request& req, const MonitoringContext& c) {
  const std::string& job_id = req.path_param("job_id");
  const fs::path entry = detail::_resolve_batch(c.store.folders, req.path_param("area"), job_id);
  if (!batch_store::request_cancel(entry, c.store.clock())) throw net::HttpError(409, "batch already finalized");
  logger()->info("cancel requested for {}", job_id);
  Json out = Json::object();
  out["ok"] = true;
  out["job_id"] = job_id;
  co_return Response::json(out);
}

// Screenshots only: the DOM digests beside them are pages of another site and travel in bundles.
bool is_screenshot_name(const std::string& filename) {
  const std::string ext = base::lower_ascii(fs::path(filename).extension().string());
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

asio::awaitable<Response> get_shot(const Request& req, const MonitoringContext& c) {
  auto file = shot_file(c.store.folders, req.path_param("area"), req.path_param("job_id"), req.path_param("video_idx"),
                        req.path_param("filename"));
  if (!file || !is_screenshot_name(file->filename().string())) throw net::HttpError(404, net::reason_phrase(404));
  co_return net::file_response(req, *file);
}

// The failure categories with what the dashboard shows for each; the same on every call.
asio::awaitable<Response> get_failure_categories(const Request&) {
  static const Json answer = category_labels_json();
  co_return Response::json(answer);
}

}  // namespace

void register_monitoring_routes(net::Router& router, const AppContext& context) {
  auto shared = std::make_shared<const MonitoringContext>(
      MonitoringContext{context.store(), context.signin,
                        context.listing ? context.listing : std::make_shared<RecordIndex>(context.store()), context.health,
                        context.ledger, context.batch_settings.worker.max_posts_per_account_per_day});
  auto bound = [shared](asio::awaitable<Response> (*handler)(const Request&, const MonitoringContext&)) {
    return [shared, handler](const Request& r) { return handler(r, *shared); };
  };
  router.get("/api/by-account", bound(get_by_account));
  router.get("/api/by-date", bound(get_by_date));
  router.get("/api/days", bound(get_days));
  router.get("/api/overview", bound(get_overview));
  router.get("/api/tasks", bound(get_tasks));
  router.get("/api/task/{area}/{job_id}", bound(get_task));
  router.post("/api/task/{area}/{job_id}/cancel", bound(post_cancel));
  router.get("/shots/{area}/{job_id}/{video_idx}/{filename}", bound(get_shot));
  router.get("/api/failure-categories", get_failure_categories);
  for (const char* polled : {"/api/by-account", "/api/by-date", "/api/days", "/api/overview", "/api/tasks"}) router.mark_polled(polled);
}

}  // namespace zentrel::web
