/*
 * Writes messages sent by the page into the program's log, and packs logs into zip bundles that
 * are streamed back as a download or posted to a receiving service. The bundle routes share one
 * Receiver, fixed at registration, while the session token is read anew for each upload. Each
 * bundle is written off the loop into a BundleFile whose shared holder must live until the file
 * has been sent. A missing token gives 401 and a failed transfer 502; a receiver status of 400 or
 * more becomes the route's own status.
 */
#include "web/diagnostics_routes.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/json_read.h"
#include "base/log.h"
#include "base/schedule_zone.h"
#include "base/text.h"
#include "batch_store/queue.h"
#include "net/errors.h"
#include "net/http_client.h"
#include "net/multipart.h"
#include "net/validation.h"
#include "signin/sentorra_client.h"
#include "signin/service_address.h"
#include "web/bundles.h"
#include "web/monitoring.h"

namespace zentrel::web {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using net::Request;
using net::Response;

namespace {

const log::UnitLogger logger{"web.diagnostics"};
// The dashboard's own lines, relayed under the web log.
const log::UnitLogger client_log{"web"};

// Compared with base::utf8_length, not with the byte count; the truncation mark comes on top of
// it.
constexpr std::size_t CLIENT_LOG_DATA_MAX = 2000;

const net::Schema& client_log_schema() {
  static const net::Schema schema{
      net::Field::required_field("level", net::FieldType::String),
      net::Field::required_field("event", net::FieldType::String),
      net::Field::optional_field("data", net::FieldType::Object, Json::object(), false),
  };
  return schema;
}

// A text from the page as one log line of bounded length: a newline inside it would let the page
// write lines that look like the program's own into the log that bundles carry.
std::string one_log_line(const std::string& text) {
  // The cut comes before the escaping, so an escape is never split. A text of 2001 characters
  // keeps 2000 and gains the 14 of the mark, plus whatever the escaping adds.
  if (base::utf8_length(text) <= CLIENT_LOG_DATA_MAX) return base::escape_control(text);
  return base::escape_control(base::utf8_truncate(text, CLIENT_LOG_DATA_MAX)) + "...(truncated)";
}

asio::awaitable<Response> post_client_log(const Request& req) {
  const Json body = net::validate_body(req, client_log_schema());
  std::string level = one_log_line(base::lower_ascii(body["level"].get<std::string>()));
  if (level.empty()) level = "info";
  // Strict dumping would throw on invalid UTF-8 in the page's data, so bad bytes are replaced.
  // Without indentation the JSON is a single line and newlines inside strings are written as
  // escapes, which is why the payload skips one_log_line.
  std::string payload = body["data"].dump(-1, ' ', false, Json::error_handler_t::replace);
  if (base::utf8_length(payload) > CLIENT_LOG_DATA_MAX) {
    payload = base::utf8_truncate(payload, CLIENT_LOG_DATA_MAX) + "...(truncated)";
  }
  const std::string event = one_log_line(body["event"].get<std::string>());
  const auto& web_log = client_log();
  // Only the exact words error and warn choose another severity. A level of "Warning" is lowered
  // to "warning" and logged as info, with the word still shown in the line.
  if (level == "error") web_log->error("[client] {} {} {}", level, event, payload);
  else if (level == "warn") web_log->warn("[client] {} {} {}", level, event, payload);
  else web_log->info("[client] {} {} {}", level, event, payload);
  Json out = Json::object();
  out["ok"] = true;
  co_return Response::json(out);
}

// The bundle of one batch, written to a bundle file off the loop. The work is held in a named
// local: g++ 12 destroys a lambda temporary of a co_await statement twice.
asio::awaitable<std::shared_ptr<BundleFile>> batch_bundle(fs::path entry) {
  auto file = std::make_shared<BundleFile>();
  // The work captures the path alone; the local shared pointer in this coroutine keeps the
  // BundleFile alive while the pool writes to it.
  std::function<void()> work = [entry, out = file->path()] { write_log_bundle(out, entry, bundle_log_files()); };
  co_await write_off_loop(std::move(work));
  co_return file;
}

// Where bundles go and with whose session, and the batch store they are made from.
struct Receiver {
  std::string url;
  std::shared_ptr<signin::SentorraClient> signin;
  batch_store::Store store;
};

asio::awaitable<Response> get_log_bundle(const Request& req, const Receiver& receiver) {
  const std::string& job_id = req.path_param("job_id");
  const fs::path entry = detail::_resolve_batch(receiver.store.folders, req.path_param("area"), job_id);
  std::shared_ptr<BundleFile> zip = co_await batch_bundle(entry);
  // The name goes between double quotes in a header: characters that would end it are replaced.
  std::string name = job_id + "_log.zip";
  for (char& c : name) {
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') c = '_';
  }
  // The answer streams the file and holds it until it has been sent; then it is removed.
  Response res;
  res.headers.emplace_back("Content-Type", "application/zip");
  res.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  // The whole file is sent, from offset 0 to its size, so the size is read only after the bundle
  // is complete.
  res.file = net::FileBody{zip->path(), 0, fs::file_size(zip->path()), zip};
  co_return res;
}

// Posts a bundle file to the receiver, streamed from disk; transfer failures throw net::HttpClientError.
asio::awaitable<net::HttpResponse> send_bundle(std::string url, std::string token, std::string batch_id,
                                               fs::path zip) {
  // Checked before the Authorization header is built, so the token does not go to an address this
  // call refuses. The parameters are taken by value because the coroutine needs its own copies
  // across the wait.
  signin::require_usable_address(url, "log_upload.url");
  net::MultipartForm form;
  form.add_field("batch_id", batch_id);
  form.add_file_from("file", batch_id + ".zip", "application/zip", std::move(zip));
  net::Headers headers;
  headers.emplace_back("Authorization", "Bearer " + token);
  net::HttpClient client(net::ClientOptions::with_timeout(std::chrono::seconds(60)));
  // Awaited here instead of handing the awaitable on: the client is a local and has to outlive the
  // transfer.
  co_return co_await client.post_multipart(std::move(url), std::move(form), std::move(headers));
}

std::string answer_start(const std::string& body, std::size_t n) {
  // Invalid bytes are replaced first, so that the cut and the error message work on valid UTF-8
  // whatever the receiver answered.
  return base::utf8_truncate(utf8_replacing(body), n);
}

asio::awaitable<Response> post_upload_log(const Request& req, const Receiver& receiver) {
  const std::string& job_id = req.path_param("job_id");
  const fs::path entry = detail::_resolve_batch(receiver.store.folders, req.path_param("area"), job_id);
  std::shared_ptr<BundleFile> zip = co_await batch_bundle(entry);
  const std::string& url = receiver.url;
  // Read after the bundle is written, so the upload uses the session as it is at sending time, not
  // as it was when the request came in.
  const auto token = receiver.signin->session_token();
  if (!token || token->empty()) throw net::HttpError(401, "no session to upload with");

  net::HttpResponse answer;
  try {
    answer = co_await send_bundle(url, *token, job_id, zip->path());
  } catch (const net::HttpClientError& e) {
    throw net::HttpError(502, std::string("upload failed: ") + e.what());
  }
  // Passes the receiver's refusal on under its own status, for example 413 as 413, with at most
  // 500 characters of its answer.
  if (answer.status >= 400) throw net::HttpError(answer.status, answer_start(answer.body, 500));
  Json out = Json::object();
  out["ok"] = true;
  out["server_response"] = answer.json();
  co_return Response::json(out);
}

asio::awaitable<Response> post_upload_app_log(const Request& req, const Receiver& receiver) {
  auto rows = batch_store::list_all_batches(receiver.store);
  // One moment serves both the choice of log files and the bundle's content, so the two agree even
  // if the writing starts later.
  const auto now = receiver.store.now();
  auto zip = std::make_shared<BundleFile>();
  std::function<void()> work = [rows = std::move(rows), now, out = zip->path()] {
    write_app_log_bundle(out, rows, app_log_bundle_files(now), now);
  };
  co_await write_off_loop(std::move(work));
  const std::string& url = receiver.url;
  const auto token = receiver.signin->session_token();
  if (!token || token->empty()) {
    throw net::HttpError(401, "本地没有有效的 Sentorra 会话，请重新登录后再试");
  }
  // A fresh time, taken after the bundle is written. It has a resolution of one second, so two
  // uploads within the same second carry the same id.
  const std::string batch_id = "applog_" + base::machine_local_format(receiver.store.now(), "%Y%m%d_%H%M%S");
  logger()->info("upload-app-log: posting {} bytes to {} as batch_id={}", fs::file_size(zip->path()), url, batch_id);

  net::HttpResponse answer;
  try {
    answer = co_await send_bundle(url, *token, batch_id, zip->path());
  } catch (const net::HttpClientError& e) {
    logger()->error("upload-app-log: network error\n{}", base::escape_control(e.what()));
    throw net::HttpError(502, std::string("网络连接失败：") + e.what());
  }
  // Must come before the general check below, which would also catch 401 and lose the advice to
  // sign in again.
  if (answer.status == 401) {
    logger()->warn("upload-app-log: remote rejected token (401). Token may be expired.");
    throw net::HttpError(401, "服务器拒绝了登录 token（可能已过期），请重新登录后再试");
  }
  if (answer.status >= 400) {
    const std::string start = answer_start(answer.body, 300);
    logger()->warn("upload-app-log: remote returned {}: {}", answer.status, base::escape_control(start));
    throw net::HttpError(answer.status, "服务器返回错误 " + std::to_string(answer.status) + ": " + start);
  }
  const Json server = answer.json();
  // Used for the log line only; the page gets the receiver's whole answer. A string is taken as it
  // is, another value is dumped (7 becomes "7"), and an answer without the key logs "?".
  std::string saved = "?";
  if (server.is_object() && server.contains("saved")) {
    saved = base::excerpt(server["saved"].is_string() ? server["saved"].get<std::string>() : server["saved"].dump());
  }
  logger()->info("upload-app-log: success, saved as {}", saved);
  Json out = Json::object();
  out["ok"] = true;
  out["batch_id"] = batch_id;
  out["server_response"] = server;
  co_return Response::json(out);
}

}  // namespace

void register_diagnostics_routes(net::Router& router, const AppContext& context) {
  // The upload address is worked out once here, so later changes to the settings do not reach
  // these routes. Each handler holds a share of the Receiver because the coroutines take it by
  // reference and use it after their waits.
  auto receiver = std::make_shared<const Receiver>(Receiver{signin::log_upload_url(context.log_upload), context.signin.client, context.store()});
  router.post("/api/client-log", post_client_log);
  router.get("/api/task/{area}/{job_id}/log-bundle", [receiver](const Request& r) { return get_log_bundle(r, *receiver); });
  router.post("/api/task/{area}/{job_id}/upload-log",
              [receiver](const Request& r) { return post_upload_log(r, *receiver); });
  router.post("/api/upload-app-log", [receiver](const Request& r) { return post_upload_app_log(r, *receiver); });
}

}  // namespace zentrel::web
