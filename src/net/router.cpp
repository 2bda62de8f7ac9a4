/*
 * Turns a request into a response. handle() runs the middleware chain, which ends in dispatch();
 * that tries the routes in the order they were added, then the static mounts, then answers 404.
 * Exceptions from any of these become responses in handle(), which also writes the access log
 * line. Routes and middleware are read without a lock and referred to across co_await, so they
 * must all be registered before requests are handled.
 */
#include "net/router.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"
#include "net/errors.h"

namespace zentrel::net {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const log::UnitLogger server_log{"net.server"};
const log::UnitLogger access_log{"net.access"};

// "/api/x" gives "", "api", "x", and "/api/" gives "", "api", "", so a trailing slash makes a
// different path. The <= in the loop is what yields that last empty segment.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    std::string seg = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    out.push_back(seg);
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return out;
}

bool is_param(const std::string& seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }

// The raw (still encoded) path of a target.
std::string raw_path(const std::string& target) { return target.substr(0, target.find('?')); }

// Whether the path's segments fit the pattern's, a "{name}" segment fitting any non-empty one.
bool fits(const std::vector<std::string>& pattern, const std::vector<std::string>& segments) {
  if (pattern.size() != segments.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (is_param(pattern[i]) ? segments[i].empty() : pattern[i] != segments[i]) return false;
  }
  return true;
}

}  // namespace

void Router::add(std::string method, std::string pattern, Handler handler) {
  auto segments = split_path(pattern);
  // Parameter names count here: "/a/{x}" and "/a/{y}" are not duplicates, and the one added first
  // wins.
  for (const auto& r : routes_)
    if (r.method == method && r.segments == segments)
      throw std::logic_error("route registered twice: " + method + " " + pattern);
  routes_.push_back({std::move(method), std::move(segments), std::move(handler)});
}

void Router::mark_polled(const std::string& pattern) { polled_.push_back(split_path(pattern)); }

void Router::mount_static(std::string prefix, fs::path folder) {
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // serve_static appends its own slash to the prefix; a mount at "/" is therefore stored as "" and
  // fits any path that starts with a slash.
  mounts_.push_back({std::move(prefix), std::move(folder)});
}

Response response_for_exception(const std::exception_ptr& failure, const Request& request) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    return Response::detail(e.status(), e.detail());
  } catch (const ValidationError& e) {
    return Response::detail(422, e.errors());
  } catch (const std::exception& e) {
    server_log()->error("unhandled failure in {} {}: {}", base::escape_control(request.method),
                       base::escape_control(request.path), base::excerpt(e.what(), 1000));
  } catch (...) {
    server_log()->error("unhandled failure in {} {}: unknown exception", base::escape_control(request.method),
                       base::escape_control(request.path));
  }
  // The cause goes to the log only; the client gets this fixed text.
  return Response::text("Internal Server Error", "text/plain; charset=utf-8", 500);
}

// The request is taken by value and lives in this coroutine's frame, as middleware and dispatch()
// only hold references to it.
asio::awaitable<Response> Router::handle(Request request) const {
  Response response;
  std::exception_ptr failure;
  try {
    response = co_await run_middleware(0, request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) response = response_for_exception(failure, request);
  const auto segments = split_path(raw_path(request.target));
  // Successful polls are logged at debug level, while a failing one still shows at info.
  const bool quiet = (request.method == "GET" || request.method == "HEAD") && response.status < 400 &&
                     std::any_of(polled_.begin(), polled_.end(), [&](const auto& p) { return fits(p, segments); });
  access_log()
      ->log(quiet ? spdlog::level::debug : spdlog::level::info, "{} - \"{} {} HTTP/1.1\" {}",
            request.remote.empty() ? "-" : request.remote, base::escape_control(request.method),
            base::escape_control(request.target),
            response.status);
  co_return response;
}

asio::awaitable<Response> Router::run_middleware(std::size_t index, const Request& request) const {
  if (index == middleware_.size()) co_return co_await dispatch(request);
  // Each middleware gets the rest of the chain as next. With two of them, 0 wraps 1 and 1 wraps
  // dispatch(); one that answers without calling next keeps the later ones from running. A request
  // passed to next must live until its result has been awaited.
  Next next = [this, index](const Request& r) { return run_middleware(index + 1, r); };
  co_return co_await middleware_[index](request, std::move(next));
}

asio::awaitable<Response> Router::dispatch(const Request& request) const {
  // Split before decoding, so an encoded slash does not separate segments: "/files/a%2Fb" fits
  // "/files/{name}" with name "a/b".
  auto segments = split_path(raw_path(request.target));
  bool path_matched = false;
  std::string allowed;
  for (const auto& route : routes_) {
    if (!fits(route.segments, segments)) continue;
    std::map<std::string, std::string> params;
    for (size_t i = 0; i < segments.size(); ++i) {
      if (is_param(route.segments[i]))
        params[route.segments[i].substr(1, route.segments[i].size() - 2)] = url_decode(segments[i]);
    }
    path_matched = true;
    // A GET route also answers HEAD. On a wrong method the search goes on, since a later route may
    // fit; if none does, the methods gathered become the Allow header, such as "GET, POST".
    if (route.method != request.method && !(route.method == "GET" && request.method == "HEAD")) {
      allowed += (allowed.empty() ? "" : ", ") + route.method;
      continue;
    }
    // A copy, since the request is const; it stays in this frame until the handler has finished.
    Request routed = request;
    routed.path_params = std::move(params);
    co_return co_await route.handler(routed);
  }
  if (path_matched) {
    Response r = Response::detail(405, "Method Not Allowed");
    r.set_header("Allow", allowed);
    co_return r;
  }
  // Tells an answer from a mount apart from the empty Response returned when no mount fits.
  bool found = false;
  Response r = serve_static(request, found);
  if (found) co_return r;
  co_return Response::detail(404, "Not Found");
}

Response Router::serve_static(const Request& request, bool& found) const {
  for (const auto& m : mounts_) {
    // With the slash, "/static" takes "/static/a.js" but not "/staticfiles/a.js".
    if (request.path.rfind(m.prefix + "/", 0) != 0) continue;
    found = true;
    if (request.method != "GET" && request.method != "HEAD") {
      Response r = Response::detail(405, "Method Not Allowed");
      r.set_header("Allow", "GET, HEAD");
      return r;
    }
    std::string rel = request.path.substr(m.prefix.size() + 1);
    fs::path rel_path(rel);
    bool safe = !rel.empty() && rel_path.is_relative() && rel.find('\0') == std::string::npos;
    for (const auto& part : rel_path)
      if (part == "..") safe = false;
    if (!safe) throw HttpError(404, "Not Found");
    std::error_code ec;
    fs::path root = fs::weakly_canonical(m.folder, ec);
    // Resolves symbolic links but does not need the file to exist; a missing one is left to
    // file_response.
    fs::path file = fs::weakly_canonical(m.folder / rel_path, ec);
    // Compares whole path components, so "/srv/www2/a" does not count as inside "/srv/www", as it
    // would in a plain string prefix test.
    auto [end, unused] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (ec || end != root.end()) throw HttpError(404, "Not Found");
    return file_response(request, file);
  }
  return {};
}

}  // namespace zentrel::net
