/*
 * Talks to a local HTTP service by POSTing JSON and reading back an envelope with a code, a
 * message and a data object. Every request goes through _post, which returns the envelope only
 * when its code reports success and throws otherwise, so the callers handle only good replies.
 * Starting a browser also puts a focus snapshot before the request and a detached focus restore
 * after it. The data object a start returns is what cdp_url turns into a DevTools address.
 */
#include "environments/hub_client.h"

#include <chrono>
#include <cmath>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/json_read.h"
#include "base/log.h"
#include "base/spawn.h"
#include "net/http_client.h"

namespace zentrel::environments {

namespace asio = boost::asio;

namespace {

const log::UnitLogger logger{"hub_client"};

// Both the size asked for and the test for the last page in list_envs, so the two must stay equal.
constexpr int kPageSize = 200;
// Bounds the listing loop even if the service keeps sending full pages: 50 pages of 200 give at
// most 10000 records.
constexpr int kMaxPages = 50;

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A member of the envelope as it appears in a message: text as it is, other values as JSON,
// an absent member as "None".
std::string shown(const Json& envelope, const char* key) {
  if (!envelope.is_object() || !envelope.contains(key)) return "None";
  const Json& v = envelope.at(key);
  if (v.is_string()) return base::excerpt(v.get<std::string>(), 300);
  if (v.is_null()) return "None";
  // The replace handler keeps dump from throwing on invalid UTF-8, which would hide the error
  // being reported.
  return base::excerpt(v.dump(-1, ' ', false, Json::error_handler_t::replace), 300);
}

// Only integer 0 and the exact text "0" pass. A missing code, null, 0.0 or "00" counts as failure.
bool code_is_success(const Json& envelope) {
  if (!envelope.is_object() || !envelope.contains("code")) return false;
  const Json& c = envelope.at("code");
  if (c.is_number_integer() || c.is_number_unsigned()) return c.get<long long>() == 0;
  if (c.is_string()) return c.get<std::string>() == "0";
  return false;
}

// Falls back to an empty object, so callers can look up members without checking the type first.
Json data_of(const Json& envelope) {
  if (envelope.is_object() && envelope.contains("data") && envelope.at("data").is_object()) return envelope.at("data");
  return Json::object();
}

}  // namespace

HubStudioClient::HubStudioClient(const shell::HubSettings& settings, base::Seams seams)
    : base_url_(strip_trailing_slashes(settings.base_url)), timeout_(settings.timeout_seconds),
      preserve_focus_(settings.preserve_focus), focus_restore_delay_(settings.focus_restore_delay_seconds),
      seams_(seams) {}

int64_t HubStudioClient::container_code_int(const Json& code) {
  if (code.is_number_integer() || code.is_number_unsigned()) {
    if (auto n = base::whole_number(code)) return *n;
    throw std::invalid_argument("invalid container code: " + code.dump());
  }
  if (code.is_string()) {
    std::string s = code.get<std::string>();
    auto b = s.find_first_not_of(" \t\r\n");
    auto e = s.find_last_not_of(" \t\r\n");
    std::string t = b == std::string::npos ? "" : s.substr(b, e - b + 1);
    size_t start = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    // At most 18 characters, sign included, keeps std::stoll within 64 bits. " +42\n" is trimmed
    // to "+42" and gives 42; a lone "-" has no digit after start and is refused.
    if (start < t.size() && t.size() < 19 && t.find_first_not_of("0123456789", start) == std::string::npos)
      return std::stoll(t);
    throw std::invalid_argument("invalid container code: '" + s + "'");
  }
  throw std::invalid_argument("invalid container code: " + code.dump());
}

asio::awaitable<Json> HubStudioClient::_post(std::string path, Json body) const {
  const std::string url = base_url_ + path;
  // The setting is in fractional seconds: 2.5 becomes 2500 ms.
  auto ms = std::chrono::milliseconds(static_cast<long long>(std::llround(timeout_ * 1000)));
  net::HttpClient http(net::ClientOptions::with_timeout(ms));
  net::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = body.dump();
  req.content_type = "application/json";
  net::HttpResponse res = co_await http.send(req);
  // Checked before parsing, so an HTTP error with a non-JSON body is reported as the HTTP failure.
  net::raise_for_status(res, req);
  Json envelope = base::parse_outside_json(res.body);
  if (!code_is_success(envelope))
    throw HubStudioError(path + " code=" + shown(envelope, "code") + " msg=" + shown(envelope, "msg"));
  co_return envelope;
}

asio::awaitable<void> HubStudioClient::probe() const {
  Json body = Json::object();
  body["current"] = 1;
  body["size"] = 1;
  Json envelope = co_await _post("/api/v1/env/list", body);
}

asio::awaitable<std::vector<Json>> HubStudioClient::list_envs() const {
  std::vector<Json> all;
  for (int page = 1; page <= kMaxPages; ++page) {
    Json body = Json::object();
    body["current"] = page;
    body["size"] = kPageSize;
    Json envelope = co_await _post("/api/v1/env/list", body);
    Json data = data_of(envelope);
    Json list = data.contains("list") && data["list"].is_array() ? data["list"] : Json::array();
    if (list.empty()) break;
    for (auto& env : list) all.push_back(std::move(env));
    // A short page is the last: 450 records take three requests (200, 200, 50), while exactly 400
    // need a third, empty one. Moving the elements out above leaves the array's size unchanged.
    if (list.size() < static_cast<size_t>(kPageSize)) break;
  }
  co_return all;
}

asio::awaitable<Json> HubStudioClient::start_browser(int64_t container_code) const {
  Json body = Json::object();
  body["containerCode"] = container_code;
  std::optional<FocusSnapshot> snapshot;
  if (preserve_focus_ && focus_.snapshot) {
    // Awaited to the end before the start request goes out: the snapshot must see the operator's
    // application, not the browser window the start brings up.
    try {
      snapshot = co_await focus_.snapshot();
    } catch (const std::exception& e) {
      // A failed snapshot does not stop the start; snapshot stays empty and the restore below is
      // skipped.
      logger()->debug("focus snapshot failed: {}", e.what());
    }
  }
  if (snapshot) logger()->debug("preserving focus: {} (pid={})", snapshot->name, snapshot->pid);
  Json envelope = co_await _post("/api/v1/browser/start", body);
  // Reached only when the start succeeded, since _post throws otherwise.
  if (snapshot && focus_.restore) {
    // Runs on its own; the start does not wait for it and its outcome changes nothing here.
    base::spawn_logged(co_await asio::this_coro::executor, focus_.restore(snapshot, focus_restore_delay_, seams_), logger(),
                       "focus restore task failed");
  }
  co_return data_of(envelope);
}

asio::awaitable<Json> HubStudioClient::stop_browser(int64_t container_code) const {
  Json body = Json::object();
  body["containerCode"] = container_code;
  Json envelope = co_await _post("/api/v1/browser/stop", body);
  co_return data_of(envelope);
}

std::string HubStudioClient::cdp_url(const Json& data) {
  const Json* port = nullptr;
  if (data.is_object() && data.contains("debuggingPort")) port = &data.at("debuggingPort");
  const auto port_number = port ? base::whole_number(*port) : std::nullopt;
  // Refuses a port that is absent, null, false, empty text, or a number that is not whole or lies
  // outside 1 to 65535.
  bool unusable = !port || port->is_null() || (port->is_number() && (!port_number || *port_number < 1 || *port_number > 65535)) ||
                  (port->is_string() && port->get<std::string>().empty()) || (port->is_boolean() && !port->get<bool>());
  if (unusable)
    throw HubStudioError("no debuggingPort in response: " +
                         base::excerpt(data.dump(-1, ' ', false, Json::error_handler_t::replace), 300));
  std::string text = port->is_string() ? port->get<std::string>()
                     : port_number    ? std::to_string(*port_number)
                                      : port->dump();
  return "http://127.0.0.1:" + text;
}

}  // namespace zentrel::environments
