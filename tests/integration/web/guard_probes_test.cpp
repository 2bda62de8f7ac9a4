// Requests a hostile page in the operator's browser (or a page that rebinds its own name to this
// machine) could send, over loopback HTTP against the served application: each must be refused
// and leave every file as it was; the same requests from the dashboard's own page still work.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/text.h"
#include "support/log_capture.h"
#include "web/request_guard.h"
#include "web_fixture.h"

namespace zentrel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::WebServer;
using testing::web_config;

// What `raw_request` could read of a reply. A status of 0 means that no complete header came back,
// so a dropped connection shows up as a failed status check and not as an exception. A header sent
// twice keeps its last value.
struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// One request written byte for byte (so that Host, Origin and the rest are exactly as a browser
// might send them), answered on a connection that closes after it.
RawAnswer raw_request(unsigned short port, const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body = {}) {
  // Only blocking calls follow, so this context never has to be run.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  // Nothing is added on the caller's behalf, not even Host, which is how a probe can leave it out.
  for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
  // A body past the server's limit is only announced: the server answers from the header, and a
  // body it never reads would turn its close into a reset that can swallow the answer.
  const bool announce_only = body.size() > (16u << 20);
  // `Connection: close` is what ends the read below. The length announced is the full one even
  // when the body is held back.
  text += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (!announce_only) text += body;
  boost::system::error_code ec;
  // An error here is not fatal: the server may answer and close before taking the whole request,
  // and that answer is still worth reading.
  asio::write(socket, asio::buffer(text), ec);
  std::string reply;
  asio::read(socket, asio::dynamic_buffer(reply), ec);  // until the server closes
  RawAnswer out;
  auto head_end = reply.find("\r\n\r\n");
  // Twelve characters are the least that hold a status: nine for `HTTP/1.1 ` and three digits, so
  // `HTTP/1.1 421` yields 421.
  if (reply.size() < 12 || head_end == std::string::npos) return out;
  out.status = std::stoi(reply.substr(9, 3));
  size_t pos = reply.find("\r\n") + 2;
  // The last header's line end is the start of the blank-line marker, so after that line `pos`
  // stands two past `head_end` and the loop stops.
  while (pos < head_end) {
    size_t eol = reply.find("\r\n", pos);
    std::string line = reply.substr(pos, eol - pos);
    auto colon = line.find(':');
    // Splitting at the first colon keeps values that contain colons whole, such as a Location with
    // a port.
    out.headers[base::lower_ascii(line.substr(0, colon))] = base::trim(line.substr(colon + 1));
    pos = eol + 2;
  }
  out.body = reply.substr(head_end + 4);
  return out;
}

// Every file below the folder with its size and modification time (links are not followed).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // A sorted map makes two snapshots comparable whatever order the folder is walked in.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::error_code ec;
    // Links are tested first because `is_directory` follows them and would report a link to a
    // folder as a folder.
    std::string info = it->is_symlink(ec) ? "link" : it->is_directory(ec) ? "dir" : std::to_string(it->file_size(ec));
    // Folders carry no time, since a file added to or removed from one already shows as an entry
    // of its own. A 64-byte file reads as `64@` and its time in nanoseconds.
    if (!it->is_directory(ec)) info += "@" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   fs::last_write_time(it->path(), ec).time_since_epoch())
                                                   .count());
    out[fs::relative(it->path(), dir).string()] = info;
  }
  return out;
}

void make_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is closed and complete when the function returns.
  std::ofstream(p, std::ios::binary) << content;
}

// Plants real targets before each test: a video to submit, active content in Downloads, and a job
// with an error shot. A probe that slipped through would therefore find something to serve or
// move, and a refusal cannot be mistaken for a missing file.
class GuardProbes : public ::testing::Test {
 protected:
  GuardProbes() {
    make_file(web.home() / "Videos" / "a.mp4", std::string(64, 'v'));
    make_file(web.home() / "Downloads" / "x.html", "<script>fetch('/api/submit')</script>");
    make_file(web.home() / "Downloads" / "x.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>1</script></svg>");
    // This file's folder is what `/shots/incoming/Shop_20260101_120000/01_a.mp4/` serves from;
    // `data`, `_shots` and the root do not appear in the address.
    fs::path shots = web.root().root() / "data" / "incoming" / "Shop_20260101_120000" / "_shots" / "01_a.mp4";
    make_file(shots / "error.png", "\x89PNG\r\n\x1a\n");
    make_file(shots / "dom.html", "<html><script>alert(1)</script></html>");
    // An image outside any job's folder: its type would be acceptable, so only the check of the
    // path can keep the climbing probes from it.
    make_file(web.root().root() / "data" / "secret.png", "\x89PNG\r\n\x1a\nsecret");
  }

  unsigned short port() const { return static_cast<unsigned short>(std::stoi(web.url("").substr(17))); }
  std::string own_host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string own_origin() const { return "http://" + own_host(); }
  // A valid submission of an existing file, shared by the refused probes and the accepted request
  // at the end, so that only the headers differ between them.
  std::string submit_body() const {
    return Json({{"container_code", 1},
                 {"account_name", "Shop"},
                 {"items", Json::array({Json({{"path", (web.home() / "Videos" / "a.mp4").string()}})})}})
        .dump();
  }

  WebServer web{web_config()};
};

TEST_F(GuardProbes, ForeignRequestsAreRefusedAndChangeNothing) {
  const std::string own = own_host();
  const std::string json = "application/json";
  const std::string submit = submit_body();
  const std::string login = R"({"username":"op","password":"pw"})";
  // A neighbouring port that is surely not the server's; for port 1 it is 2, as the one below
  // would be 0.
  const std::string bad_port = "127.0.0.1:" + std::to_string(port() == 1 ? 2 : port() - 1);
  struct Probe {
    const char* what;
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
  };
  // Each status names the rule that refused: 421 for the Host, 403 for a foreign page or a type
  // the preview will not show, 415 for a body not declared as JSON, 404 for a shot path, 422 for
  // values out of range and 413 for size. The Origin probes carry the right Host, and the
  // content-type probes carry no Origin, so one rule is tested at a time.
  const std::vector<Probe> probes = {
      {"rebound name, page", "GET", "/", {{"Host", "rebind.example:" + std::to_string(port())}}, "", 421},
      {"rebound name, API read", "GET", "/api/tasks", {{"Host", "rebind.example"}}, "", 421},
      {"rebound name, submit", "POST", "/api/submit", {{"Host", "rebind.example:" + std::to_string(port())}, {"Content-Type", json}}, submit, 421},
      {"rebound name, sign-in", "POST", "/api/auth/login", {{"Host", "evil.example"}, {"Content-Type", json}}, login, 421},
      {"own name, other port", "GET", "/api/version", {{"Host", bad_port}}, "", 421},
      {"no Host at all", "GET", "/api/version", {}, "", 421},
      {"foreign origin, submit", "POST", "/api/submit", {{"Host", own}, {"Origin", "http://evil.example"}, {"Content-Type", json}}, submit, 403},
      {"null origin, submit", "POST", "/api/submit", {{"Host", own}, {"Origin", "null"}, {"Content-Type", json}}, submit, 403},
      {"foreign origin, sign-out", "POST", "/api/auth/logout", {{"Host", own}, {"Origin", "http://evil.example"}}, "", 403},
      {"foreign origin, sign-in", "POST", "/api/auth/login", {{"Host", own}, {"Origin", "http://127.0.0.1:1"}, {"Content-Type", json}}, login, 403},
      {"cross-site fetch, cancel", "POST", "/api/task/incoming/Shop_20260101_120000/cancel", {{"Host", own}, {"Sec-Fetch-Site", "cross-site"}}, "", 403},
      {"same-site fetch, submit", "POST", "/api/submit", {{"Host", own}, {"Sec-Fetch-Site", "same-site"}, {"Content-Type", json}}, submit, 403},
      {"form post of JSON as text", "POST", "/api/submit", {{"Host", own}, {"Content-Type", "text/plain"}}, submit, 415},
      {"form post without type", "POST", "/api/submit", {{"Host", own}}, submit, 415},
      {"sign-in as text", "POST", "/api/auth/login", {{"Host", own}, {"Content-Type", "text/plain;charset=UTF-8"}}, login, 415},
      {"page through file preview", "GET", "/api/file?path=~/Downloads/x.html", {{"Host", own}}, "", 403},
      {"SVG through file preview", "GET", "/api/file?path=~/Downloads/x.svg", {{"Host", own}}, "", 403},
      {"DOM digest through shots", "GET", "/shots/incoming/Shop_20260101_120000/01_a.mp4/dom.html", {{"Host", own}}, "", 404},
      {"job id climbing with %2F", "GET", "/shots/incoming/..%2F..%2Fdata/x/secret.png", {{"Host", own}}, "", 404},
      {"job id ..", "GET", "/shots/incoming/../01_a.mp4/error.png", {{"Host", own}}, "", 404},
      {"job id %2E%2E", "GET", "/shots/incoming/%2E%2E/x/secret.png", {{"Host", own}}, "", 404},
      {"folder name climbing", "GET", "/shots/incoming/Shop_20260101_120000/..%2F..%2F..%2F/secret.png", {{"Host", own}}, "", 404},
      {"preview count a billion", "POST", "/api/preview-schedule", {{"Host", own}, {"Origin", own_origin()}, {"Content-Type", json}}, R"({"count":1000000000})", 422},
      {"preview count past 2^63", "POST", "/api/preview-schedule", {{"Host", own}, {"Content-Type", json}}, R"({"count":18446744073709551615})", 422},
      {"submit of 100000 items", "POST", "/api/submit", {{"Host", own}, {"Content-Type", json}},
       R"({"container_code":1,"account_name":"Shop","items":[)" + [] {
         // 100000 items of 16 characters and a comma come to about 1.7 MB, well below the body
         // limit, so the refusal must come from the number of items and not from the size.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += std::string(i ? "," : "") + R"({"path":"/nope"})";
         return s;
       }() + "]}", 422},
      {"oversized body", "POST", "/api/client-log", {{"Host", own}, {"Content-Type", json}}, std::string(17u << 20, ' '), 413},
      {"foreign origin, resend", "POST", "/api/task/done/Shop_20260101_120000/resend", {{"Host", own}, {"Origin", "http://evil.example"}, {"Content-Type", json}}, "{}", 403},
      {"resend as text", "POST", "/api/task/done/Shop_20260101_120000/resend", {{"Host", own}, {"Content-Type", "text/plain"}}, "{}", 415},
      {"cross-site fetch, pre-flight", "POST", "/api/preflight", {{"Host", own}, {"Sec-Fetch-Site", "cross-site"}, {"Content-Type", json}}, R"({"paths":[]})", 403},
      {"pre-flight of 100000 paths", "POST", "/api/preflight", {{"Host", own}, {"Content-Type", json}},
       R"({"paths":[)" + [] {
         // About 800 KB, so here too the count is what gets refused.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += std::string(i ? "," : "") + R"("/nope")";
         return s;
       }() + "]}", 422},
  };

  const fs::path top = web.root().scratch();
  // Taken once before the first probe and compared once after the last: a difference shows that
  // some probe wrote, and the file names in it are the clue to which.
  const auto before = snapshot(top);
  for (const auto& p : probes) {
    RawAnswer a = raw_request(port(), p.method, p.target, p.headers, p.body);
    EXPECT_EQ(a.status, p.status) << p.what << ": " << a.body.substr(0, 300);
    // Looking up a missing header through `[]` gives an empty string, so its absence fails the
    // check. Refusals must carry this header as well as served files.
    EXPECT_EQ(a.headers["x-content-type-options"], "nosniff") << p.what;
  }
  EXPECT_EQ(snapshot(top), before) << "a refused request changed files";

  // The same actions from the dashboard's own page go through (so the refusals above were not
  // failures of some other kind).
  auto shot = raw_request(port(), "GET", "/shots/incoming/Shop_20260101_120000/01_a.mp4/error.png", {{"Host", own}});
  // The image lies in the same folder as the `dom.html` refused above, so that refusal was about
  // the kind of file.
  EXPECT_EQ(shot.status, 200);
  EXPECT_EQ(shot.headers["content-type"], "image/png");
  auto video = raw_request(port(), "GET", "/api/file?path=~/Videos/a.mp4", {{"Host", "localhost:" + std::to_string(port())}});
  EXPECT_EQ(video.status, 200);
  EXPECT_EQ(video.headers["x-content-type-options"], "nosniff");
  auto page = raw_request(port(), "GET", "/", {{"Host", own}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-security-policy"], web::CONTENT_SECURITY_POLICY);
  auto preview = raw_request(port(), "POST", "/api/preview-schedule", {{"Host", own}, {"Content-Type", json}}, R"({"count":5000})");
  EXPECT_EQ(preview.status, 200);
  EXPECT_EQ(Json::parse(preview.body)["times"].size(), 5000u);
  // This has to come last: it moves the video which the preview request above still reads.
  auto queued = raw_request(port(), "POST", "/api/submit",
                            {{"Host", own}, {"Origin", own_origin()}, {"Sec-Fetch-Site", "same-origin"}, {"Content-Type", json}},
                            submit);
  EXPECT_EQ(queued.status, 200) << queued.body;
  EXPECT_FALSE(fs::exists(web.home() / "Videos" / "a.mp4"));  // moved into the new batch
}

// Bodies nested past any real use, sent to every route that reads a JSON body: each is answered
// (the program does not crash copying, printing or freeing a deep tree) and it still serves.
TEST_F(GuardProbes, DeeplyNestedBodiesAreAnsweredOnEveryJsonRoute) {
  const std::string own = own_host();
  std::string deep_objects;
  // Each opening is five characters, so 100000 of them fill exactly the first 500000. The unclosed
  // variant below cuts there and keeps the openings alone.
  for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
  deep_objects += "1";
  for (int i = 0; i < 100000; ++i) deep_objects += "}";
  const std::string deep_value = std::string(100000, '[') + std::string(100000, ']');
  // The bodies cover different ways to be too deep: arrays, objects, an input that stops before
  // closing, and a deep value tucked under fields that are otherwise acceptable. The last one is a
  // single level past the limit of 64 and so fixes where the line is drawn.
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"deep arrays", std::string(200000, '[') + std::string(200000, ']')},
      {"deep objects", deep_objects},
      {"unclosed deep objects", deep_objects.substr(0, 500000)},
      {"deep value in a valid body", R"({"path":"/tmp","count":1,"username":"op","password":"pw","paths":[],)"
                                     R"("level":"info","event":"e","data":{"x":)" + deep_value + "}}"},
      {"65 levels", std::string(65, '[') + std::string(65, ']')},
  };
  const std::vector<std::string> routes = {"/api/auth/login",       "/api/scan",          "/api/list-dirs",
                                           "/api/submit",           "/api/preview-schedule", "/api/client-log",
                                           "/api/preflight",        "/api/task/done/Shop_20260101_120000/resend"};
  for (const auto& route : routes) {
    for (const auto& [what, body] : bodies) {
      // The resend route names a job the fixture never put under done, yet 400 is expected there
      // too: the depth is refused before the job matters.
      RawAnswer a = raw_request(port(), "POST", route, {{"Host", own}, {"Content-Type", "application/json"}}, body);
      EXPECT_EQ(a.status, 400) << route << ", " << what << ": " << a.body.substr(0, 300);
      // Comparing the text as well tells this refusal from any other 400.
      EXPECT_EQ(Json::parse(a.body)["detail"], "请求内容嵌套过深（最多 64 层）") << route << ", " << what;
    }
  }
  // A body that is merely malformed answers 422, and no answer repeats more than a bounded part of it.
  const std::string long_junk = "{\"path\": \"" + std::string(1 << 20, 'x') + "\" oops}";
  RawAnswer junk = raw_request(port(), "POST", "/api/scan", {{"Host", own}, {"Content-Type", "application/json"}}, long_junk);
  EXPECT_EQ(junk.status, 422);
  // The body sent is over 1 MiB, so a reply below 2000 bytes cannot be echoing it back.
  EXPECT_LT(junk.body.size(), 2000u);
  // The object, the outer array and 60 inner ones make 62 levels, within the limit, so this passes
  // the depth check and is refused because `path` is not a string.
  const std::string wrong_type = R"({"path": [)" + std::string(60, '[') + std::string(4000, '1') + std::string(60, ']') + "]}";
  RawAnswer typed = raw_request(port(), "POST", "/api/scan", {{"Host", own}, {"Content-Type", "application/json"}}, wrong_type);
  EXPECT_EQ(typed.status, 422);
  EXPECT_LT(typed.body.size(), 2000u);

  EXPECT_EQ(raw_request(port(), "GET", "/api/version", {{"Host", own}}).status, 200);
}

// A refused request's path and headers reach the log escaped: no sender can start a line of its own.
TEST_F(GuardProbes, OutsideTextInLogLinesIsEscaped) {
  // The capture must exist before the first request, or that request's lines would be missed.
  testing::LogCapture logs;
  const std::string own = own_host();
  // Once decoded, these hold a line feed followed by an imitation log entry, a carriage return
  // with a line feed, a terminal escape sequence, a zero byte, and two bytes that are not UTF-8.
  // The shared word at the end is what the lines are found by.
  const std::vector<std::string> paths = {"/x%0a2099-01-01%2000:00:00,000%20ERROR%20worker.batch%20FORGED",
                                          "/x%0d%0aFORGED", "/x%1b%5b2JFORGED", "/x%00FORGED", "/x%ff%feFORGED"};
  for (const auto& path : paths) {
    // The foreign origin stops the POST at the guard, while the GET passes it and fails as an
    // unknown path, so both ways into the log are tried.
    EXPECT_EQ(raw_request(port(), "POST", path, {{"Host", own}, {"Origin", "http://evil.example"}}).status, 403);
    EXPECT_EQ(raw_request(port(), "GET", path, {{"Host", own}}).status, 404);
  }
  const auto lines = logs.matching("FORGED");
  // Five paths sent twice must leave at least ten lines; fewer would mean that a zero byte or a
  // line break had cut the word off.
  EXPECT_GE(lines.size(), 2 * paths.size());  // the guard's refusal and the access line of each
  for (const auto& line : lines) {
    // The length 4 is given because the set ends in a zero byte, which a plain C string would
    // drop.
    EXPECT_EQ(line.find_first_of(std::string("\n\r\x1b\0", 4)), std::string::npos) << line;
    EXPECT_TRUE(base::is_valid_utf8(line)) << line;
  }
}

// A Host is the server's own only if both name and port fit. The loopback names count in any
// letter case, and the configured name is added to them, not put in their place.
TEST(GuardHostNames, OwnNamesWithTheListeningPortOnly) {
  struct Case {
    const char* host;
    const char* configured;
    bool own;
  };
  const Case cases[] = {
      {"127.0.0.1:8787", "", true},      {"LOCALHOST:8787", "", true},     {"[::1]:8787", "", true},
      {"localhost:8788", "", false},     {"localhost", "", false},         {"127.0.0.1:08787x", "", false},
      {"127.0.0.2:8787", "", false},     {"localhost.:8787", "", false},   {"[::1:8787", "", false},
      {"studio.lan:8787", "studio.lan", true}, {"Studio.LAN:8787", "studio.lan", true},
      {"[fe80::1]:8787", "fe80::1", true}, {"studio.lan:8787", "", false}, {"", "", false},
      {"127.0.0.1:8787@evil.example", "", false}, {"127.0.0.1:99999999", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(web::is_own_host(c.host, 8787, c.configured), c.own) << c.host;
}

// 300 clients each hold a connection open with an unfinished header; fresh requests must still be
// answered quickly.
TEST_F(GuardProbes, StaysResponsiveWithManyConnectionsIdleMidHeader) {
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 300; ++i) {
    idle.emplace_back(io);
    idle.back().connect({asio::ip::make_address("127.0.0.1"), port()});
    // The blank line that ends a header is never sent, so the server is left waiting for the rest
    // on each of these.
    asio::write(idle.back(), asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")));
  }
  // Timing starts once the idle connections are in place, so the ten seconds cover the five real
  // requests alone.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    RawAnswer a = raw_request(port(), "GET", "/api/version", {{"Host", own_host()}});
    EXPECT_EQ(a.status, 200);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The longest-waiting connections were closed to make room: reading one ends at once.
  boost::system::error_code ec;
  char byte;
  // If the server had kept this connection open, a blocking read would hang the test;
  // non-blocking, it returns `would_block` and fails the check below.
  idle.front().non_blocking(true);
  idle.front().read_some(asio::buffer(&byte, 1), ec);
  // Both codes count as closed: an orderly end reads as eof, an abrupt one as a reset.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

}  // namespace
}  // namespace zentrel
