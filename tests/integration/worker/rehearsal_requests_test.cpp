// Rehearsal requests on real folders: filed once, claimed once, put back after a stopped program,
// and kept beside the batch areas, never inside them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/temp_dir.h"
#include "worker/rehearsal_requests.h"

namespace zentrel::testing {
namespace {

namespace fs = std::filesystem;
using worker::RehearsalRequests;
using worker::RehearsalState;

TEST(RehearsalRequests, ARequestIsFiledOnceClaimedOnceAndEndsWithItsReport) {
  TempDir dir("zentrel-rehearsals");
  const batch_store::StoreFolders folders{dir / "data/incoming", dir / "data/done"};
  const RehearsalRequests requests = RehearsalRequests::beside(folders);
  const auto now = std::chrono::system_clock::now();

  EXPECT_EQ(requests.state(12), RehearsalState::none);
  EXPECT_TRUE(requests.request(12, now));
  EXPECT_FALSE(requests.request(12, now));  // one waits already
  EXPECT_TRUE(requests.request(3, now));
  EXPECT_EQ(requests.pending_accounts(), (std::vector<int64_t>{3, 12}));
  EXPECT_FALSE(fs::exists(folders.incoming));  // nothing in the batch areas

  EXPECT_TRUE(requests.claim(12));
  EXPECT_FALSE(requests.claim(12));
  EXPECT_EQ(requests.state(12), RehearsalState::running);
  EXPECT_FALSE(requests.request(12, now));  // nor while it runs
  EXPECT_EQ(requests.pending_accounts(), std::vector<int64_t>{3});

  requests.finish(12, nlohmann::ordered_json{{"ok", true}, {"steps", nlohmann::ordered_json::array()}});
  EXPECT_EQ(requests.state(12), RehearsalState::finished);
  ASSERT_TRUE(requests.latest_report(12).has_value());
  EXPECT_TRUE((*requests.latest_report(12))["ok"].get<bool>());
  EXPECT_TRUE(requests.request(12, now));  // a new one may follow; the report stays until then
  EXPECT_EQ(requests.state(12), RehearsalState::pending);
  EXPECT_TRUE(requests.latest_report(12).has_value());
}

TEST(RehearsalRequests, ARequestLeftRunningWaitsAgainAndStrayFoldersAreIgnored) {
  TempDir dir("zentrel-rehearsals");
  const RehearsalRequests requests(dir / "rehearsals");
  ASSERT_TRUE(requests.request(5, std::chrono::system_clock::now()));
  ASSERT_TRUE(requests.claim(5));
  dir.write("rehearsals/notes/request.json", "{}");   // not an account's folder
  dir.write("rehearsals/7/report.json", "not json");  // an unreadable report counts as none
  EXPECT_EQ(requests.reset_stale_running(), std::vector<int64_t>{5});
  EXPECT_EQ(requests.pending_accounts(), std::vector<int64_t>{5});
  EXPECT_FALSE(requests.latest_report(7).has_value());
}

}  // namespace
}  // namespace zentrel::testing
