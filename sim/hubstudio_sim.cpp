/*
 * Answers three POST paths from an in-memory environment list and a map of Chromium processes
 * keyed by container code. A request enters handle(), which records it, applies the delay and
 * failure knobs, and only then calls answer() for the real work; envelope() wraps the successful
 * results. Handlers suspend while a browser starts or ends, so other requests may change the map
 * meanwhile. Stopping halts the server first and then drops the browsers.
 */
#include "sim/hubstudio_sim.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"

namespace zentrel::sim {

namespace asio = boost::asio;

namespace {
log::Logger lg() { return log::get("sim.hubstudio"); }
}  // namespace

HubStudioSim::HubStudioSim(asio::any_io_executor executor, HubStudioSimOptions options)
    : executor_(executor), options_(std::move(options)),
      server_(executor, router_, net::ServerOptions{options_.host, options_.port}) {
  for (const char* path : {"/api/v1/env/list", "/api/v1/browser/start", "/api/v1/browser/stop"})
    router_.post(path, [this](const net::Request& r) { return handle(r); });
}

HubStudioSim::~HubStudioSim() {
  server_.stop();
  browsers_.clear();  // each stops its browser
}

void HubStudioSim::start() { server_.start(); }

void HubStudioSim::stop() {
  server_.stop();
  browsers_.clear();
}

Json HubStudioSim::make_environment(long long code, const std::string& name) {
  Json env = Json::object();
  env["containerCode"] = code;
  env["containerName"] = name.empty() ? "account-" + std::to_string(code) : name;
  env["lastUsedIp"] = "203.0.113." + std::to_string(code % 250 + 1);
  env["lastCountry"] = "Mexico";
  return env;
}

void HubStudioSim::generate_environments(int count, long long first_code) {
  options_.environments.clear();
  for (int i = 0; i < count; ++i) options_.environments.push_back(make_environment(first_code + i));
}

void HubStudioSim::fail(const std::string& path, Json code, std::string msg, int times) {
  // A second call for the same path replaces the first, its remaining count included.
  failures_[path] = Failure{std::move(code), std::move(msg), times};
}

std::size_t HubStudioSim::calls_to(const std::string& path) const {
  std::size_t n = 0;
  for (const auto& c : calls_)
    if (c["path"] == path) ++n;
  return n;
}

ChromiumProcess* HubStudioSim::browser(long long code) {
  auto it = browsers_.find(code);
  return it == browsers_.end() ? nullptr : it->second.get();
}

Json HubStudioSim::envelope(Json data) const {
  Json e = Json::object();
  // Leaving the code out wins over sending it as text when both knobs are set.
  if (!omit_code_) e["code"] = code_as_text_ ? Json("0") : Json(0);
  e["msg"] = "Success";
  e["data"] = std::move(data);
  return e;
}

asio::awaitable<net::Response> HubStudioSim::handle(const net::Request& request) {
  Json body = request.body.empty() ? Json::object() : Json::parse(request.body);
  // Recorded before the knobs act, so calls_to() also counts calls that are answered with a
  // failure.
  calls_.push_back(Json{{"path", request.path}, {"body", body}});
  if (delay_.count() > 0) {
    asio::steady_timer t(executor_, delay_);
    co_await t.async_wait(asio::use_awaitable);
  }
  // Checked ahead of failures_, so a status other than 200 uses up none of their counts.
  if (http_status_ != 200) co_return net::Response::text("HubStudio stand-in: status knob", "text/plain", http_status_);
  auto f = failures_.find(request.path);
  if (f != failures_.end() && f->second.times != 0) {
    // With times 2, two calls fail and the entry stays at 0, which the test above lets through; a
    // negative count is never lowered.
    if (f->second.times > 0) --f->second.times;
    Json e = Json::object();
    e["code"] = f->second.code;
    e["msg"] = f->second.msg;
    e["data"] = nullptr;
    co_return net::Response::json(e);
  }
  Json answered = co_await answer(request.path, body);
  co_return net::Response::json(answered);
}

asio::awaitable<Json> HubStudioSim::answer(const std::string& path, const Json& body) {
  if (path == "/api/v1/env/list") {
    long long current = body.value("current", 1);
    long long size = body.value("size", 200);
    Json list = Json::array();
    const auto& envs = options_.environments;
    // Pages count from 1: current 2 with size 200 lists indexes 200 to 399, cut at the end of the
    // records. Current 0 gives a negative start and so an empty list, while total still tells the
    // full number.
    long long first = (current - 1) * size;
    for (long long i = first; i >= 0 && i < first + size && i < static_cast<long long>(envs.size()); ++i)
      list.push_back(envs[static_cast<size_t>(i)]);
    Json data = Json::object();
    data["list"] = std::move(list);
    data["total"] = envs.size();
    co_return envelope(std::move(data));
  }
  // A missing code, a text such as "1000" and a negative number all end in the -10000 answer
  // below.
  long long code = body.contains("containerCode") && body["containerCode"].is_number_integer()
                       ? body["containerCode"].get<long long>()
                       : -1;
  if (code < 0) {
    Json e = {{"code", -10000}, {"msg", "containerCode must be an integer"}, {"data", nullptr}};
    co_return e;
  }
  if (path == "/api/v1/browser/start") {
    auto it = browsers_.find(code);
    // A running browser is reused, so a repeated start answers the same port. A dead one is
    // replaced: the assignment below destroys it, and its destructor removes its folders.
    if (it == browsers_.end() || !it->second->running()) {
      ChromiumOptions o = options_.chromium;
      if (options_.start_url) {
        std::string url = options_.start_url(code);
        if (!url.empty()) o.start_url = url;
      }
      auto browser = co_await ChromiumProcess::launch_async(o);
      lg()->info("started browser for {} on port {}", code, browser->port());
      browsers_[code] = std::move(browser);
      it = browsers_.find(code);
    }
    Json data = Json::object();
    data["containerCode"] = code;
    if (!omit_port_) data["debuggingPort"] = it->second->port();
    data["webdriver"] = "";
    co_return envelope(std::move(data));
  }
  // stop
  auto it = browsers_.find(code);
  if (it != browsers_.end()) {
    // Taken out of the map before the wait, so no iterator is held across it and a start arriving
    // meanwhile launches a new browser instead of reusing the one that is ending.
    auto browser = std::move(it->second);
    browsers_.erase(it);
    co_await browser->stop_async();
    lg()->info("stopped browser for {}", code);
  }
  // Stopping a code that has no browser is answered as a success too.
  co_return envelope(Json::object());
}

}  // namespace zentrel::sim
