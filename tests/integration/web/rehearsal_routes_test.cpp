// Rehearsals from the dashboard over loopback HTTP: the request per account behind the request
// guard, the latest report with its screenshot addresses, and screenshots confined to the
// account's folder.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/seams.h"
#include "support/store.h"
#include "web_fixture.h"
#include "worker/rehearsal_requests.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::WebServer;
using testing::web_config;

// Built anew from the configured folders on each call, so a test can look at the requests the
// server filed, or file its own, without going through HTTP. The tests call it once their server
// exists.
worker::RehearsalRequests requests() { return worker::RehearsalRequests::beside(testing::configured_folders()); }

TEST(RehearsalRoutes, ARequestIsFiledOnceAndShowsAsPendingOutsideTheBatchAreas) {
  WebServer server(web_config());
  auto first = server.post("/api/accounts/4242/rehearsal", Json::object());
  EXPECT_EQ(first.status, 202) << first.body;
  EXPECT_TRUE(first.json()["queued"].get<bool>());
  EXPECT_EQ(first.json()["state"], "pending");

  // Asking again while the first request is pending is no error: 200 instead of 202, with queued
  // false. The list of pending accounts below still holds 4242 once.
  auto again = server.post("/api/accounts/4242/rehearsal", Json::object());
  EXPECT_EQ(again.status, 200);
  EXPECT_FALSE(again.json()["queued"].get<bool>());

  auto latest = server.get("/api/accounts/4242/rehearsal");
  ASSERT_EQ(latest.status, 200);
  EXPECT_EQ(latest.json()["state"], "pending");
  EXPECT_TRUE(latest.json()["report"].is_null());
  EXPECT_EQ(requests().pending_accounts(), std::vector<int64_t>{4242});
  // A filed rehearsal must not turn up among the upload tasks.
  EXPECT_TRUE(server.get("/api/tasks").json()["tasks"].empty()) << server.get("/api/tasks").body;
}

TEST(RehearsalRoutes, RequestsFromAnotherSiteOrWithoutANumberAreRefused) {
  WebServer server(web_config());
  net::Headers foreign;
  foreign.emplace_back("Origin", "http://evil.example");
  EXPECT_EQ(server.post("/api/accounts/4242/rehearsal", Json::object(), foreign).status, 403);
  // Letters, a negative number, digits with a trailing letter, and twenty digits, more than a
  // 64-bit integer can hold.
  for (const char* code : {"abc", "-5", "12x", "99999999999999999999"})
    EXPECT_EQ(server.post(std::string("/api/accounts/") + code + "/rehearsal", Json::object()).status, 400) << code;
  // Checked after both kinds of refusal: none of them may leave a request behind.
  EXPECT_TRUE(requests().pending_accounts().empty());
}

TEST(RehearsalRoutes, TheLatestReportLinksItsScreenshotsWhichAreServedOnlyFromTheAccountsFolder) {
  WebServer server(web_config());
  const auto r = requests();
  // No worker runs here, so the test plays its part: request, claim, write the screenshots, then
  // finish with the report.
  ASSERT_TRUE(r.request(77, base::real_seams().now()));
  ASSERT_TRUE(r.claim(77));
  fs::create_directories(r.shots_dir(77));
  // The eight signature bytes of a PNG file followed by filler.
  base::write_file_atomic(r.shots_dir(77) / "01_loaded.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  base::write_file_atomic(r.shots_dir(77) / "notes.txt", "not an image");
  // One step has a screenshot and one has null, so the answer must build an address for the first
  // and keep null for the second.
  Json report = Json::parse(R"({"ok": false, "steps": [
      {"name": "01_loaded", "status": "ok", "screenshot": "01_loaded.png"},
      {"name": "rehearsal_failed", "status": "failed", "screenshot": null, "error": "PublishError: x"}]})");
  r.finish(77, report);

  auto latest = server.get("/api/accounts/77/rehearsal").json();
  EXPECT_EQ(latest["state"], "finished");
  EXPECT_EQ(latest["report"]["steps"][0]["screenshot_url"], "/rehearsal-shots/77/01_loaded.png");
  EXPECT_TRUE(latest["report"]["steps"][1]["screenshot_url"].is_null());

  auto shot = server.get("/rehearsal-shots/77/01_loaded.png");
  EXPECT_EQ(shot.status, 200);
  EXPECT_EQ(shot.body.substr(0, 4), "\x89PNG");
  // In turn: a file that exists but is no image, encoded slashes that climb out of the folder, a
  // climb that leads back to account 77's shots, another account's folder, and a name that does
  // not exist. Each gets the same 404.
  for (const char* bad : {"/rehearsal-shots/77/notes.txt", "/rehearsal-shots/77/..%2Freport.json",
                          "/rehearsal-shots/77/..%2F..%2F77%2Fshots%2F01_loaded.png", "/rehearsal-shots/78/01_loaded.png",
                          "/rehearsal-shots/77/missing.png"})
    EXPECT_EQ(server.get(bad).status, 404) << bad;
}

}  // namespace
}  // namespace zentrel
