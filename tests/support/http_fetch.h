#pragma once
// Blocking HTTP calls for tests that talk to a server over loopback (in this process on another
// thread, or a child process). Header-only: link zentrel_net.
#include <chrono>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "net/http_client.h"

namespace zentrel::testing {

// Sends the request on a private loop and returns the answer whatever its status; transport
// failures throw as HttpClient::send throws them.
inline net::HttpResponse http_fetch(net::HttpRequest request,
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  boost::asio::io_context io;
  net::HttpClient client(net::ClientOptions::with_timeout(timeout));
  auto fut = boost::asio::co_spawn(io, client.send(std::move(request)), boost::asio::use_future);
  io.run();
  return fut.get();
}

inline net::HttpResponse http_get(const std::string& url, net::Headers headers = {}) {
  net::HttpRequest r;
  r.url = url;
  r.headers = std::move(headers);
  return http_fetch(std::move(r));
}

inline net::HttpResponse http_post_json(const std::string& url, const nlohmann::ordered_json& body,
                                        net::Headers headers = {}) {
  net::HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.body = body.dump();
  r.content_type = "application/json";
  r.headers = std::move(headers);
  return http_fetch(std::move(r));
}

}  // namespace zentrel::testing
