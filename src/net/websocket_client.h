#pragma once
// A text WebSocket client for loopback peers (ws:// only), written for long-lived protocol
// connections: one read in flight at a time (the caller's reader loop) and a write queue served
// by its own coroutine, so that any number of coroutines may send without waiting for each other
// and without a cancelled sender ever cutting a frame in half.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zentrel::net {

class WebSocketClient {
 public:
  explicit WebSocketClient(boost::asio::any_io_executor ex);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Connects to "ws://HOST:PORT/PATH". The handshake sends Host "HOST:PORT" and no Origin
  // header. The message size limit is raised to 256 MiB. Throws std::system_error on failure.
  boost::asio::awaitable<void> connect(std::string url);

  // The next text message. Throws std::system_error when the connection is closed or fails.
  // Only one read may be in flight.
  boost::asio::awaitable<std::string> read();

  // Queues one text message; the writer sends queued messages in order, one at a time.
  // Messages queued after the connection failed or was closed are dropped.
  void send(std::string text);

  // Sends whatever is queued, then the closing handshake, then closes the socket. A pending read
  // ends with an error. Never throws.
  boost::asio::awaitable<void> close();

  bool is_open() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zentrel::net
