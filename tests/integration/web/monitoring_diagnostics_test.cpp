// The front end's log events through the router, and the batch bundle download over loopback HTTP.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_store/job.h"
#include "net/http_server.h"
#include "net/router.h"
#include "support/store.h"
#include "support/http_fetch.h"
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

class Diagnostics : public ::testing::Test {
 protected:
  testing::TestRoot root;
  testing::FakeTime fake;
  testing::LogCapture logs;
  net::Router router;

  Diagnostics() { register_diagnostics_routes(router, make_app_context(fake.seams())); }

  net::Response call(const std::string& method, const std::string& target, const std::string& body = {}) {
    boost::asio::io_context io;
    net::HeaderList headers;
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    auto fut = boost::asio::co_spawn(io, router.handle(net::Request::make(method, target, body, headers)),
                                     boost::asio::use_future);
    io.run();
    return fut.get();
  }
};

TEST_F(Diagnostics, ClientLogLevels) {
  struct Case {
    const char* level;
    const char* line;
  };
  const Case cases[] = {
      {"WARN", "WARNING web [client] warn ev1 {\"a\":1}"},
      {"warning", "INFO web [client] warning ev1 {\"a\":1}"},
      {"", "INFO web [client] info ev1 {\"a\":1}"},
      {"Error", "ERROR web [client] error ev1 {\"a\":1}"},
  };
  for (const auto& c : cases) {
    Json body = {{"level", c.level}, {"event", "ev1"}, {"data", {{"a", 1}}}};
    auto r = call("POST", "/api/client-log", body.dump());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_TRUE(logs.contains(c.line)) << c.level;
  }
  auto no_data = call("POST", "/api/client-log", R"({"level": "info", "event": "submit_click_entered"})");
  EXPECT_EQ(no_data.status, 200);
  EXPECT_TRUE(logs.contains("INFO web [client] info submit_click_entered {}"));
  auto missing = call("POST", "/api/client-log", R"({"level": "info"})");
  EXPECT_EQ(missing.status, 422);
}

TEST_F(Diagnostics, ClientLogCutsLongPayloadsOnCodePoints) {
  auto text = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "é";
    return s;
  };
  // {"k":"…"} is the text plus 8 characters.
  Json exact = {{"level", "info"}, {"event", "exact"}, {"data", {{"k", text(1992)}}}};
  Json over = {{"level", "info"}, {"event", "over"}, {"data", {{"k", text(1993)}}}};
  call("POST", "/api/client-log", exact.dump());
  call("POST", "/api/client-log", over.dump());
  EXPECT_TRUE(logs.contains("[client] info exact {\"k\":\"" + text(1992) + "\"}"));
  auto cut = logs.matching("[client] info over ");
  ASSERT_EQ(cut.size(), 1u);
  // The first 2000 characters: everything but the closing brace.
  const std::string expected = "[client] info over {\"k\":\"" + text(1993) + "\"...(truncated)";
  EXPECT_TRUE(cut[0].size() > expected.size() &&
              cut[0].compare(cut[0].size() - expected.size(), expected.size(), expected) == 0);
}

TEST_F(Diagnostics, ClientLogEventStaysOneBoundedLine) {
  // A page must not be able to write lines that look like the program's own into the log.
  Json forged = {{"level", "info\nx"}, {"event", "a\n2026-01-01 00:00:00,000 ERROR worker forged\r\u0007"}};
  ASSERT_EQ(call("POST", "/api/client-log", forged.dump()).status, 200);
  EXPECT_TRUE(logs.contains("[client] info\\nx a\\n2026-01-01 00:00:00,000 ERROR worker forged\\r\\x07 {}"));
  EXPECT_TRUE(logs.matching("ERROR worker forged").size() == 1u);

  Json longer = {{"level", "info"}, {"event", std::string(2000, 'e') + "tail"}};
  ASSERT_EQ(call("POST", "/api/client-log", longer.dump()).status, 200);
  EXPECT_TRUE(logs.contains("[client] info " + std::string(2000, 'e') + "...(truncated) {}"));
}

// The batch "Publish_a_20250310_080000" in an area, with its record only.
fs::path write_batch(const std::string& area) {
  batch_store::Job job;
  job.job_id = "Publish_a_20250310_080000";
  job.account_name = "a";
  job.container_code = 1;
  job.created_at = "2025-03-10T08:00:00";
  const fs::path dir = area_dir(testing::configured_folders(), area) / job.job_id;
  fs::create_directories(dir);
  batch_store::write_job(job, dir);
  return dir;
}

// Bundle files left in the temporary folder, once the answer that held one has had up to 5 s to
// be dropped (the client may have the last byte before the server lets go of the answer).
std::vector<fs::path> leftover_bundle_files() {
  std::vector<fs::path> left;
  for (int i = 0; i < 100; ++i) {
    left.clear();
    std::error_code ec;
    for (fs::directory_iterator it(bundle_temp_dir(), ec), end; !ec && it != end; it.increment(ec))
      left.push_back(it->path());
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return left;
}

TEST_F(Diagnostics, BatchBundleDownload) {
  const fs::path dir = write_batch("incoming");
  root.write(dir.lexically_relative(root.scratch()) / "_shots/00_v.mp4/01.png", "png");

  // Served for real: the answer streams the bundle file, which must be gone once it is sent.
  boost::asio::io_context io;
  net::HttpServer server(io.get_executor(), router);
  server.start();
  std::thread loop([&] { io.run(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto r = testing::http_get(base + "/api/task/incoming/Publish_a_20250310_080000/log-bundle");
  auto missing = testing::http_get(base + "/api/task/done/Nope/log-bundle");
  boost::asio::post(io, [&] { server.stop(); });
  loop.join();

  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/zip");
  EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"Publish_a_20250310_080000_log.zip\"");
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
  auto names = testing::member_names(testing::inspect_zip_bytes(r.body));
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "job.json");
  EXPECT_EQ(names[1], "_shots/00_v.mp4/01.png");
  EXPECT_EQ(leftover_bundle_files(), std::vector<fs::path>{});

  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Json::parse(missing.body)["detail"], "not found: done/Nope");
}

TEST_F(Diagnostics, BundleFileIsRemovedWhenItsAnswerIsDroppedUnsent) {
  // A bundle whose answer is never written (the client went away, a later step failed) leaves
  // nothing behind either.
  write_batch("done");
  {
    auto r = call("GET", "/api/task/done/Publish_a_20250310_080000/log-bundle");
    ASSERT_EQ(r.status, 200);
    ASSERT_TRUE(r.file.has_value());
    EXPECT_EQ(r.file->length, fs::file_size(r.file->path));
    EXPECT_EQ(r.file->path.parent_path(), bundle_temp_dir());
  }
  EXPECT_EQ(leftover_bundle_files(), std::vector<fs::path>{});
}

}  // namespace
}  // namespace zentrel::web
