#pragma once
// The HTTP/1.1 server for the dashboard: accepts connections on the loop and hands each request to
// a Router. Keep-alive, a request body limit (413), file answers streamed from disk, graceful stop.
// At most max_connections are open at once: a further one closes the connection that has waited
// longest for its next request (a half-sent header counts as waiting), or is closed itself when every
// connection is busy, so that idle or stalled peers cannot starve the dashboard. Every answer carries
// "X-Content-Type-Options: nosniff".
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "net/router.h"

namespace zentrel::net {

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 0;  // 0: an ephemeral port, see HttpServer::port()
  std::size_t body_limit = 16u * 1024u * 1024u;
  std::chrono::seconds idle_timeout{75};  // a kept-alive connection without a request is closed
  std::size_t max_connections = 64;
};

class HttpServer {
 public:
  // The router must outlive the server.
  HttpServer(boost::asio::any_io_executor executor, const Router& router, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts accepting. Throws std::system_error when the address cannot be bound.
  void start();
  unsigned short port() const;
  // Stops accepting, closes idle connections; requests in progress finish, then their
  // connections close.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zentrel::net
