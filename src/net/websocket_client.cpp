/*
 * Runs a WebSocket connection whose state lives in a shared Impl, so that suspended coroutines can
 * outlast the client object. connect opens the stream and starts the writer coroutine; send only
 * queues text and wakes the writer, which does the writing and, on close, the closing handshake.
 * The flags and the queue have no lock, so calls must not run in parallel with the writer.
 */
#include "net/websocket_client.h"

#include <chrono>
#include <deque>
#include <stdexcept>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>

#include "base/log.h"
#include "base/spawn.h"

namespace zentrel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

const log::UnitLogger logger{"net.websocket"};

struct Target {
  std::string host;
  std::string port;
  std::string path;
};

Target parse_url(const std::string& url, const char* scheme) {
  auto r = boost::urls::parse_uri(url);
  if (!r || r->scheme() != scheme || r->host().empty()) {
    throw std::runtime_error("bad " + std::string(scheme) + " address: " + url);
  }
  Target t;
  t.host = std::string(r->encoded_host());
  t.port = r->has_port() ? std::string(r->port()) : std::string("80");
  t.path = std::string(r->encoded_resource());
  if (t.path.empty()) t.path = "/";
  return t;
}

}  // namespace

struct WebSocketClient::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(asio::any_io_executor ex) : ws(ex), wake(ex) {}

  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::deque<std::string> queue;
  asio::steady_timer wake;  // the writer sleeps on it while the queue is empty
  bool open = false;
  bool closing = false;
  // True while no writer runs, which tells close and the destructor to close the socket
  // themselves.
  bool writer_done = true;
  asio::steady_timer* close_waiter = nullptr;

  void notify_writer() { wake.cancel(); }

  awaitable<void> writer() {
    auto self = shared_from_this();
    writer_done = false;
    for (;;) {
      while (!queue.empty() && open) {
        // The text moves into the coroutine's frame, because the buffer handed to async_write must
        // stay valid until the write completes.
        std::string msg = std::move(queue.front());
        queue.pop_front();
        auto [ec, n] = co_await ws.async_write(asio::buffer(msg), asio::as_tuple(use_awaitable));
        // Closing the socket also ends a pending read with an error; clearing open ends both
        // loops.
        if (ec) {
          logger()->debug("websocket write failed: {}", ec.message());
          open = false;
          beast::error_code ignored;
          beast::get_lowest_layer(ws).socket().close(ignored);
        }
      }
      // Tested only after the inner loop, so messages queued before close still go out. Nothing
      // suspends between these checks and the wait, so no wake-up falls in between.
      if (!open || closing) break;
      // The timer never expires by itself; notify_writer ends the wait by cancelling it.
      wake.expires_at(asio::steady_timer::time_point::max());
      co_await wake.async_wait(asio::as_tuple(use_awaitable));
    }
    if (closing && open) {
      beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(3));
      co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(use_awaitable));
    }
    open = false;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    queue.clear();
    writer_done = true;
    if (close_waiter) close_waiter->cancel();
  }
};

WebSocketClient::WebSocketClient(asio::any_io_executor ex) : impl_(std::make_shared<Impl>(ex)) {}

WebSocketClient::~WebSocketClient() {
  // The writer owns a reference to the stream; ask it to finish and let it go.
  impl_->closing = true;
  impl_->notify_writer();
  if (impl_->writer_done) {
    beast::error_code ignored;
    beast::get_lowest_layer(impl_->ws).socket().close(ignored);
  }
}

awaitable<void> WebSocketClient::connect(std::string url) {
  Target t = parse_url(url, "ws");
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto results = co_await resolver.async_resolve(t.host, t.port, use_awaitable);
  auto& layer = beast::get_lowest_layer(impl_->ws);
  // The deadline covers the TCP connect only and is lifted afterwards, since the websocket stream
  // then applies its own timeouts.
  layer.expires_after(std::chrono::seconds(10));
  co_await layer.async_connect(results, use_awaitable);
  layer.expires_never();
  // Request and answer messages are small and each one waits for its reply: without this a
  // message written in two pieces waits for the peer's delayed acknowledgement (about 40 ms).
  beast::error_code nodelay_ec;
  layer.socket().set_option(tcp::no_delay(true), nodelay_ec);
  if (nodelay_ec) logger()->debug("TCP_NODELAY not set: {}", nodelay_ec.message());
  impl_->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  impl_->ws.read_message_max(std::uint64_t{256} * 1024 * 1024);
  // Chromium refuses a handshake that carries an Origin header; Beast sends none by default.
  co_await impl_->ws.async_handshake(t.host + ":" + t.port, t.path, use_awaitable);
  impl_->ws.text(true);
  // Must be set before the writer runs, which would otherwise stop at once.
  impl_->open = true;
  auto impl = impl_;
  base::spawn_logged(ex, impl->writer(), logger(), "websocket writer ended");
}

awaitable<std::string> WebSocketClient::read() {
  auto impl = impl_;
  // async_read appends to the buffer, so the previous message has to be cleared first.
  impl->buffer.clear();
  co_await impl->ws.async_read(impl->buffer, use_awaitable);
  co_return beast::buffers_to_string(impl->buffer.data());
}

void WebSocketClient::send(std::string text) {
  if (!impl_->open || impl_->closing) return;
  impl_->queue.push_back(std::move(text));
  // If a write is in progress there is no wait to cancel; the writer finds the message when it
  // checks the queue again.
  impl_->notify_writer();
}

awaitable<void> WebSocketClient::close() {
  auto impl = impl_;
  if (impl->writer_done) {
    impl->open = false;
    beast::error_code ignored;
    beast::get_lowest_layer(impl->ws).socket().close(ignored);
    co_return;
  }
  impl->closing = true;
  impl->notify_writer();
  asio::steady_timer waiter(co_await asio::this_coro::executor);
  waiter.expires_after(std::chrono::seconds(5));
  // The writer cancels this timer when it finishes, so 5 seconds is the upper limit. The pointer
  // is reset after the wait because the timer dies with this coroutine.
  impl->close_waiter = &waiter;
  co_await waiter.async_wait(asio::as_tuple(use_awaitable));
  impl->close_waiter = nullptr;
  // The writer is still busy after the wait; closing the socket makes its pending operation fail,
  // so it can end.
  if (!impl->writer_done) {
    beast::error_code ignored;
    beast::get_lowest_layer(impl->ws).socket().close(ignored);
  }
}

bool WebSocketClient::is_open() const { return impl_->open; }

}  // namespace zentrel::net
