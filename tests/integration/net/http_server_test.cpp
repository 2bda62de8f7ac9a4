/*
 * Starts a real HttpServer on a loopback port for each fixture test and sends it requests through
 * HttpClient, or through a raw socket where the exact bytes on the connection matter. A request
 * passes the gate middleware, then the router picks a handler, and failures thrown on the way come
 * back as JSON or plain error replies. Two tests call the router directly, without a socket.
 * Client, server and timers share the fixture's io_context, so nothing is served until a test
 * drives it with await_on.
 */
#include "net/http_server.h"

#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/log.h"
#include "net/errors.h"
#include "net/http_client.h"
#include "net/validation.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/temp_dir.h"

namespace asio = boost::asio;
using namespace zentrel::net;
using zentrel::testing::await_on;

namespace {

// The .of() on tags types the array's elements, so a bad one is reported by its index: ["x",2]
// fails at body, tags, 1. An absent tags comes back as an empty array and an absent urgent as
// false.
const Schema kItemSchema = {
    Field::required_field("name", FieldType::String),
    Field::required_field("count", FieldType::Integer),
    Field::optional_field("tags", FieldType::Array, Json::array()).of(FieldType::String),
    Field::optional_field("urgent", FieldType::Boolean, false, false),
};

asio::awaitable<Response> create_item(const Request& req) {
  // Holds no failure branch: a body that does not fit the schema leaves through validate_body and
  // is answered with 422. What returns is the converted item, not the raw input, so "12" is echoed
  // as 12 and unknown keys are gone.
  Json item = validate_body(req, kItemSchema);
  co_return Response::json(item);
}

asio::awaitable<Response> show_task(const Request& req) {
  // The exception's text becomes the detail of the JSON reply, so the wording here is part of what
  // the test compares.
  if (req.path_param("area") == "nowhere") throw HttpError(404, "not found: nowhere/" + req.path_param("job_id"));
  Json out = {{"area", req.path_param("area")}, {"job_id", req.path_param("job_id")},
              {"limit", query_int(req, "limit", 10)}};
  co_return Response::json(out);
}

asio::awaitable<Response> explode(const Request&) {
  throw std::runtime_error("boom in handler");
  // Never reached, but the co_return makes this function a coroutine. Without it the throw would
  // happen at the plain call and not while the server awaits the handler.
  co_return Response{};
}

asio::awaitable<Response> sign_in(const Request&) {
  Response r = Response::json({{"ok", true}});
  r.set_cookie(Cookie{"zrl_session", "tok123", 3600, "/", true, "lax"});
  // A second cookie shows that set_cookie adds a header line and does not replace the one before.
  r.set_cookie(Cookie{"other", "x"});
  co_return r;
}

asio::awaitable<Response> slow(const Request&) {
  // Waits on a timer of the coroutine's own executor, which leaves the shared loop free to run the
  // client's time-out in the meantime. The 800 ms must stay well above the 200 ms that the
  // time-out test allows.
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(800));
  co_await t.async_wait(asio::use_awaitable);
  co_return Response::json({{"late", true}});
}

asio::awaitable<Response> gate(const Request& req, Next next) {
  // Returning without calling next ends the request here, so the page handler does not run. A
  // request with no session cookie also differs from tok123 and is redirected.
  if (req.path == "/private" && req.cookie("zrl_session") != "tok123") co_return Response::redirect("/login");
  co_return co_await next(req);
}

// Everything the peer writes until it closes the connection.
asio::awaitable<std::string> read_until_closed(asio::ip::tcp::socket& s) {
  std::string got;
  char buf[4096];
  for (;;) {
    // as_tuple delivers the end of the stream as a value, not an exception. The bytes are appended
    // before the error is looked at, so nothing that came with it is lost. Any error ends the
    // loop, not just an orderly close.
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    got.append(buf, n);
    if (ec) break;
  }
  co_return got;
}

asio::awaitable<Response> private_page(const Request&) { co_return Response::html("<p>hi</p>"); }

struct ServerFixture : ::testing::Test {
  // Members are destroyed in reverse order: the server goes before the router and the io_context
  // whose executor it was given, and the directory with the served files goes last. Keep that
  // order when adding members.
  zentrel::testing::TempDir dir{"zentrel-net"};
  asio::io_context io;
  Router router;
  std::unique_ptr<HttpServer> server;
  std::string base;

  void SetUp() override {
    router.post("/api/items", create_item);
    router.get("/api/task/{area}/{job_id}", show_task);
    router.get("/api/explode", explode);
    router.post("/api/auth/login", sign_in);
    router.get("/api/slow", slow);
    router.get("/private", private_page);
    router.use(gate);
    // The directory is mounted before a test has written to it, so files must be looked up per
    // request and not listed at this point.
    router.mount_static("/static", dir / "static");
    ServerOptions o;
    // Small enough that a test can exceed it with a short string, yet above every other body sent
    // here.
    o.body_limit = 4096;
    server = std::make_unique<HttpServer>(io.get_executor(), router, o);
    server->start();
    base = "http://127.0.0.1:" + std::to_string(server->port());
  }

  // Sends one request with a fresh client and returns the response whatever its status, so callers
  // can compare 404 or 422 directly. A JSON content type is set only when there is a body.
  HttpResponse call(std::string method, std::string path, std::string body = {}, Headers headers = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = base + path;
    r.body = std::move(body);
    r.headers = std::move(headers);
    if (!r.body.empty()) r.content_type = "application/json";
    HttpClient client(ClientOptions::with_timeout(std::chrono::seconds(10)));
    return await_on(io, client.send(r));
  }
};

}  // namespace

TEST_F(ServerFixture, ValidatesBodiesLikeThePythonFrameworks) {
  struct Case {
    std::string body;
    std::string type;
    Json loc;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {R"({"name":"a","count":"many"})", "int_parsing", Json::array({"body", "count"}),
       "Input should be a valid integer, unable to parse string as an integer"},
      {R"({"name":"a","count":[1]})", "int_type", Json::array({"body", "count"}), "Input should be a valid integer"},
      {R"({"count":1})", "missing", Json::array({"body", "name"}), "Field required"},
      {R"({"name":5,"count":1})", "string_type", Json::array({"body", "name"}), "Input should be a valid string"},
      {R"({"name":"a","count":1,"tags":["x",2]})", "string_type", Json::array({"body", "tags", 1}),
       "Input should be a valid string"},
      {R"({"name":"a","count":1,"urgent":"maybe"})", "bool_parsing", Json::array({"body", "urgent"}),
       "Input should be a valid boolean, unable to interpret input"},
      {R"([1,2])", "model_attributes_type", Json::array({"body"}),
       "Input should be a valid dictionary or object to extract fields from"},
      {R"({"name":)", "json_invalid", nullptr, "JSON decode error"},
  };
  // Each body has a single fault, hence the demand for exactly one detail entry. The entry with a
  // null loc is the unparsable body, for which the position is left unchecked.
  for (const auto& c : cases) {
    auto res = call("POST", "/api/items", c.body);
    ASSERT_EQ(res.status, 422) << c.body;
    auto detail = res.json()["detail"];
    ASSERT_EQ(detail.size(), 1u) << res.body;
    EXPECT_EQ(detail[0]["type"], c.type) << c.body;
    if (!c.loc.is_null()) EXPECT_EQ(detail[0]["loc"], c.loc) << c.body;
    EXPECT_EQ(detail[0]["msg"], c.msg) << c.body;
  }
  // Lenient conversions and defaults, as those frameworks apply them.
  auto ok = call("POST", "/api/items", R"({"name":"a","count":"12","extra":1})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json(), Json::parse(R"({"name":"a","count":12,"tags":[],"urgent":false})"));
}

TEST_F(ServerFixture, PathAndQueryParametersAndHandledFailures) {
  // The %20 must be decoded to a space in job_id, and the limit must arrive as a number.
  auto res = call("GET", "/api/task/incoming/job%20one?limit=3");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.json(), Json::parse(R"({"area":"incoming","job_id":"job one","limit":3})"));

  auto bad = call("GET", "/api/task/incoming/j?limit=x");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.json()["detail"][0]["loc"], Json::parse(R"(["query","limit"])"));

  auto missing = call("GET", "/api/task/nowhere/j1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"detail":"not found: nowhere/j1"})");

  // An unknown path gives 404, while a known path with the wrong method gives 405.
  EXPECT_EQ(call("GET", "/api/nothing").body, R"({"detail":"Not Found"})");
  auto wrong_method = call("POST", "/api/task/a/b");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.body, R"({"detail":"Method Not Allowed"})");
}

TEST_F(ServerFixture, UnhandledFailureAnswers500AndTheServerKeepsServing) {
  // Capturing starts before the request. The exception's text belongs in the log alone; the client
  // gets a fixed sentence.
  zentrel::testing::LogCapture logs;
  auto res = call("GET", "/api/explode");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Internal Server Error");
  EXPECT_TRUE(logs.contains("boom in handler"));
  EXPECT_EQ(call("GET", "/api/task/a/b").status, 200);
}

TEST_F(ServerFixture, OversizedBodyIs413) {
  // The JSON would pass the schema, so its size is the only ground for refusal: 9 + 10000 + 12 =
  // 10021 bytes against a limit of 4096.
  std::string big = R"({"name":")" + std::string(10000, 'x') + R"(","count":1})";
  auto res = call("POST", "/api/items", big);
  EXPECT_EQ(res.status, 413);
  EXPECT_EQ(call("GET", "/api/task/a/b").status, 200);
}

TEST_F(ServerFixture, StaticFilesWithByteRanges) {
  std::string content;
  // Steps of 7 through 26 letters give a, h, o, v, c and so on, repeating only after 26 bytes.
  // Neighbours differ, so a range that is off by one byte shows up in the comparison.
  for (int i = 0; i < 3 * 1024 * 1024; ++i) content += static_cast<char>('a' + (i * 7) % 26);
  dir.write("static/clip.mp4", content);
  dir.write("secret.txt", "do not serve");

  auto whole = call("GET", "/static/clip.mp4");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");

  struct Case {
    std::string range;
    size_t first, last;
  };
  // Both ends of a range are inclusive, hence the + 1 in the expected length: 1000000-1000099 is
  // 100 bytes. An open end runs to the last byte, 3145727. The form -10 means the last ten bytes,
  // so it starts at 3145728 - 10 = 3145718.
  for (const Case& c : {Case{"bytes=1000000-1000099", 1000000, 1000099}, Case{"bytes=3145000-", 3145000, 3145727},
                        Case{"bytes=-10", 3145718, 3145727}}) {
    auto part = call("GET", "/static/clip.mp4", "", {{"Range", c.range}});
    ASSERT_EQ(part.status, 206) << c.range;
    EXPECT_EQ(part.body, content.substr(c.first, c.last - c.first + 1)) << c.range;
    EXPECT_EQ(part.header("Content-Range"),
              "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/3145728");
  }
  // The range starts past the end of the file, so there is nothing to send and the answer is 416.
  EXPECT_EQ(call("GET", "/static/clip.mp4", "", {{"Range", "bytes=9999999-"}}).status, 416);
  // secret.txt lies one level above the mounted directory. The plain and the percent-encoded
  // parent step must both end in 404.
  EXPECT_EQ(call("GET", "/static/../secret.txt").status, 404);
  EXPECT_EQ(call("GET", "/static/%2e%2e/secret.txt").status, 404);
  EXPECT_EQ(call("GET", "/static/none.js").status, 404);
}

TEST_F(ServerFixture, CookiesMiddlewareAndRedirects) {
  auto login = call("POST", "/api/auth/login", "{}");
  std::vector<std::string> cookies;
  // Both cookies use the same header name, so the test walks the header list instead of asking for
  // one value.
  for (const auto& [k, v] : login.headers)
    if (k == "Set-Cookie") cookies.push_back(v);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0], "zrl_session=tok123; HttpOnly; Max-Age=3600; Path=/; SameSite=lax");

  auto redirected = call("GET", "/private");
  EXPECT_EQ(redirected.status, 307);
  EXPECT_EQ(redirected.header("Location"), "/login");
  auto allowed = call("GET", "/private", "", {{"Cookie", "a=b; zrl_session=tok123"}});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, "<p>hi</p>");

  Response r;
  r.delete_cookie("zrl_session");
  // rfind with position 0 is a prefix test; the expiry date after it is left out of the
  // comparison.
  EXPECT_EQ(r.header("Set-Cookie").rfind("zrl_session=\"\"; expires=", 0), 0u);
}

TEST_F(ServerFixture, RouterAnswersWithoutASocket) {
  // The temporary request lives until the end of this full expression, and await_on finishes
  // inside it, so the handler may hold a reference to the request throughout.
  auto res = await_on(io, router.handle(Request::make("GET", "/api/task/x/y")));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(Json::parse(res.body)["job_id"], "y");
}

TEST_F(ServerFixture, PolledPathsLogSuccessAtDebugOnly) {
  zentrel::testing::LogCapture logs;
  // Lets debug lines reach the capture; the level goes back to info once the four requests are
  // done, so later tests do not inherit it.
  zentrel::log::set_level(spdlog::level::debug);
  router.mark_polled("/api/task/{area}/y");  // a pattern: any area, the literal name only
  await_on(io, router.handle(Request::make("GET", "/api/task/x/y")));
  // The query takes no part in matching the polled pattern but still appears in the log line.
  await_on(io, router.handle(Request::make("GET", "/api/task/other/y?since=1")));
  // The path matches the polled pattern, yet a 405 is no success and stays at INFO.
  await_on(io, router.handle(Request::make("POST", "/api/task/x/y")));
  // The line break in the path must be logged as a visible \n. Written raw, it would make one
  // request look like two log entries.
  await_on(io, router.handle(Request::make("GET", "/api/task/x/z\n2026 INFO forged")));
  zentrel::log::set_level(spdlog::level::info);
  EXPECT_TRUE(logs.contains("DEBUG net.access - - \"GET /api/task/x/y HTTP/1.1\" 200"));
  EXPECT_TRUE(logs.contains("DEBUG net.access - - \"GET /api/task/other/y?since=1 HTTP/1.1\" 200"));
  EXPECT_TRUE(logs.contains("INFO net.access - - \"POST /api/task/x/y HTTP/1.1\" 405"));
  EXPECT_TRUE(logs.contains("INFO net.access - - \"GET /api/task/x/z\\n2026 INFO forged HTTP/1.1\" 200"));
}

TEST_F(ServerFixture, ClientReadTimeOutNamesTheStage) {
  // The client gives up after 200 ms while the handler needs 800, so the limit strikes after the
  // request was sent and before a reply exists.
  HttpClient client(ClientOptions::with_timeout(std::chrono::milliseconds(200)));
  HttpRequest r;
  r.url = base + "/api/slow";
  try {
    await_on(io, client.send(r));
    FAIL() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_NE(std::string(e.what()).find("awaiting the reply"), std::string::npos) << e.what();
  }
}

TEST_F(ServerFixture, KeepAliveServesSeveralRequestsOnOneConnection) {
  // Two requests written back to back on one connection both get their answers.
  asio::ip::tcp::socket s(io);
  // A blocking connect works although the loop is not running: the system completes connections to
  // a listening port by itself. The server sees the connection and both requests once await_on
  // runs the loop.
  s.connect({asio::ip::make_address("127.0.0.1"), server->port()});
  // Connection: close on the second request makes the server hang up after its answer, which is
  // what ends read_until_closed.
  std::string two = "GET /api/task/a/1 HTTP/1.1\r\nHost: x\r\n\r\nGET /api/task/a/2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  asio::write(s, asio::buffer(two));
  std::string all = await_on(io, read_until_closed(s));
  EXPECT_NE(all.find(R"("job_id":"1")"), std::string::npos);
  EXPECT_NE(all.find(R"("job_id":"2")"), std::string::npos);
}

TEST(RouterSetup, RefusesTheSameMethodAndPatternTwice) {
  Router router;
  Handler h = [](const Request&) -> asio::awaitable<Response> { co_return Response::json({{"ok", true}}); };
  router.get("/api/jobs/{job_id}", h);
  router.post("/api/jobs/{job_id}", h);
  router.get("/api/jobs", h);
  // The same pattern under another method and a shorter pattern were both accepted above; only the
  // repeated pair is refused, and already at registration.
  EXPECT_THROW(router.get("/api/jobs/{job_id}", h), std::logic_error);
}
