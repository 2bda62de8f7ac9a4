#pragma once
// Routes by method and path (with "{name}" parameters, one segment each), request middleware,
// static-file mounts and the mapping of failures to answers, callable without a socket:
// a Request in, a Response out. The pipeline is fixed: access log -> middleware (in the order
// added) -> routes -> static files, all inside the failure mapper:
//   HttpError(status, detail)  -> status, {"detail": detail}
//   ValidationError            -> 422, {"detail": [errors]}
//   no route / wrong method    -> 404 {"detail":"Not Found"} / 405 {"detail":"Method Not Allowed"}
//   any other exception        -> 500 "Internal Server Error", logged with its message
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/http_message.h"

namespace zentrel::net {

// Handlers are awaited while the request they get lives; they may suspend (call other services).
using Handler = std::function<boost::asio::awaitable<Response>(const Request&)>;
using Next = std::function<boost::asio::awaitable<Response>(const Request&)>;
using Middleware = std::function<boost::asio::awaitable<Response>(const Request&, Next)>;

class Router {
 public:
  // A method and pattern may be registered once; a second registration is a programming error
  // (std::logic_error), since the first would silently win.
  void add(std::string method, std::string pattern, Handler handler);
  void get(std::string pattern, Handler handler) { add("GET", std::move(pattern), std::move(handler)); }
  void post(std::string pattern, Handler handler) { add("POST", std::move(pattern), std::move(handler)); }
  void use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }
  // A path the page polls: its successful GET/HEAD access lines go to DEBUG, so that polling does
  // not bury the lines that matter (failures and state changes stay at INFO). A pattern as `add`
  // takes it: "{name}" segments match any one segment.
  void mark_polled(const std::string& pattern);
  // Serves files below `folder` under "<prefix>/..." (GET and HEAD), with byte ranges.
  void mount_static(std::string prefix, std::filesystem::path folder);

  boost::asio::awaitable<Response> handle(Request request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  struct Mount {
    std::string prefix;
    std::filesystem::path folder;
  };
  boost::asio::awaitable<Response> run_middleware(std::size_t index, const Request& request) const;
  boost::asio::awaitable<Response> dispatch(const Request& request) const;
  Response serve_static(const Request& request, bool& found) const;

  std::vector<Route> routes_;
  std::vector<Mount> mounts_;
  std::vector<Middleware> middleware_;
  std::vector<std::vector<std::string>> polled_;  // patterns, split into segments
};

// The answer the failure mapper gives for an exception (used by the server for failures outside
// the router as well).
Response response_for_exception(const std::exception_ptr& failure, const Request& request);

}  // namespace zentrel::net
