#pragma once
// The dashboard's HTTP server on a loop of its own thread, bound to an ephemeral loopback port, as
// the program runs it; the benchmark's client works on the calling thread. Stopped and joined when
// the object goes. Header-only: link zentrel_net.
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "net/http_server.h"
#include "net/router.h"

namespace zentrel::bench {

class ServerThread {
 public:
  explicit ServerThread(const net::Router& router) : server_(io_.get_executor(), router) {
    server_.start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServerThread() {
    boost::asio::post(io_, [this] { server_.stop(); });
    thread_.join();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  unsigned short port() const { return server_.port(); }
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port()) + target;
  }

 private:
  boost::asio::io_context io_;
  net::HttpServer server_;
  std::thread thread_;
};

}  // namespace zentrel::bench
