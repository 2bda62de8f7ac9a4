#include "web/monitoring_routes.h"

#include <memory>
#include <system_error>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "batch_store/queue.h"
#include "net/errors.h"
#include "signin/context.h"
#include "web/monitoring.h"
#include "worker/health.h"

namespace zentrel::web {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using net::Request;
using net::Response;

namespace {

// The worker's health with the sign-in session's state.
Json health_now(const signin::SigninContext& signin) {
  Json h = worker::health_json();
  const bool auth = signin.enabled();
  // A token the watchdog saw refused is held until sign-out, but it no longer signs anything in.
  const bool valid = !auth || (signin.client->is_authenticated() && !signin.client->session_expired());
  h["session"] = {{"required", auth}, {"valid", valid}};
  return h;
}

asio::awaitable<Response> get_by_account(const Request& req) {
  co_return Response::json(by_account(batch_store::list_all_batches(), base::clock().now()));
}

asio::awaitable<Response> get_by_date(const Request& req) {
  co_return Response::json(by_date(batch_store::list_all_batches(), req.query_param("date"), base::clock().now()));
}

asio::awaitable<Response> get_overview(const Request& req, const signin::SigninContext& signin) {
  Json out = overview(batch_store::list_all_batches(), req.query_param("date"), base::clock().now());
  out["health"] = health_now(signin);
  co_return Response::json(std::move(out));
}

asio::awaitable<Response> get_tasks(const Request& req) {
  co_return Response::json(tasks_list(batch_store::list_all_batches()));
}

asio::awaitable<Response> get_task(const Request& req) {
  auto entry = batch_entry_path(req.path_param("area"), req.path_param("job_id"));
  std::error_code ec;
  if (!entry || !fs::exists(*entry, ec)) throw net::HttpError(404, "not found");
  Json out = Json::object();
  out["job"] = batch_store::to_json(batch_store::read_job(*entry));
  out["path"] = entry->string();
  co_return Response::json(out);
}

asio::awaitable<Response> post_cancel(const Request& req) {
  const std::string& job_id = req.path_param("job_id");
  const fs::path entry = _resolve_batch(req.path_param("area"), job_id);
  if (!batch_store::request_cancel(entry)) throw net::HttpError(409, "batch already finalized");
  log::get("web.monitoring")->info("cancel requested for {}", job_id);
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

asio::awaitable<Response> get_shot(const Request& req) {
  auto file = shot_file(req.path_param("area"), req.path_param("job_id"), req.path_param("video_idx"),
                        req.path_param("filename"));
  if (!file || !is_screenshot_name(file->filename().string())) throw net::HttpError(404, net::reason_phrase(404));
  co_return net::file_response(req, *file);
}

}  // namespace

void register_monitoring_routes(net::Router& router, const AppContext& context) {
  auto signin = std::make_shared<const signin::SigninContext>(context.signin);
  router.get("/api/by-account", get_by_account);
  router.get("/api/by-date", get_by_date);
  router.get("/api/overview", [signin](const Request& r) { return get_overview(r, *signin); });
  router.get("/api/tasks", get_tasks);
  router.get("/api/task/{area}/{job_id}", get_task);
  router.post("/api/task/{area}/{job_id}/cancel", post_cancel);
  router.get("/shots/{area}/{job_id}/{video_idx}/{filename}", get_shot);
  for (const char* polled : {"/api/by-account", "/api/by-date", "/api/overview", "/api/tasks"}) router.mark_polled(polled);
}

}  // namespace zentrel::web
