// publish() around the flow: its own page, closed and detached whatever the flow does.
#include "flow_rig.h"
#include "support/http_fetch.h"

namespace zentrel::testing {
namespace {

// Runs publish() against a test browser and checks the outcome kind, the browser's page count and
// what reached the server. Pages are counted from the browser's /json/list targets, so a test
// counts first and compares after a run. The unreachable case checks that neither a screenshot nor
// a post came about.
int open_pages(const std::string& browser_url) {
  auto r = http_get(browser_url + "/json/list");
  int n = 0;
  for (auto& t : r.json()) n += t.value("type", std::string()) == "page";
  return n;
}

TEST_F(FlowRig, PublishClosesItsPageAndDetachesWhenTheFlowFailsOrPasses) {
  // A baseline rather than zero, as the browser may hold pages of its own.
  const int before = open_pages(chromium_->http_url());
  auto failing = make_uploader("login=1", false, "failing");
  auto out = publish(*failing);
  EXPECT_EQ(out.kind, "LoginRequired") << out.message;
  EXPECT_EQ(open_pages(chromium_->http_url()), before);
  EXPECT_TRUE(chromium_->running());

  auto passing = make_uploader("", false, "passing");
  out = publish(*passing, "cap", std::string());  // "" counts as no product
  ASSERT_EQ(out.kind, "ok") << out.message;
  EXPECT_TRUE(last_post()["product"].is_null()) << last_post().dump();
  EXPECT_EQ(open_pages(chromium_->http_url()), before);
}

TEST_F(FlowRig, AnUnreachableBrowserFailsBeforeAnyPage) {
  uploader::StudioUploader up("http://127.0.0.1:9", shots_dir(), shell::UploaderSettings{}, base::real_seams());
  auto out = publish(up);
  EXPECT_NE(out.kind, "ok");
  EXPECT_FALSE(has_shot("01_loaded"));
  EXPECT_TRUE(server_->posts().empty());
}

}  // namespace
}  // namespace zentrel::testing
