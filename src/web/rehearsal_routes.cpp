/*
 * Queues rehearsals for an account over HTTP and serves back its state, latest report and
 * screenshots. Registration builds one constant RehearsalContext that the three handlers share.
 * Each handler first turns the path's container code into a number, then asks the context's
 * RehearsalRequests; the links added to a report's steps lead back to the screenshot route.
 */
#include "web/rehearsal_routes.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "net/errors.h"
#include "web/local_files.h"
#include "worker/rehearsal_requests.h"

namespace zentrel::web {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using net::Request;
using net::Response;
using Json = nlohmann::ordered_json;

namespace {

struct RehearsalContext {
  worker::RehearsalRequests requests;
  base::Seams seams;
};

int64_t container_code_of(const Request& req) {
  const std::optional<int64_t> code = worker::parse_container_code(req.path_param("container_code"));
  // Text that does not parse ends the request with a 400 before the handler queues or looks up
  // anything.
  if (!code) throw net::HttpError(400, "container_code must be a number");
  return *code;
}

std::string shot_url(int64_t code, const std::string& file) {
  return "/rehearsal-shots/" + std::to_string(code) + "/" + file;
}

asio::awaitable<Response> post_rehearsal(const Request& req, const RehearsalContext& c) {
  const int64_t code = container_code_of(req);
  const bool queued = c.requests.request(code, c.seams.now());
  Json out;
  out["ok"] = true;
  out["queued"] = queued;
  out["state"] = worker::to_string(c.requests.state(code));
  // 202 when this call queued a rehearsal, 200 when request() declined; the state is read after
  // the request, so it already reflects it.
  co_return Response::json(out, queued ? 202 : 200);
}

asio::awaitable<Response> get_rehearsal(const Request& req, const RehearsalContext& c) {
  const int64_t code = container_code_of(req);
  Json out;
  out["container_code"] = code;
  out["state"] = worker::to_string(c.requests.state(code));
  std::optional<Json> report = c.requests.latest_report(code);
  // A missing "steps" key is added as null by this lookup, and the report then goes out without
  // links.
  if (report && (*report)["steps"].is_array()) {
    for (auto& step : (*report)["steps"]) {
      if (!step.is_object()) continue;
      const Json file = step.value("screenshot", Json());  // a copy: adding a key moves the others
      // Code 42 with "a.png" gives "/rehearsal-shots/42/a.png"; a step whose screenshot is not a
      // string gets null.
      step["screenshot_url"] = file.is_string() ? Json(shot_url(code, file.get<std::string>())) : Json(nullptr);
    }
  }
  out["report"] = report ? *report : Json(nullptr);
  co_return Response::json(out);
}

asio::awaitable<Response> get_rehearsal_shot(const Request& req, const RehearsalContext& c) {
  const int64_t code = container_code_of(req);
  const std::string& name = req.path_param("filename");
  const auto target = file_below(c.requests.shots_dir(code), {name});
  // The extension is compared in lower case, so "A.PNG" passes; an unresolved name and a wrong
  // type get the same 404.
  if (!target || base::lower_ascii(fs::path(name).extension().string()) != ".png")
    throw net::HttpError(404, net::reason_phrase(404));
  co_return net::file_response(req, *target);
}

}  // namespace

void register_rehearsal_routes(net::Router& router, const AppContext& context) {
  auto shared = std::make_shared<const RehearsalContext>(
      RehearsalContext{worker::RehearsalRequests::beside(context.folders), context.seams});
  auto bound = [shared](asio::awaitable<Response> (*handler)(const Request&, const RehearsalContext&)) {
    // The handler's coroutine holds the context by reference only, so this lambda's shared pointer
    // must outlive it.
    return [shared, handler](const Request& r) { return handler(r, *shared); };
  };
  router.post("/api/accounts/{container_code}/rehearsal", bound(post_rehearsal));
  router.get("/api/accounts/{container_code}/rehearsal", bound(get_rehearsal));
  router.mark_polled("/api/accounts/{container_code}/rehearsal");  // asked every few seconds while one runs
  router.get("/rehearsal-shots/{container_code}/{filename}", bound(get_rehearsal_shot));
}

}  // namespace zentrel::web
