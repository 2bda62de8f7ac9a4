/*
 * Serves HTTP/1.1 with coroutines on one executor. An accept loop starts one serve coroutine per
 * connection, which reads a request, awaits the router's answer, writes it and repeats until
 * keep-alive ends. The coroutines hold a shared_ptr to the Impl, so it can outlive the HttpServer
 * that made it. The connection set, the busy flags and the stopping flag are shared between them
 * without a lock, so stop() and the coroutines must not run at the same time on different threads.
 */
#include "net/http_server.h"

#include <fstream>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/log.h"
#include "base/spawn.h"
#include "base/text.h"
#include "net/errors.h"

namespace zentrel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
const log::UnitLogger logger{"net.server"};
}  // namespace
using tcp = asio::ip::tcp;

// serve() sets busy and idle_since around each read; eviction and stop() read them to pick
// connections that can be ended without cutting off an answer.
struct Connection {
  beast::tcp_stream stream;
  bool busy = false;
  std::chrono::steady_clock::time_point idle_since = std::chrono::steady_clock::now();
  explicit Connection(tcp::socket s) : stream(std::move(s)) {}
};

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  asio::any_io_executor ex;
  const Router& router;
  ServerOptions options;
  tcp::acceptor acceptor;
  bool stopping = false;
  std::set<std::shared_ptr<Connection>> connections;

  Impl(asio::any_io_executor e, const Router& r, ServerOptions o)
      : ex(std::move(e)), router(r), options(std::move(o)), acceptor(ex) {}

  // The self parameter is stored in the coroutine frame and keeps the Impl alive while an accept
  // is pending.
  asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
    while (!stopping) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        // Closing the acceptor in stop() completes the pending accept with operation_aborted,
        // which ends the loop; other errors are logged and accepting goes on.
        if (stopping || ec == asio::error::operation_aborted) co_return;
        logger->warn("accept failed: {}", ec.message());
        continue;
      }
      // An answer goes out as a header write and then body writes; with Nagle's algorithm on, a small
      // body waits for the peer's delayed acknowledgement of the header (about 40 ms per request on a
      // kept-alive connection).
      beast::error_code nodelay_ec;
      socket.set_option(tcp::no_delay(true), nodelay_ec);
      // Eviction takes its victim out of the set at once, so with a limit of 64 the count drops to
      // 63 and the new connection brings it back to 64.
      if (connections.size() >= options.max_connections && !evict_longest_idle()) {
        logger->warn("connection refused: {} connections open, none idle", connections.size());
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      auto conn = std::make_shared<Connection>(std::move(socket));
      connections.insert(conn);
      // Runs when serve() has ended, normally or by an exception. For an evicted connection the
      // erase finds nothing, which is harmless.
      asio::co_spawn(ex, serve(self, conn), [self, conn](std::exception_ptr e) {
        self->connections.erase(conn);
        if (e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& ex) {
            logger->error("connection failed: {}", ex.what());
          }
        }
      });
    }
  }

  // Closes the connection that has waited longest for a request; false when every one is busy.
  bool evict_longest_idle() {
    // A copy of the shared_ptr, so the connection still exists after it is erased from the set
    // below.
    std::shared_ptr<Connection> oldest;
    for (const auto& c : connections)
      if (!c->busy && (!oldest || c->idle_since < oldest->idle_since)) oldest = c;
    if (!oldest) return false;
    connections.erase(oldest);
    beast::error_code ignored;
    // The pending read completes with an error, and serve() then leaves its loop by itself.
    oldest->stream.socket().cancel(ignored);
    oldest->stream.socket().close(ignored);
    return true;
  }

  static Request to_request(const http::request<http::string_body>& req, const std::string& remote) {
    HeaderList headers;
    // Repeated fields stay separate entries in the list.
    for (const auto& f : req) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    Request r = Request::make(std::string(req.method_string()), std::string(req.target()), req.body(), std::move(headers));
    r.remote = remote;
    return r;
  }

  // Writes the answer; file bodies are streamed from disk in chunks.
  asio::awaitable<void> write_response(beast::tcp_stream& stream, const Response& res, bool head, bool keep_alive,
                                       unsigned version) {
    // With buffer_body the header and each stretch of the body are handed over separately. The
    // serializer refers to this object, so it has to live until the last write.
    http::response<http::buffer_body> out;
    out.result(static_cast<unsigned>(res.status));
    out.version(version);
    // insert keeps repeated names, such as several Set-Cookie lines, where set would leave only
    // the last.
    for (const auto& [k, v] : res.headers) out.insert(k, v);
    if (out.find("X-Content-Type-Options") == out.end()) out.set("X-Content-Type-Options", "nosniff");
    out.keep_alive(keep_alive);
    std::uint64_t length = res.file ? res.file->length : res.body.size();
    bool no_body = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
    // A HEAD answer still announces the length that the body would have had.
    if (!no_body) out.content_length(length);
    std::ifstream file;
    if (res.file && !head) {
      // Opened before the header goes out, so a file that cannot be opened never leaves a
      // half-sent answer.
      file.open(res.file->path, std::ios::binary);
      if (!file) throw std::runtime_error("cannot open " + res.file->path.string());
      file.seekg(static_cast<std::streamoff>(res.file->offset));
    }
    out.body().data = nullptr;
    out.body().more = !head && !no_body && length > 0;
    http::response_serializer<http::buffer_body> sr{out};
    // Replaces the deadline set before the read, which a slow handler may have used up. For an
    // in-memory body these 60 seconds cover header and body together.
    stream.expires_after(std::chrono::seconds(60));
    co_await http::async_write_header(stream, sr, asio::use_awaitable);
    if (head || no_body) co_return;
    if (!res.file) {
      out.body().data = const_cast<char*>(res.body.data());
      out.body().size = res.body.size();
      out.body().more = false;
      auto [ec, n] = co_await http::async_write(stream, sr, asio::as_tuple(asio::use_awaitable));
      // need_buffer only means that the serializer has consumed the chunk and would take another,
      // so it is not a failure.
      if (ec && ec != http::error::need_buffer) throw beast::system_error(ec);
      co_return;
    }
    std::vector<char> buf(256 * 1024);
    // A file range of 600 KiB goes out as chunks of 262144, 262144 and 90112 bytes, the last with
    // more set to false.
    std::uint64_t left = length;
    while (left > 0) {
      auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buf.size()));
      file.read(buf.data(), want);
      auto got = file.gcount();
      // The header has already promised the full length, so a file that shrank meanwhile can only
      // end the connection.
      if (got <= 0) throw std::runtime_error("file ended early: " + res.file->path.string());
      left -= static_cast<std::uint64_t>(got);
      out.body().data = buf.data();
      out.body().size = static_cast<std::size_t>(got);
      out.body().more = left > 0;
      // The deadline is renewed for each chunk, so a long download may go on as long as every
      // chunk gets through within 60 seconds.
      stream.expires_after(std::chrono::seconds(60));
      auto [ec, n] = co_await http::async_write(stream, sr, asio::as_tuple(asio::use_awaitable));
      if (ec && ec != http::error::need_buffer) throw beast::system_error(ec);
    }
    // An empty file never enters the loop above, so this write is what completes its message.
    if (!sr.is_done()) {
      out.body().data = nullptr;
      out.body().size = 0;
      out.body().more = false;
      auto [ec, n] = co_await http::async_write(stream, sr, asio::as_tuple(asio::use_awaitable));
      if (ec && ec != http::error::need_buffer) throw beast::system_error(ec);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<Connection> conn) {
    auto& stream = conn->stream;
    std::string remote;
    {
      // The peer may already be gone; the error_code overload then leaves the address empty
      // instead of throwing.
      beast::error_code ec;
      auto ep = stream.socket().remote_endpoint(ec);
      if (!ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
    }
    unsigned short local_port = 0;
    {
      beast::error_code ec;
      auto ep = stream.socket().local_endpoint(ec);
      if (!ec) local_port = ep.port();
    }
    // Kept across requests, because a read may already have taken in the first bytes of the next
    // one.
    beast::flat_buffer buffer;
    for (;;) {
      if (stopping) break;
      http::request_parser<http::string_body> parser;
      parser.body_limit(options.body_limit);
      // One deadline for waiting and for receiving the whole request, body included.
      stream.expires_after(options.idle_timeout);
      // Stays false until the request is complete, so a connection stuck halfway through sending
      // can still be evicted or cancelled.
      conn->busy = false;
      conn->idle_since = std::chrono::steady_clock::now();
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      conn->busy = true;
      if (ec == http::error::body_limit) {
        Response too_large = Response::detail(413, "Request Entity Too Large");
        logger->info("{} - \"{} {} HTTP/1.1\" 413", remote, base::escape_control(std::string(parser.get().method_string())),
                 base::escape_control(std::string(parser.get().target())));
        // The rest of the body is still unread and would be taken for the next request, so the
        // connection is closed after this answer.
        co_await write_response(stream, too_large, false, false, parser.get().version());
        break;
      }
      if (ec) break;  // closed, timed out, malformed
      auto req = parser.release();
      Request request = to_request(req, remote);
      request.local_port = local_port;
      Response response = co_await router.handle(std::move(request));
      // Evaluated after the handler, so a stop() during the request already makes this answer
      // announce the close.
      bool keep_alive = req.keep_alive() && !stopping;
      co_await write_response(stream, response, req.method() == http::verb::head, keep_alive, req.version());
      if (!keep_alive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
  }
};

HttpServer::HttpServer(asio::any_io_executor executor, const Router& router, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), router, std::move(options))) {}

// Requests in progress run on after this returns and still use the router by reference.
HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  auto& a = impl_->acceptor;
  // make_address takes numeric addresses only; a host name such as "localhost" throws.
  tcp::endpoint ep(asio::ip::make_address(impl_->options.host), impl_->options.port);
  a.open(ep.protocol());
  // Has to be set before bind to have an effect on it.
  a.set_option(tcp::acceptor::reuse_address(true));
  a.bind(ep);
  a.listen();
  auto self = impl_;
  base::spawn_logged(impl_->ex, impl_->accept_loop(self), logger(), "accept loop failed", spdlog::level::err);
}

// The port actually bound, also when the options ask for 0; gives 0 before start() and after
// stop().
unsigned short HttpServer::port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

// Further calls do nothing. The flag is set before anything is cancelled, so a coroutine that
// wakes up finds it and ends.
void HttpServer::stop() {
  if (!impl_ || impl_->stopping) return;
  impl_->stopping = true;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  // cancel only queues the completion of the read, so the set does not change during this loop;
  // each connection leaves it when its serve() ends.
  for (const auto& c : impl_->connections)
    if (!c->busy) c->stream.socket().cancel(ignored);
}

}  // namespace zentrel::net
