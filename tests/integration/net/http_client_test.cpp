#include "net/http_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "net/http_server.h"
#include "net/multipart.h"
#include "support/loop.h"
#include "support/temp_dir.h"

namespace asio = boost::asio;
using namespace zentrel::net;
using zentrel::testing::await_on;

namespace {

asio::awaitable<Response> echo_upload(const Request& req) {
  auto parts = parse_multipart(req.header("Content-Type"), req.body);
  Json out = Json::array();
  for (const auto& p : parts)
    out.push_back({{"name", p.name}, {"filename", p.filename}, {"type", p.content_type}, {"data", p.data}});
  Response r = Response::json({{"parts", out}, {"auth", req.header("Authorization")}});
  co_return r;
}

asio::awaitable<Response> refuse(const Request&) { co_return Response::text("service down", "text/plain", 503); }

}  // namespace

TEST(HttpClient, ConnectionRefusedIsAConnectError) {
  asio::io_context io;
  // A port that was just free and is closed again.
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  // The port has to be read while the acceptor is open, since a closed one has no local endpoint
  // to ask for.
  auto port = a.local_endpoint().port();
  a.close();
  HttpClient client;
  HttpRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  try {
    await_on(io, client.send(r));
    FAIL() << "connected";
  } catch (const ConnectError& e) {
    EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
  }
}

TEST(HttpClient, MultipartUploadAndStatusErrors) {
  asio::io_context io;
  Router router;
  router.post("/api/upload", echo_upload);
  router.post("/api/down", refuse);
  HttpServer server(io.get_executor(), router);
  server.start();
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  HttpClient client;

  MultipartForm form;
  form.add_field("batch_id", "job_20260101");
  // The explicit length keeps the bytes after the embedded zero, where a plain C string would end.
  // The 16 takes in the literal's own terminating zero. CR LF and two dashes imitate the start of
  // a delimiter, which the parser must leave in the data.
  std::string zip("PK\x03\x04\r\n--\0binary", 16);
  form.add_file("file", "job_20260101.zip", "application/zip", zip);
  Headers headers = {{"Authorization", "Bearer tok"}};
  auto res = await_on(io, client.post_multipart(base + "/api/upload", form, headers));
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.json();
  EXPECT_EQ(j["auth"], "Bearer tok");
  ASSERT_EQ(j["parts"].size(), 2u);
  EXPECT_EQ(j["parts"][0], Json::parse(R"({"name":"batch_id","filename":"","type":"","data":"job_20260101"})"));
  EXPECT_EQ(j["parts"][1]["filename"], "job_20260101.zip");
  EXPECT_EQ(j["parts"][1]["type"], "application/zip");
  EXPECT_EQ(j["parts"][1]["data"].get<std::string>(), zip);

  // post_json turns the 503 into an exception that carries status and body, whereas send and
  // post_multipart hand error statuses back as ordinary responses.
  try {
    await_on(io, client.post_json(base + "/api/down", Json::object()));
    FAIL() << "no status error";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.body(), "service down");
  }
}

TEST(HttpClient, MultipartPartStreamedFromAFile) {
  asio::io_context io;
  Router router;
  router.post("/api/upload", echo_upload);
  HttpServer server(io.get_executor(), router);
  server.start();
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  HttpClient client;
  zentrel::testing::TempDir dir;

  MultipartForm form;
  form.add_field("batch_id", "b");
  // 3 MiB that hold the form's first boundary: the body must still come out whole under another one.
  std::string content;
  for (int i = 0; content.size() < (3u << 20); ++i) content += std::to_string(i) + "\r\n";
  // The boundary is read before the file joins the form, so the content can hold a full delimiter
  // line for it. Were that boundary still in use, the parser would cut the part here.
  content += "\r\n--" + form.boundary() + "\r\n";
  form.add_file_from("file", "bundle.zip", "application/zip", dir.write("bundle.zip", content));
  auto res = await_on(io, client.post_multipart(base + "/api/upload", form));
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.json();
  ASSERT_EQ(j["parts"].size(), 2u);
  EXPECT_EQ(j["parts"][0]["data"], "b");
  EXPECT_EQ(j["parts"][1]["filename"], "bundle.zip");
  // A plain truth check keeps a failure from printing two strings of 3 MiB.
  EXPECT_TRUE(j["parts"][1]["data"].get<std::string>() == content);

  MultipartForm gone;
  // Adding a path that does not exist must not throw, because this line is outside the
  // expectation; the error surfaces on posting.
  gone.add_file_from("file", "gone.zip", "application/zip", dir / "gone.zip");
  EXPECT_THROW(await_on(io, client.post_multipart(base + "/api/upload", gone)), HttpClientError);
}

TEST(Multipart, EncodingIsExact) {
  MultipartForm form;
  form.add_field("a\"b", "v");
  form.add_file("file", "x.zip", "application/zip", "DATA");
  // One boundary has to serve both body() and content_type(), or a receiver could not split the
  // body. The quote in the field name becomes %22, as a bare one would end the quoted name early.
  std::string b = form.boundary();
  EXPECT_EQ(form.body(), "--" + b + "\r\nContent-Disposition: form-data; name=\"a%22b\"\r\n\r\nv\r\n--" + b +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.zip\"\r\n"
                             "Content-Type: application/zip\r\n\r\nDATA\r\n--" + b + "--\r\n");
  EXPECT_EQ(form.content_type(), "multipart/form-data; boundary=" + b);
}
