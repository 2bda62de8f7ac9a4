/*
 * Pairs the request and response events of a page's network traffic into a list of timed entries.
 * The constructor registers two handlers: the first remembers method and start time under the
 * request id, the second looks that id up, computes the duration and appends a response. Both work
 * on a shared State that also owns their subscriptions, so dropping the log ends the recording.
 * The events flow only once the Network domain is enabled, which PageState::init does.
 */
#include "cdp/network_log.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <boost/url/parse.hpp>

#include "base/json_read.h"
#include "cdp/page_state.h"

namespace zentrel::cdp {

namespace {

// scheme://host:port of an address, the port written out even when it is the scheme's default;
// empty when the text is not an absolute address.
std::string origin_of(const std::string& url) {
  // Filling in the port makes addresses comparable as plain strings: host "h" under https gives
  // port 443 whether or not it was written. Schemes other than http and https with no port end in
  // a bare colon.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  const std::string scheme(parsed->scheme());
  std::string port(parsed->port());
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + std::string(parsed->encoded_host()) + ":" + port;
}

std::string path_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  // The path stays percent-encoded. An address ending in /a/b?x=1#top gives "/a/b", and one with
  // no path gives "/".
  std::string path(parsed->encoded_path());
  return path.empty() ? "/" : path;
}

struct Pending {
  std::string method;
  double started = 0;  // the protocol's monotonic seconds
};

}  // namespace

struct NetworkLog::State {
  std::string origin;
  std::map<std::string, Pending> requests;  // by request id, only those of the origin
  std::vector<NetworkResponse> responses;
  std::vector<Session::Subscription> subscriptions;
};

NetworkLog::NetworkLog(const Page& page, const std::string& origin_url) : state_(std::make_shared<State>()) {
  state_->origin = origin_of(origin_url);
  const auto& session = page.state()->session;
  // Without a session or a parsable origin nothing is subscribed, and the log simply stays empty.
  if (!session || state_->origin.empty()) return;
  // The handlers hold State weakly because State owns their subscriptions; a strong pointer would
  // form a cycle that keeps both alive after the log is gone.
  std::weak_ptr<State> weak = state_;
  state_->subscriptions.push_back(session->on("Network.requestWillBeSent", [weak](const Json& p) {
    auto s = weak.lock();
    if (!s) return;
    auto request = p.find("request");
    if (request == p.end() || !request->is_object()) return;
    if (origin_of(request->value("url", std::string())) != s->origin) return;
    // A redirect reuses the request id: the new leg starts the clock again.
    s->requests[p.value("requestId", std::string())] = Pending{request->value("method", std::string()),
                                                               p.value("timestamp", 0.0)};
  }));
  state_->subscriptions.push_back(session->on("Network.responseReceived", [weak](const Json& p) {
    auto s = weak.lock();
    if (!s) return;
    auto it = s->requests.find(p.value("requestId", std::string()));
    // Ids that were not remembered are skipped, such as requests sent before the log existed.
    if (it == s->requests.end()) return;
    auto response = p.find("response");
    if (response == p.end() || !response->is_object()) return;
    NetworkResponse r;
    r.method = it->second.method;
    r.path = path_of(response->value("url", std::string()));
    r.status = base::int_field(*response, "status", 0);
    // Seconds become milliseconds with one decimal: 0.01234 s times 10000 rounds to 123, and
    // divided by 10 gives 12.3. Negative differences are clamped to 0.
    r.duration_ms = std::max(0.0, std::round((p.value("timestamp", 0.0) - it->second.started) * 10000) / 10);
    s->responses.push_back(std::move(r));
    // Erased last, since the entry's method and start time are read above through the same
    // iterator.
    s->requests.erase(it);
  }));
}

NetworkLog::~NetworkLog() = default;

// Refers to the live list, which grows as events arrive; do not keep iterators into it across a
// co_await.
const std::vector<NetworkResponse>& NetworkLog::responses() const { return state_->responses; }

nlohmann::ordered_json NetworkLog::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : state_->responses) {
    nlohmann::ordered_json j;
    j["method"] = r.method;
    j["path"] = r.path;
    j["status"] = r.status;
    j["duration_ms"] = r.duration_ms;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace zentrel::cdp
