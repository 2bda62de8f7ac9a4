/*
 * Checks that the HTTPS client accepts a server only if its certificate is trusted and names the
 * host in the URL. A throwaway certificate for localhost is made with the openssl tool, and a
 * small TLS server coroutine presents it on a loopback port. The same server is then asked three
 * times: without trust, with the certificate added as a CA, and under its numeric address.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "base/child_process.h"
#include "net/errors.h"
#include "net/http_client.h"
#include "support/loop.h"
#include "support/temp_dir.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace zentrel::net;
using asio::ip::tcp;

namespace {

// Answers every TLS connection with 200 "secure ok"; failed handshakes are dropped.
asio::awaitable<void> tls_server(tcp::acceptor& acceptor, asio::ssl::context& ctx) {
  // Connections are served one after another; the next accept starts only when the current one is
  // finished or dropped.
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // An accept error, such as the one from a closed acceptor, ends the server.
    if (ec) co_return;
    asio::ssl::stream<tcp::socket> stream(std::move(socket), ctx);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    // Expected here, since a client that rejects the certificate breaks off the handshake. If this
    // threw instead, the coroutine would end and the later requests would find no server.
    if (hec) continue;
    boost::beast::flat_buffer buf;
    http::request<http::string_body> req;
    auto [rec, rn] = co_await http::async_read(stream, buf, req, asio::as_tuple(asio::use_awaitable));
    if (rec) continue;
    http::response<http::string_body> res{http::status::ok, 11};
    res.body() = "secure ok";
    // Sets Content-Length, which tells the client where the body ends. The stream is simply
    // destroyed on the next round, without a TLS shutdown to mark the end.
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

TEST(HttpsClient, ChecksTheCertificateAndTheHostName) {
  zentrel::testing::TempDir dir("zentrel-tls");
  auto key = dir / "key.pem";
  auto cert = dir / "cert.pem";
  // Runs before the io_context exists, so blocking holds up nothing. -nodes leaves the key
  // unencrypted, as it is loaded below without a passphrase.
  auto made = zentrel::base::run_process_blocking(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
       "-addext", "subjectAltName=DNS:localhost", "-keyout", key.string(), "-out", cert.string()},
      std::chrono::seconds(60));
  ASSERT_EQ(made.exit_code(), 0) << made.err;

  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_server);
  ctx.use_certificate_chain_file(cert.string());
  ctx.use_private_key_file(key.string(), asio::ssl::context::pem);
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::string port = std::to_string(acceptor.local_endpoint().port());
  // This only queues the server; it first runs when await_on drives the loop. The coroutine holds
  // references, so acceptor and ctx must outlive its last run.
  asio::co_spawn(io, tls_server(acceptor, ctx), asio::detached);

  HttpRequest req;
  req.url = "https://localhost:" + port + "/";
  HttpClient untrusting;
  try {
    zentrel::testing::await_on(io, untrusting.send(req));
    FAIL() << "a self-signed certificate was accepted";
  } catch (const HttpClientError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate verify failed"), std::string::npos) << e.what();
  }

  ClientOptions trusting_options;
  // A self-signed certificate is its own issuer, so it can serve as the CA file too.
  trusting_options.extra_ca_file = cert;
  HttpClient trusting(trusting_options);
  auto ok = zentrel::testing::await_on(io, trusting.send(req));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "secure ok");

  // The certificate names localhost only: the same server under its address is refused.
  req.url = "https://127.0.0.1:" + port + "/";
  // The same client has just accepted this certificate as localhost, so trust is settled and only
  // the name can fail.
  try {
    zentrel::testing::await_on(io, trusting.send(req));
    FAIL() << "a certificate for another host name was accepted";
  } catch (const HttpClientError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate verify failed"), std::string::npos) << e.what();
  }
  // Cancels the pending accept. The loop is not run again, so the coroutine is released together
  // with the io_context.
  acceptor.close();
}
