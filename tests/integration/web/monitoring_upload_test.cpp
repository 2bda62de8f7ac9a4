// Sending bundles to the log receiver: a receiver (and sign-in endpoint) served on loopback by the
// test itself, so each answer the program must handle can be produced on demand.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_store/job.h"
#include "net/http_server.h"
#include "net/multipart.h"
#include "net/router.h"
#include "signin/sentorra_client.h"
#include "support/store.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/test_root.h"
#include "support/zip_contents.h"
#include "web/bundles.h"
#include "web/context.h"
#include "web/diagnostics_routes.h"
#include "web/monitoring.h"

namespace zentrel::web {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The receiver: answers uploads as `mode` says and keeps what it was sent.
class Receiver {
 public:
  // A body over `body_limit` is refused while it is still arriving, as a receiver with an upload
  // limit does.
  explicit Receiver(std::size_t body_limit = 16u << 20) {
    // Accepts whatever name and password it is sent and hands out one fixed token, which the
    // upload tests then look for in the Authorization header.
    router_.post("/api/auth/login", [](const net::Request&) -> boost::asio::awaitable<net::Response> {
      co_return net::Response::json(Json{{"session_token", "tok-123"}, {"display_name", "Operator"}});
    });
    // The handler keeps a pointer to this object, so a Receiver has to stay where it was built.
    router_.post("/api/upload", [this](const net::Request& req) -> boost::asio::awaitable<net::Response> {
      co_return answer(req);
    });
    net::ServerOptions options;
    options.body_limit = body_limit;
    server_ = std::make_unique<net::HttpServer>(io_.get_executor(), router_, options);
    // The server is started before the thread that runs the loop, so url() can already ask for the
    // port when the constructor returns.
    server_->start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Receiver() {
    // The server is stopped on the loop's own thread, where its handlers run, and the wait makes
    // sure that is done before the loop ends. The join must come last but before the members go:
    // destroying a thread that is still joinable ends the process.
    boost::asio::post(io_, boost::asio::use_future([this] { server_->stop(); })).wait();
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_->port()) + path; }

  // Set by the test thread and read by the server's thread, hence atomic.
  std::atomic<int> status{200};
  std::string body = R"({"saved": "stored.zip"})";
  struct Upload {
    std::string authorization, batch_id, filename, content_type, zip;
  };
  // Returns a copy made under the lock, so a test can look through it while the server thread goes
  // on.
  std::vector<Upload> uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

 private:
  net::Response answer(const net::Request& req) {
    Upload up;
    up.authorization = req.header("authorization");
    // Parts with other names are ignored. If a name came twice, the later part would win.
    for (const auto& part : net::parse_multipart(req.header("content-type"), req.body)) {
      if (part.name == "batch_id") up.batch_id = part.data;
      if (part.name == "file") {
        up.filename = part.filename;
        up.content_type = part.content_type;
        up.zip = part.data;
      }
    }
    {
      // The upload is recorded before the status is looked at, so a refused one is kept too as
      // long as its body arrived whole.
      std::lock_guard lock(mutex_);
      uploads_.push_back(up);
    }
    // Read once, so that the choice of branch and the status sent agree even if the test changes
    // it meanwhile.
    const int st = status.load();
    // Errors go out as plain text rather than JSON, so the tests can see how the program quotes a
    // raw answer in its own detail.
    if (st >= 400) return net::Response::text(body, "text/plain; charset=utf-8", st);
    return net::Response::text(body, "application/json", st);
  }

  // Members are destroyed in reverse order, so the router and io_context, declared first, outlive
  // the server built on them.
  net::Router router_;
  boost::asio::io_context io_;
  // Keeps io_.run() from returning while there is nothing to do. Without it the loop could end
  // between requests, and the destructor's wait would never finish.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
  std::unique_ptr<net::HttpServer> server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Upload> uploads_;
};

// The test configuration with sign-in on, against the receiver, and an optional upload address.
shell::Settings config_for(const Receiver& r, const std::string& upload_url = "") {
  shell::Settings s = testing::default_settings();
  // An empty upload_url stands for this receiver's own upload route; another value sends uploads
  // elsewhere while sign-in still works here.
  s.log_upload.url = upload_url.empty() ? r.url("/api/upload") : upload_url;
  s.auth.enabled = true;
  // Both sign-in addresses lead to the receiver, so falling back to the second one stays on
  // loopback too.
  s.auth.base_url = r.url("");
  s.auth.fallback_url = r.url("");
  return s;
}

// The done batch "Publish_a_20250310_080000", with its record only.
fs::path write_batch() {
  batch_store::Job job;
  job.job_id = "Publish_a_20250310_080000";
  job.account_name = "a";
  job.container_code = 1;
  job.created_at = "2025-03-10T08:00:00";
  // The area is looked up in the configured folders, so a TestRoot must exist before this is
  // called.
  const fs::path dir = area_dir(testing::configured_folders(), "done") / job.job_id;
  fs::create_directories(dir);
  batch_store::write_job(job, dir);
  return dir;
}

// What the bundles left in their temporary folder.
std::vector<fs::path> leftover_bundle_files() {
  // A folder that can't be opened sets ec and ends the loop at once, so a missing folder counts as
  // empty. There is one look and no waiting, so the request must be finished by then.
  std::vector<fs::path> left;
  std::error_code ec;
  for (fs::directory_iterator it(bundle_temp_dir(), ec), end; !ec && it != end; it.increment(ec))
    left.push_back(it->path());
  return left;
}

class Upload : public ::testing::Test {
 protected:
  // The order of these members matters. The receiver has to be listening before config_for can
  // write its port into the root's settings, and the context is made after the root so that it
  // sees that configuration.
  Receiver receiver;
  testing::TestRoot root{config_for(receiver)};
  testing::LogCapture logs;
  AppContext context = make_app_context();
  net::Router router;
  // A pointer, so that a test can put another router behind post() without changing the helper.
  net::Router* routes = &router;  // the router requests go to

  Upload() {
    register_diagnostics_routes(router, context);
    write_batch();
  }

  // Drives one coroutine on a loop of its own until nothing is left to do, then returns its
  // result. An exception from the coroutine comes out of get() in the test.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.run();
    return fut.get();
  }
  // The session ends up in context.signin, which the routes registered from this context use.
  // Tests that skip this call run signed out.
  void sign_in() { ASSERT_TRUE(run(context.signin.client->login("operator", "secret")).ok); }
  net::Response post(const std::string& target) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, routes->handle(net::Request::make("POST", target)), boost::asio::use_future);
    io.run();
    return fut.get();
  }
  static std::string detail(const net::Response& r) { return Json::parse(r.body)["detail"].get<std::string>(); }
};

TEST_F(Upload, WithoutSessionNothingIsSent) {
  auto batch = post("/api/task/done/Publish_a_20250310_080000/upload-log");
  EXPECT_EQ(batch.status, 401);
  // The two routes word the same refusal differently: the batch route in English, the app-log
  // route in Chinese for the user.
  EXPECT_EQ(detail(batch), "no session to upload with");
  auto app = post("/api/upload-app-log");
  EXPECT_EQ(app.status, 401);
  EXPECT_EQ(detail(app), "本地没有有效的 Sentorra 会话，请重新登录后再试");
  // The receiver is up and would have answered 200, so an empty list means the program stopped
  // before sending.
  EXPECT_TRUE(receiver.uploads().empty());
}

TEST_F(Upload, BatchBundleIsSentWithTheTokenAndTheAnswerReturned) {
  sign_in();
  auto r = post("/api/task/done/Publish_a_20250310_080000/upload-log");
  ASSERT_EQ(r.status, 200) << r.body;
  // The receiver's JSON is passed on as a nested object, not as a string.
  EXPECT_EQ(Json::parse(r.body), Json::parse(R"({"ok": true, "server_response": {"saved": "stored.zip"}})"));
  auto ups = receiver.uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].authorization, "Bearer tok-123");
  EXPECT_EQ(ups[0].batch_id, "Publish_a_20250310_080000");
  EXPECT_EQ(ups[0].filename, "Publish_a_20250310_080000.zip");
  EXPECT_EQ(ups[0].content_type, "application/zip");
  EXPECT_EQ(testing::member_names(testing::inspect_zip_bytes(ups[0].zip))[0], "job.json");
  EXPECT_EQ(leftover_bundle_files(), std::vector<fs::path>{});
}

TEST_F(Upload, AppLogBundleIsSentUnderATimeStampedId) {
  sign_in();
  auto r = post("/api/upload-app-log");
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = Json::parse(r.body);
  const std::string id = j["batch_id"];
  EXPECT_EQ(id.rfind("applog_", 0), 0u);
  // The id depends on the time of the run, so just its shape is checked: 7 characters of prefix, 8
  // of date, an underscore and 6 of time make 22.
  EXPECT_EQ(id.size(), std::string("applog_20250310_120000").size());
  EXPECT_EQ(j["server_response"]["saved"], "stored.zip");
  auto ups = receiver.uploads();
  ASSERT_EQ(ups.size(), 1u);
  // The id returned to the caller must be the one the receiver filed the bundle under, as the form
  // field and as the file name.
  EXPECT_EQ(ups[0].batch_id, id);
  EXPECT_EQ(ups[0].filename, id + ".zip");
  EXPECT_EQ(testing::member_names(testing::inspect_zip_bytes(ups[0].zip))[0], "meta.json");
  EXPECT_TRUE(logs.contains("INFO web.diagnostics upload-app-log: posting "));
  EXPECT_TRUE(logs.contains("upload-app-log: success, saved as stored.zip"));
  EXPECT_EQ(leftover_bundle_files(), std::vector<fs::path>{});
}

TEST_F(Upload, ReceiverRefusalsKeepTheirStatus) {
  sign_in();
  receiver.status = 413;
  receiver.body = "file too large";
  auto batch = post("/api/task/done/Publish_a_20250310_080000/upload-log");
  EXPECT_EQ(batch.status, 413);
  // The batch route hands on the receiver's text as it is, while the app-log route below puts the
  // status and a lead-in before it.
  EXPECT_EQ(detail(batch), "file too large");
  auto app = post("/api/upload-app-log");
  EXPECT_EQ(app.status, 413);
  EXPECT_EQ(detail(app), "服务器返回错误 413: file too large");
  EXPECT_TRUE(logs.contains("WARNING web.diagnostics upload-app-log: remote returned 413: file too large"));

  // A 401 is handled apart from other refusals: the user is told to sign in again, and the
  // receiver's own text does not appear in the detail.
  receiver.status = 401;
  receiver.body = "token expired";
  auto rejected = post("/api/upload-app-log");
  EXPECT_EQ(rejected.status, 401);
  EXPECT_EQ(detail(rejected), "服务器拒绝了登录 token（可能已过期），请重新登录后再试");
  EXPECT_TRUE(logs.contains("upload-app-log: remote rejected token (401). Token may be expired."));
  EXPECT_EQ(leftover_bundle_files(), std::vector<fs::path>{});
}

TEST_F(Upload, UnreachableReceiverIsABadGateway) {
  sign_in();
  // Point the receiver address at a port nobody listens on.
  root.write_config(config_for(receiver, "http://127.0.0.1:9/api/upload"));
  // The new address takes effect in this order: write the file, reload it, then build a fresh
  // context. The fixture's context was made from the earlier configuration.
  shell::reload_config();
  AppContext changed = make_app_context();
  // Without the existing session the routes would answer 401, as for a signed-out user, and the
  // connection would not be tried.
  changed.signin = context.signin;  // the session signed in above
  net::Router changed_routes;
  register_diagnostics_routes(changed_routes, changed);
  // Points at a local router, so post() may be used just until the end of this test.
  routes = &changed_routes;
  auto batch = post("/api/task/done/Publish_a_20250310_080000/upload-log");
  EXPECT_EQ(batch.status, 502);
  // Only the start is compared, because what follows describes the network error and can differ
  // between systems.
  EXPECT_EQ(detail(batch).rfind("upload failed: ", 0), 0u);
  auto app = post("/api/upload-app-log");
  EXPECT_EQ(app.status, 502);
  EXPECT_EQ(detail(app).rfind("网络连接失败：", 0), 0u);
  EXPECT_TRUE(logs.contains("ERROR web.diagnostics upload-app-log: network error"));
  EXPECT_EQ(leftover_bundle_files(), std::vector<fs::path>{});
}

TEST(UploadCutShort, AReceiverRefusingTheBodyMidwayLeavesNothingBehind) {
  // The bundle (a 4 MiB screenshot that does not compress) is far over what this receiver takes,
  // so it stops reading partway through the upload.
  Receiver receiver(64 * 1024);
  testing::TestRoot root{config_for(receiver)};
  AppContext context = make_app_context();
  net::Router router;
  register_diagnostics_routes(router, context);
  const fs::path dir = write_batch();
  // 4194304 bytes against a limit of 65536, so the upload is 64 times too big even before the
  // other members are counted.
  std::string noise(4u << 20, '\0');
  std::uint32_t x = 12345;
  // Unsigned arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such a
  // generator repeat after a short cycle. The first step turns 12345 into 87628868, whose top byte
  // is 5.
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  root.write(dir.lexically_relative(root.scratch()) / "_shots/00_v.mp4/01.png", noise);

  auto run = [](auto work) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.run();
    return fut.get();
  };
  // The sign-in request is small enough for the same 64 KiB limit, so just the bundles are
  // refused.
  ASSERT_TRUE(run(context.signin.client->login("operator", "secret")).ok);
  for (const char* target : {"/api/task/done/Publish_a_20250310_080000/upload-log", "/api/upload-app-log"}) {
    auto r = run(router.handle(net::Request::make("POST", target)));
    // No exact status is asked for: the program may get to read the refusal, or may find the
    // connection closed while it is still sending.
    EXPECT_GE(r.status, 400) << target << ": " << r.body;
    EXPECT_EQ(leftover_bundle_files(), std::vector<fs::path>{}) << target;
  }
  // The body is refused before it is complete, so the upload handler doesn't run and nothing is
  // recorded.
  EXPECT_TRUE(receiver.uploads().empty());
}

}  // namespace
}  // namespace zentrel::web
