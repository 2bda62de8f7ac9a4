/*
 * Decides from a request's method, headers and body whether it may go on to the next step. The
 * middleware runs the refusal checks first, Host before the others; a refusal is logged and
 * returned without calling the next step. Otherwise the next step's response passes through,
 * gaining the content policy when it is HTML.
 */
#include "web/request_guard.h"

#include <memory>

#include "base/log.h"
#include "base/text.h"

namespace zentrel::web {
namespace asio = boost::asio;
using net::Request;
using net::Response;

namespace {

const log::UnitLogger logger{"web.guard"};

bool iequals(std::string_view a, std::string_view b) { return base::lower_ascii(a) == base::lower_ascii(b); }

bool changes_state(const Request& request) { return request.method != "GET" && request.method != "HEAD"; }

}  // namespace

// Splits the header into name and port before comparing either: "[::1]:8080" becomes "[::1]" and
// ":8080". Brackets are handled first because an IPv6 address has colons of its own.
bool is_own_host(std::string_view host_header, unsigned short port, std::string_view configured_host) {
  std::string_view name = host_header;
  std::string_view port_text;
  if (!name.empty() && name.front() == '[') {
    auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    port_text = name.substr(close + 1);
    name = name.substr(0, close + 1);
  } else {
    auto colon = name.find(':');
    if (colon != std::string_view::npos) {
      port_text = name.substr(colon);
      name = name.substr(0, colon);
    }
  }
  unsigned long given_port = 80;  // a browser leaves the port out only when it is the default one
  if (!port_text.empty()) {
    // A colon and one to five digits: the number stays at most 99999, so the sum below cannot
    // overflow.
    if (port_text.front() != ':' || port_text.size() < 2 || port_text.size() > 6) return false;
    given_port = 0;
    for (char c : port_text.substr(1)) {
      if (c < '0' || c > '9') return false;
      given_port = given_port * 10 + static_cast<unsigned long>(c - '0');
    }
  }
  // With port 0 any number matches, but a malformed port has already been refused above.
  if (port != 0 && given_port != port) return false;
  if (name.empty()) return false;
  for (std::string_view own : {"127.0.0.1", "localhost", "[::1]"})
    if (iequals(name, own)) return true;
  if (configured_host.empty()) return false;
  // A configured IPv6 address is written bare in the configuration and bracketed in a Host header.
  if (configured_host.find(':') != std::string_view::npos)
    return iequals(name, "[" + std::string(configured_host) + "]");
  return iequals(name, configured_host);
}

std::optional<Response> guard_refusal(const Request& request, std::string_view configured_host) {
  const std::string host = request.header("Host");
  if (!is_own_host(host, request.local_port, configured_host))
    return Response::text("Misdirected Request: this server answers only to its own address\n",
                          "text/plain; charset=utf-8", 421);
  // GET and HEAD need only the Host check; the checks below apply to the other methods.
  if (!changes_state(request)) return std::nullopt;
  const std::string origin = request.header("Origin");
  if (!origin.empty() && !iequals(origin, "http://" + host))
    return Response::detail(403, "cross-origin request refused");
  const std::string site = base::lower_ascii(base::trim(request.header("Sec-Fetch-Site")));
  // Other values, such as "same-origin" or "none", pass, as does a missing header.
  if (site == "cross-site" || site == "same-site") return Response::detail(403, "cross-site request refused");
  if (!request.body.empty()) {
    std::string type = request.header("Content-Type");
    // Parameters are cut off first: "Application/JSON; charset=utf-8" compares as
    // "application/json".
    type = base::lower_ascii(base::trim(type.substr(0, type.find(';'))));
    if (type != "application/json") return Response::detail(415, "request body must be application/json");
  }
  return std::nullopt;
}

namespace {

asio::awaitable<Response> guard(const Request& request, net::Next next, const std::string& configured_host) {
  if (auto refusal = guard_refusal(request, configured_host)) {
    // These values come from the client, so control characters are escaped before they reach the
    // log.
    logger()
        ->warn("refused {} {} (Host \"{}\", Origin \"{}\", Sec-Fetch-Site \"{}\"): {}",
               base::escape_control(request.method), base::escape_control(request.path), base::escape_control(request.header("Host")), base::escape_control(request.header("Origin")),
               base::escape_control(request.header("Sec-Fetch-Site")), refusal->status);
    co_return *refusal;
  }
  Response response = co_await next(request);
  // A prefix test, so "text/html; charset=utf-8" matches too.
  if (response.header("Content-Type").rfind("text/html", 0) == 0)
    response.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
  co_return response;
}

}  // namespace

net::Middleware request_guard(std::string configured_host) {
  // The coroutine takes the host by reference; the middleware's shared pointer keeps the string
  // alive for it.
  auto host = std::make_shared<const std::string>(std::move(configured_host));
  return [host](const Request& request, net::Next next) { return guard(request, std::move(next), *host); };
}

}  // namespace zentrel::web
