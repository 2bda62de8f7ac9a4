// The rehearsal: the whole flow on the stand-in up to a ready Post button, a report of its steps,
// and no post ever made.
#include "flow_rig.h"

#include <algorithm>

#include "cdp/browser.h"
#include "support/loop.h"
#include "uploader/failures.h"
#include "uploader/rehearsal.h"

namespace zentrel::testing {
namespace {

using uploader::RehearsalReport;

// Runs the rehearsal through the rig and checks its report, its screenshots and that the server
// received no post. A report is a list of named steps, and the last one tells how the run ended:
// discarded after a full pass, failed otherwise. The final test skips rehearse() and calls the
// post and draft steps directly on a small local page, through a test peer that switches rehearsal
// mode on.
std::vector<std::string> step_names(const RehearsalReport& r) {
  std::vector<std::string> out;
  for (const auto& s : r.steps) out.push_back(s.name);
  return out;
}

TEST_F(FlowRig, RehearsalReachesTheReadyPostButtonClosesTheTabAndNeverPosts) {
  auto up = make_uploader("");
  const RehearsalReport report = await_on(*io_, up->rehearse(video_, 600));

  EXPECT_TRUE(report.ok()) << report.to_json().dump(2);
  const auto names = step_names(report);
  // Checks presence and not order; extra steps in the report do not fail the test.
  for (const char* expected : {"01_loaded", "02_file_set", "03_upload_complete", "04_caption", "04d_schedule_set",
                               "05_options", uploader::REHEARSAL_READY_STEP}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  // back() on an empty vector is undefined, so the test stops here if no step was reported.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), uploader::REHEARSAL_DISCARDED_STEP);
  for (const auto& step : report.steps) {
    EXPECT_TRUE(step.ok) << step.name;
    EXPECT_GE(step.seconds, 0) << step.name;
    if (step.name == uploader::REHEARSAL_DISCARDED_STEP) continue;  // the tab is gone by then
    EXPECT_TRUE(has_shot(step.name)) << step.name;
    EXPECT_EQ(step.screenshot, step.name + ".png");
  }
  EXPECT_TRUE(server_->posts().empty()) << server_->posts().size();
  EXPECT_FALSE(up->post_clicked());

  const auto j = report.to_json();
  EXPECT_EQ(j["steps"].size(), report.steps.size());
  EXPECT_EQ(j["steps"][0]["status"], "ok");
  EXPECT_TRUE(j["ok"].get<bool>());
}

TEST_F(FlowRig, ARehearsalThatFailsEndsWithAFailedStepAndItsScreenshot) {
  auto up = make_uploader("login=1");
  const RehearsalReport report = await_on(*io_, up->rehearse(video_, 600));

  EXPECT_FALSE(report.ok());
  // Two steps at least: the page that did load and the failure after it. The assert also guards
  // front() and back() below.
  ASSERT_GE(report.steps.size(), 2u) << report.to_json().dump(2);
  EXPECT_EQ(report.steps.front().name, "01_loaded");
  EXPECT_TRUE(report.steps.front().ok);
  const auto& last = report.steps.back();
  EXPECT_FALSE(last.ok);
  EXPECT_EQ(last.name, uploader::REHEARSAL_FAILED_SHOT);
  EXPECT_NE(last.error.find("LoginRequired: login page detected at"), std::string::npos) << last.error;
  EXPECT_TRUE(has_shot(uploader::REHEARSAL_FAILED_SHOT));
  EXPECT_EQ(report.to_json()["steps"].back()["status"], "failed");
  EXPECT_TRUE(server_->posts().empty());
}

TEST_F(FlowRig, AnUnreachableBrowserFailsTheRehearsalWithoutAScreenshot) {
  uploader::StudioUploader up("http://127.0.0.1:9", shots_dir(), shell::UploaderSettings{}, base::real_seams());
  const RehearsalReport report = await_on(*io_, up.rehearse(video_, 600));
  // A connection that fails still yields one failed step with an error text, not an exception out
  // of rehearse().
  ASSERT_EQ(report.steps.size(), 1u);
  EXPECT_FALSE(report.steps[0].ok);
  EXPECT_TRUE(report.steps[0].screenshot.empty());
  EXPECT_FALSE(report.steps[0].error.empty());
}

// The guard itself: in rehearsal mode the post and draft steps refuse before touching a button
// that is there and enabled.
TEST_F(FlowRig, InRehearsalModeThePostAndDraftStepsRefuseToClick) {
  // Both buttons raise the same window.clicks counter, so a single zero at the end shows that
  // neither was clicked.
  const std::string html =
      "<button data-e2e=\"post_video_button\" onclick=\"window.clicks=(window.clicks||0)+1\">Post</button>"
      "<button data-e2e=\"save_draft_button\" onclick=\"window.clicks=(window.clicks||0)+1\">Draft</button>";
  const auto file = root_->write("guard/page.html", html);
  auto up = make_uploader("");
  StudioUploaderTestPeer peer(*up);
  peer.set_rehearsal(true);
  // The coroutine uses its captures through the closure, so run must stay a named local that lives
  // until await_on returns.
  auto run = [&]() -> boost::asio::awaitable<std::pair<int, int>> {
    cdp::Browser browser = co_await cdp::Browser::connect(chromium_->http_url());
    auto contexts = co_await browser.contexts();
    cdp::Page page = co_await browser.new_page(contexts.front());
    co_await page.goto_url("file://" + file.string());
    int refused = 0;
    try {
      co_await peer.post(page);
    } catch (const uploader::PublishError& e) {
      // Adds one only when the message is the rehearsal refusal; a PublishError for another reason
      // adds zero and leaves the sum short of 2.
      refused += std::string(e.what()).find("rehearsal never publishes") != std::string::npos;
    }
    try {
      co_await peer.save_draft(page);
    } catch (const uploader::PublishError& e) {
      refused += std::string(e.what()).find("rehearsal never publishes") != std::string::npos;
    }
    // Read before the page closes, since the counter lives in the page's window.
    const auto clicks = co_await page.evaluate("() => window.clicks || 0");
    co_await page.close();
    co_await browser.detach();
    co_return std::make_pair(refused, clicks.get<int>());
  };
  const auto [refused, clicks] = await_on(*io_, run());
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(up->post_clicked());
}

}  // namespace
}  // namespace zentrel::testing
