// What an attempt leaves as evidence besides screenshots: the upload host's responses, and a note
// when the page's time zone is not the schedule zone.
#include "flow_rig.h"

#include <fstream>
#include <sstream>

#include <date/date.h>

#include "support/temp_dir.h"
#include "uploader/diagnostics_names.h"

namespace zentrel::testing {
namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(FlowRig, TheAttemptRecordsTheUploadHostsResponsesWithoutQueriesHeadersOrBodies) {
  auto up = make_uploader("");
  ASSERT_EQ(publish(*up).kind, "ok");

  const auto file = shots_dir() / uploader::diagnostics::NETWORK_LOG;
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string text = read_text(file);
  const auto log = nlohmann::json::parse(text);
  ASSERT_TRUE(log.is_array());
  ASSERT_FALSE(log.empty());
  bool page_seen = false;
  for (const auto& r : log) {
    ASSERT_EQ(r.size(), 4u) << r.dump();  // method, path, status, duration_ms and nothing else
    EXPECT_TRUE(r["method"].is_string() && r["path"].is_string() && r["status"].is_number_integer() &&
                r["duration_ms"].is_number()) << r.dump();
    EXPECT_EQ(r["path"].get<std::string>().find('?'), std::string::npos) << r.dump();
    EXPECT_GE(r["duration_ms"].get<double>(), 0);
    page_seen |= r["method"] == "GET" && r["path"] == "/tiktokstudio/upload" && r["status"] == 200;
  }
  EXPECT_TRUE(page_seen) << text;
  // The upload address carries a query ("from=upload&zsim=..."); none of it is kept.
  EXPECT_EQ(text.find("from=upload"), std::string::npos);
}

// A browser whose own time zone is Europe/Madrid, as a HubStudio environment set up for another
// country would be.
class MadridBrowser : public FlowRig {
 protected:
  static void SetUpTestSuite() {
    FlowRig::SetUpTestSuite();
    ScopedEnv tz("TZ", "Europe/Madrid");
    madrid_ = sim::ChromiumProcess::launch();
  }
  static void TearDownTestSuite() {
    madrid_.reset();
    FlowRig::TearDownTestSuite();
  }
  std::unique_ptr<uploader::StudioUploader> make_madrid_uploader(const std::string& shots) {
    auto base = make_uploader("", false, shots);
    return std::make_unique<uploader::StudioUploader>(madrid_->http_url(), shots_dir(shots), settings(*base),
                                                      base::real_seams());
  }
  static inline std::unique_ptr<sim::ChromiumProcess> madrid_;
};

TEST_F(MadridBrowser, ASchedulePlacedInAnotherTimeZoneIsWarnedAndNotedButSetAsPlanned) {
  auto scheduled = make_madrid_uploader("scheduled");
  const auto when = local_at(0, 2, 10, 35);
  ASSERT_EQ(publish(*scheduled, "cap", std::nullopt, when).kind, "ok");
  ASSERT_EQ(scheduled->notes().size(), 1u);
  EXPECT_NE(scheduled->notes()[0].find("Europe/Madrid"), std::string::npos) << scheduled->notes()[0];
  EXPECT_TRUE(logs_->contains("page time zone is Europe/Madrid, not America/Mexico_City"));
  EXPECT_EQ(last_post()["schedule"]["date"], date::format("%Y-%m-%d", date::floor<date::days>(when)));
  EXPECT_EQ(last_post()["schedule"]["time"], "10:35");

  // Posting at once needs no note, whatever the zone.
  auto now = make_madrid_uploader("now");
  ASSERT_EQ(publish(*now).kind, "ok");
  EXPECT_TRUE(now->notes().empty());
}

}  // namespace
}  // namespace zentrel::testing
