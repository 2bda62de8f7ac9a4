/*
 * Performs one HTTP exchange per call as a coroutine: send parses the URL, builds the head,
 * resolves, connects, adds TLS for https, and passes the stream to exchange, which writes the
 * request and reads the reply. The JSON and multipart helpers only build an HttpRequest and go
 * through send; the JSON ones then check the status. Time limits live on the lowest TCP stream,
 * also under TLS, and are set anew before each connect, handshake, write and read. Transport
 * errors arrive as error codes and leave as the exceptions of net/errors.h, mostly by way of
 * fail_stage.
 */
#include "net/http_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>

#include <fstream>

#include "base/json_read.h"
#include "base/text.h"

namespace zentrel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string_view s) { return base::lower_ascii(s); }

// Whole seconds print without a fraction, so 2000 ms gives "2 s"; anything else gets three
// significant digits, so 1500 ms gives "1.5 s" and 12345 ms gives "12.3 s".
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g s", static_cast<double>(d.count()) / 1000.0);
  return buf;
}

struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string target;  // path and query
};

Target parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) throw HttpClientError("invalid URL: " + url);
  Target t;
  std::string scheme = lower(std::string(parsed->scheme()));
  if (scheme == "https") t.tls = true;
  else if (scheme != "http") throw HttpClientError("unsupported URL scheme: " + url);
  // For an IPv6 literal host() keeps the brackets, which neither the resolver nor make_address
  // accepts; the Host header below does need them.
  if (parsed->host_type() == boost::urls::host_type::ipv6) t.host = std::string(parsed->encoded_host_address());
  else t.host = std::string(parsed->host());
  if (t.host.empty()) throw HttpClientError("URL without host: " + url);
  t.port = parsed->has_port() ? std::string(parsed->port()) : (t.tls ? "443" : "80");
  t.host_header = std::string(parsed->encoded_host_and_port());
  // Path and query stay percent-encoded because they go on the wire as they are; a fragment is
  // left out, and an empty path becomes "/".
  t.target = std::string(parsed->encoded_path());
  if (t.target.empty()) t.target = "/";
  if (parsed->has_query()) t.target += "?" + std::string(parsed->encoded_query());
  return t;
}

// Turns an error code into the exception for its stage and never returns. The stage text is also
// the switch: exactly "connecting to" yields ConnectError, even for a time-out, so rewording it at
// a call site changes the type callers catch. The text is fitted between the limit and the URL, as
// in "timed out after 10 s connecting to" followed by the URL.
[[noreturn]] void fail_stage(const char* stage, const beast::error_code& ec, const std::string& url,
                             std::chrono::milliseconds timeout) {
  if (ec == beast::error::timeout) {
    std::string msg = "timed out after " + seconds_text(timeout) + " " + stage + " " + url;
    if (std::string(stage) == "connecting to") throw ConnectError(msg);
    throw TimeoutError(msg);
  }
  if (std::string(stage) == "connecting to") throw ConnectError("cannot connect to " + url + ": " + ec.message());
  if (ec == http::error::body_limit) throw HttpClientError("answer from " + url + " is too large");
  throw HttpClientError("request to " + url + " failed while " + std::string(stage) + ": " + ec.message());
}

// Sends the pieces of a body after its head, files in blocks; the write time-out holds for each block.
template <class Stream>
asio::awaitable<void> write_pieces(Stream& stream, beast::tcp_stream& lowest, const ClientOptions& o,
                                   const std::vector<BodyPiece>& pieces, const std::string& url) {
  // One block buffer serves all pieces, so memory use does not grow with file size. A 600 KiB file
  // goes out as 256, 256 and 88 KiB.
  std::vector<char> block(256 * 1024);
  for (const auto& piece : pieces) {
    // An empty file path marks a piece held in memory; it is sent in one write under a single
    // time-out.
    if (piece.file.empty()) {
      lowest.expires_after(o.write_timeout);
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(piece.text), asio::as_tuple(asio::use_awaitable));
      if (ec) fail_stage("sending the request to", ec, url, o.write_timeout);
      continue;
    }
    std::ifstream in(piece.file, std::ios::binary);
    if (!in) throw HttpClientError("cannot open " + piece.file.string() + " to send it to " + url);
    for (;;) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      // The last, short read sets the stream's fail state but still delivers bytes, so the count
      // decides and not the state; the read after it gives 0 and ends the loop.
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      lowest.expires_after(o.write_timeout);
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(block.data(), got), asio::as_tuple(asio::use_awaitable));
      if (ec) fail_stage("sending the request to", ec, url, o.write_timeout);
    }
    // A count of 0 also follows a read error; only bad() tells that from the end of the file.
    if (in.bad()) throw HttpClientError("cannot read " + piece.file.string() + " while sending it to " + url);
  }
}

// Writes the request and reads the whole reply. `stream` carries the data and may be the TLS
// layer; `lowest` is the TCP stream beneath it, which owns the timer. For plain HTTP both are the
// same object.
template <class Stream>
asio::awaitable<HttpResponse> exchange(Stream& stream, beast::tcp_stream& lowest, const ClientOptions& o,
                                       http::request<http::string_body>& req, const std::vector<BodyPiece>& pieces,
                                       const std::string& url) {
  lowest.expires_after(o.write_timeout);
  // With pieces the request's own body is empty, so this sends the head alone and write_pieces
  // must follow directly. Without pieces it sends head and body under one write time-out.
  auto [wec, wn] = co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
  if (wec) fail_stage("sending the request to", wec, url, o.write_timeout);
  if (!pieces.empty()) co_await write_pieces(stream, lowest, o, pieces, url);

  // Beast reads at most the buffer's free capacity at a time (512 bytes when empty) and the parser
  // hands every body byte on, so without room made here a large answer arrives ~1 KiB per read.
  beast::flat_buffer buffer;
  buffer.reserve(64 * 1024);
  http::response_parser<http::string_body> parser;
  // Replaces Beast's default limit and must be set before the read; passing it surfaces as
  // body_limit, which fail_stage reports as too large.
  parser.body_limit(o.body_limit);
  // Set once for the whole reply, so a large answer arriving steadily still fails if it is not
  // complete within read_timeout.
  lowest.expires_after(o.read_timeout);
  auto [rec, rn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (rec) fail_stage("awaiting the reply from", rec, url, o.read_timeout);
  auto res = parser.release();
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  // Repeated headers such as Set-Cookie stay separate entries, in the order received.
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  co_return out;
}

}  // namespace

std::string HttpResponse::header(const std::string& name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return "";
}

nlohmann::ordered_json HttpResponse::json() const { return base::parse_outside_json(body); }

void raise_for_status(const HttpResponse& response, const HttpRequest& request) {
  if (response.ok()) return;
  // Only the start of the body goes into the message; the exception carries the full body
  // separately.
  std::string start = base::utf8_truncate(response.body, 300);
  throw HttpStatusError(response.status, response.body,
                        "HTTP " + std::to_string(response.status) + " from " + request.method + " " + request.url +
                            (start.empty() ? "" : ": " + start));
}

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)) {}

asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) const {
  // The coroutine keeps its own copy of the options and does not use the client object after this
  // line. An awaitable starts only when awaited, so the client must live until then.
  const ClientOptions o = options_;
  Target t = parse_target(request.url);
  auto ex = co_await asio::this_coro::executor;

  http::request<http::string_body> req;
  // The match is case-sensitive: "GET" is known, "get" is not. An unknown method fails before any
  // connection is opened.
  http::verb verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown) throw HttpClientError("unknown HTTP method " + request.method);
  req.method(verb);
  req.target(t.target);
  req.version(11);
  req.set(http::field::host, t.host_header);
  req.set(http::field::user_agent, "zentrel");
  req.set(http::field::connection, "close");
  // set() replaces earlier fields of that name, so a name repeated in request.headers keeps only
  // its last value.
  for (const auto& [k, v] : request.headers) req.set(k, v);  // a caller's header replaces ours
  // Set after the caller's headers, so content_type wins over a Content-Type given there.
  if (!request.content_type.empty()) req.set(http::field::content_type, request.content_type);
  if (!request.body_pieces.empty()) {
    // The head announces the pieces' length and they follow it unchanged (see write_pieces).
    std::uint64_t length = 0;
    try {
      length = body_length(request.body_pieces);
    } catch (const std::filesystem::filesystem_error& e) {
      throw HttpClientError("cannot send to " + request.url + ": " + e.what());
    }
    // Set by hand because the pieces are not in req.body(), where prepare_payload would count them
    // as zero bytes.
    req.content_length(length);
  } else if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put) {
    req.body() = std::move(request.body);
    // Derives Content-Length from the body, so it must follow the assignment. POST and PUT come
    // here even with an empty body in order to announce a length of 0.
    req.prepare_payload();
  }

  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(t.host, t.port, asio::as_tuple(asio::use_awaitable));
  if (rec) throw ConnectError("cannot resolve host " + t.host + " for " + request.url + ": " + rec.message());

  if (!t.tls) {
    beast::tcp_stream stream(ex);
    // One limit spans the attempts at all resolved endpoints, which async_connect tries in turn.
    stream.expires_after(o.connect_timeout);
    auto [cec, ep] = co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (cec) fail_stage("connecting to", cec, request.url, o.connect_timeout);
    auto res = co_await exchange(stream, stream, o, req, request.body_pieces, request.url);
    beast::error_code ignored;
    // The reply is already complete here, so an error while shutting down is of no interest.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return res;
  }

  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_default_verify_paths();
  if (o.extra_ca_file) {
    // Adds to the system store loaded above. A file that cannot be loaded fails the request
    // instead of being skipped.
    beast::error_code ec;
    ctx.load_verify_file(o.extra_ca_file->string(), ec);
    if (ec) throw HttpClientError("cannot load CA file " + o.extra_ca_file->string() + ": " + ec.message());
  }
  // Must come before the stream is built, since a TLS session takes its verify mode from the
  // context when it is created.
  ctx.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(ex, ctx);
  // The chain check alone would accept a valid certificate issued for another host; this callback
  // also ties it to the name in the URL.
  stream.set_verify_callback(asio::ssl::host_name_verification(t.host));
  beast::error_code addr_ec;
  asio::ip::make_address(t.host, addr_ec);
  if (addr_ec && !SSL_set_tlsext_host_name(stream.native_handle(), t.host.c_str()))
    throw HttpClientError("cannot set TLS server name for " + request.url);

  auto& lowest = beast::get_lowest_layer(stream);
  lowest.expires_after(o.connect_timeout);
  auto [cec, ep] = co_await lowest.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  if (cec) fail_stage("connecting to", cec, request.url, o.connect_timeout);
  // Starts the limit afresh, so connecting and the handshake may each take connect_timeout: up to
  // 20 s together with the default of 10 s.
  lowest.expires_after(o.connect_timeout);
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    // This stage text yields TimeoutError, and other handshake failures yield a plain
    // HttpClientError. Neither is a ConnectError, because the peer was reached.
    if (hec == beast::error::timeout) fail_stage("in the TLS handshake with", hec, request.url, o.connect_timeout);
    throw HttpClientError("TLS handshake with " + request.url + " failed: " + hec.message());
  }
  auto res = co_await exchange(stream, lowest, o, req, request.body_pieces, request.url);
  beast::error_code ignored;
  lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return res;
}

asio::awaitable<nlohmann::ordered_json> HttpClient::post_json(std::string url, nlohmann::ordered_json body,
                                                              Headers headers) const {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.body = body.dump();
  req.content_type = "application/json";
  // Sent as a copy, because raise_for_status still needs the method and URL for its message.
  HttpResponse res = co_await send(req);
  raise_for_status(res, req);
  co_return res.json();
}

asio::awaitable<nlohmann::ordered_json> HttpClient::get_json(std::string url, Headers headers) const {
  HttpRequest req;
  req.url = std::move(url);
  req.headers = std::move(headers);
  HttpResponse res = co_await send(req);
  raise_for_status(res, req);
  co_return res.json();
}

asio::awaitable<HttpResponse> HttpClient::post_multipart(std::string url, MultipartForm form, Headers headers) const {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = std::move(headers);
  try {
    // Building the pieces may touch the file system; the error is translated here so that callers
    // see HttpClientError, as they do when send measures the body.
    req.body_pieces = form.pieces();
  } catch (const std::filesystem::filesystem_error& e) {
    throw HttpClientError("cannot send to " + req.url + ": " + e.what());
  }
  req.content_type = form.content_type();
  co_return co_await send(std::move(req));
}

}  // namespace zentrel::net
