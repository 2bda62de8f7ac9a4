// A rehearsal end to end in real Chromium: a request for an account, the account loop that runs
// it on the HubStudio stand-in's browser and the upload page stand-in, and the stored report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "base/seams.h"
#include "batch_store/ledger.h"
#include "shell/config.h"
#include "shell/settings.h"
#include "sim/hubstudio_sim.h"
#include "sim/upload_page_server.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/store.h"
#include "support/standin_config.h"
#include "support/test_root.h"
#include "uploader/rehearsal.h"
#include "base/async_semaphore.h"
#include "worker/account_loop.h"
#include "worker/rehearsal_requests.h"
#include "worker/rehearsal_run.h"

namespace zentrel::testing {
namespace {

namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;
using Json = nlohmann::ordered_json;

// The source tree, which holds the sample video as the program ships it.
fs::path source_dir() {
  // Without the variable the current folder is used, so the test program must then be started from
  // the top of the source tree for the sample video to be found.
  const char* dir = std::getenv("ZENTREL_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}

class Rehearsal : public ::testing::Test {
 protected:
  void SetUp() override {
    page_.start();
    sim::HubStudioSimOptions hub_options;
    const std::string page_base = page_.base_url();
    hub_options.start_url = [page_base](long long code) { return page_base + "/zsim/account?name=" + std::to_string(code); };
    hub_ = std::make_unique<sim::HubStudioSim>(io_.get_executor(), hub_options);
    hub_->start();
    root_.write_config(testing::standin_settings({hub_->base_url(), page_.upload_url()}));
    shell::reset_caches();
  }

  void TearDown() override {
    hub_.reset();
    page_.stop();
  }

  // Shares the fixture's own ledger with the worker, so a test can ask that same object afterwards
  // whether the rehearsal left a trace. Settings are read at each call, which lets a test rewrite
  // the configuration first.
  worker::BatchContext context() const {
    worker::BatchContext c{configured_folders(), ledger_, base::real_seams(), worker::studio_uploader_factory()};
    c.rehearsal_sample = worker::rehearsal_sample_path(source_dir());
    c.settings = worker::read_batch_settings(shell::load_config());
    return c;
  }
  // A new object at each call, so a request, its state and its report must be found again through
  // the folders and not through something one object remembers.
  worker::RehearsalRequests requests() const { return worker::RehearsalRequests::beside(configured_folders()); }

  // Files a request for the account whose page plays `scenario` and runs the account's loop.
  Json rehearse(int64_t code, const std::string& scenario) {
    // The scenario and the request both have to be in place before the loop starts, since the test
    // waits for the loop to end and gives it nothing further to do.
    page_.set_account_scenario(std::to_string(code), sim::parse_scenario(scenario));
    EXPECT_TRUE(requests().request(code, base::real_seams().now()));
    // A semaphore with a single slot: the loop gets the one place there is and competes with no
    // other account.
    auto one_account = std::make_shared<base::AsyncSemaphore>(io_.get_executor(), 1);
    await_on(io_, worker::account_loop(one_account, code, context(), shell::read_worker_settings(shell::load_config())));
    EXPECT_EQ(requests().state(code), worker::RehearsalState::finished);
    // A missing report becomes a null value instead of an exception here; the first test catches
    // that with its `is_object` check.
    return requests().latest_report(code).value_or(Json());
  }

  TestRoot root_;
  boost::asio::io_context io_;
  sim::UploadPageServer page_{io_.get_executor()};
  std::unique_ptr<sim::HubStudioSim> hub_;
  // Must be declared after `root_`, because its initialiser already asks for the scratch folder.
  std::shared_ptr<bs::PostingLedger> ledger_ = std::make_shared<bs::PostingLedger>(root_.scratch() / "zentrel.db");
  LogCapture logs_;
};

TEST_F(Rehearsal, TheAccountLoopRunsItToTheReadyPostButtonAndPostsNothing) {
  const Json report = rehearse(7001, "");
  ASSERT_TRUE(report.is_object());
  EXPECT_TRUE(report["ok"].get<bool>()) << report.dump(2);
  EXPECT_EQ(report["container_code"], 7001);
  const Json& steps = report["steps"];
  // Three is the least that makes the following lines meaningful: a first step, the ready step and
  // the discard step. The size check is an ASSERT because `size() - 2` would wrap round on a
  // shorter list.
  ASSERT_GE(steps.size(), 3u);
  // The order is the point: the form first reaches a ready Post button and is then discarded, so
  // nothing is left behind on the page.
  EXPECT_EQ(steps[steps.size() - 2]["name"], uploader::REHEARSAL_READY_STEP);
  EXPECT_EQ(steps.back()["name"], uploader::REHEARSAL_DISCARDED_STEP);
  for (const auto& s : steps) {
    EXPECT_EQ(s["status"], "ok") << s.dump();
    // A step may have no screenshot, but one that names a file must have it in the account's shots
    // folder.
    if (s["screenshot"].is_string())
      EXPECT_TRUE(fs::is_regular_file(requests().shots_dir(7001) / s["screenshot"].get<std::string>())) << s.dump();
  }
  EXPECT_TRUE(steps[0]["screenshot"].is_string());

  EXPECT_TRUE(page_.posts().empty());
  EXPECT_EQ(hub_->running_browsers(), 0u);  // the browser is stopped like after a batch
  EXPECT_EQ(hub_->calls_to("/api/v1/browser/start"), 1u);
  // Neither a batch area nor the posting ledger saw it.
  EXPECT_TRUE(fs::is_empty(configured_folders().incoming_dir()));
  EXPECT_TRUE(fs::is_empty(configured_folders().done_dir()));
  EXPECT_FALSE(ledger_->knows_account(7001));
}

TEST_F(Rehearsal, AFailingStepEndsTheReportAsFailedWithItsScreenshot) {
  const Json report = rehearse(7002, "login=1");
  EXPECT_FALSE(report["ok"].get<bool>());
  // The rehearsal stops at the step that fails, so the failed step is the last one and carries
  // both the error and the screenshot.
  const Json& last = report["steps"].back();
  EXPECT_EQ(last["status"], "failed");
  EXPECT_NE(last["error"].get<std::string>().find("LoginRequired"), std::string::npos) << last.dump();
  ASSERT_TRUE(last["screenshot"].is_string());
  EXPECT_TRUE(fs::is_regular_file(requests().shots_dir(7002) / last["screenshot"].get<std::string>()));
  EXPECT_TRUE(page_.posts().empty());
}

TEST_F(Rehearsal, ABrowserThatDoesNotStartIsTheReportsOneFailedStep) {
  // Makes the start call answer with code -1 and this text. No page exists at that point, yet the
  // report is still written, with the hub's own words in its single step.
  hub_->fail("/api/v1/browser/start", -1, "environment is busy", 1);
  const Json report = rehearse(7003, "");
  EXPECT_FALSE(report["ok"].get<bool>());
  ASSERT_EQ(report["steps"].size(), 1u) << report.dump(2);
  EXPECT_EQ(report["steps"][0]["name"], "browser_start");
  EXPECT_NE(report["steps"][0]["error"].get<std::string>().find("environment is busy"), std::string::npos);
}

// A rehearsal holds the account's slot no longer than a publish attempt may.
TEST_F(Rehearsal, ARehearsalPastTheAttemptDeadlineEndsAsFailedAndPostsNothing) {
  // Replaces the configuration from SetUp with a deadline of four seconds, too short for the whole
  // rehearsal. It takes effect because `rehearse` reads the settings only when called, after the
  // cache was dropped.
  testing::StandinConfig c{hub_->base_url(), page_.upload_url()};
  c.attempt_deadline_seconds = 4;
  root_.write_config(testing::standin_settings(c));
  shell::reset_caches();
  const Json report = rehearse(7004, "");
  EXPECT_FALSE(report["ok"].get<bool>());
  const Json& last = report["steps"].back();
  EXPECT_EQ(last["status"], "failed");
  EXPECT_NE(last["error"].get<std::string>().find("rehearsal exceeded its deadline of 4s"), std::string::npos)
      << last.dump();
  EXPECT_TRUE(page_.posts().empty());
  // Running out of time must not skip the clean-up: the browser is still stopped, and exactly
  // once.
  EXPECT_EQ(hub_->calls_to("/api/v1/browser/stop"), 1u);
}

}  // namespace
}  // namespace zentrel::testing
