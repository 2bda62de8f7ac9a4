// The dashboard with its embedded worker, end to end over loopback: the sign-in, HubStudio and
// upload-page stand-ins, a real headless Chromium, and the worker driven only through the
// dashboard's own endpoints.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "batch_store/job.h"
#include "shell/config.h"
#include "sim/hubstudio_sim.h"
#include "sim/signin_sim.h"
#include "sim/upload_page_server.h"
#include "support/log_capture.h"
#include "support/store.h"
#include "support/standin_config.h"
#include "web_fixture.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Looks until `ready` holds, at most `limit`; whether it did.
template <class F>
bool eventually(F ready, std::chrono::seconds limit) {
  // A steady clock keeps the limit true even if the system time is set while a test waits.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    // The deadline is tested only after `ready` has failed, so there is at least one look, and a
    // condition that comes true during the last 100 ms sleep still counts. A slow `ready` can
    // stretch the wait beyond `limit`.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

shell::Settings config(const std::string& hub_url, const std::string& upload_url, const std::string& signin_url) {
  testing::StandinConfig c{hub_url, upload_url, signin_url, "~/Videos"};
  c.schedule = false;
  c.poll_interval_seconds = 1;
  c.max_concurrent_accounts = 2;
  c.max_attempts = 1;
  return testing::standin_settings(c);
}

// The stand-ins, on a loop of their own beside the web server's.
struct StandIns {
  testing::LoopThread loop;
  std::unique_ptr<sim::SigninSim> signin;
  std::unique_ptr<sim::UploadPageServer> page;
  std::unique_ptr<sim::HubStudioSim> hub;

  explicit StandIns(const fs::path& uploads) {
    // Everything is created and started on the loop's own thread. `run` returns once that is done,
    // so the fixture can read the addresses straight after construction.
    loop.run([&] {
      sim::SigninSimOptions o;
      o.upload_dir = uploads;
      signin = std::make_unique<sim::SigninSim>(loop.executor(), o);
      signin->start();
      page = std::make_unique<sim::UploadPageServer>(loop.executor());
      page->start();
      page->set_account_scenario("4401", sim::parse_scenario(""));
      sim::HubStudioSimOptions hub_options;
      // Read after `page->start()` and captured by value, because the hub keeps the callback after
      // this block has ended. Code 4401 gives the page address followed by
      // `/zsim/account?name=4401`, the account whose posts the test counts.
      const std::string page_base = page->base_url();
      hub_options.start_url = [page_base](long long code) {
        return page_base + "/zsim/account?name=" + std::to_string(code);
      };
      hub = std::make_unique<sim::HubStudioSim>(loop.executor(), hub_options);
      hub->start();
    });
  }
  ~StandIns() {
    loop.run([&] {
      hub.reset();
      page->stop();
      page.reset();
      signin->stop();
      signin.reset();
    });
  }
};

class EmbeddedWorker : public ::testing::Test {
 protected:
  // Replaces `cookie_`, which `health` and the test's later requests send. The checks are EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  net::HttpResponse sign_in() {
    auto r = web_->post("/api/auth/login", {{"username", "demo"}, {"password", "demo-password"}});
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string set_cookie = r.header("Set-Cookie");
    // A browser sends back only the name and value, so the attributes after the first semicolon
    // are cut off.
    cookie_ = {{"Cookie", set_cookie.substr(0, set_cookie.find(';'))}};
    return r;
  }
  // Expects 200 even after the sign-in service has dropped the session: the dashboard's own cookie
  // goes on working, which is how the test can read why the worker stopped.
  Json health() {
    auto r = web_->get("/api/overview", cookie_);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["health"];
  }
  bool logged(const std::string& text) const { return logs_.contains(text); }

  testing::TempDir scratch_{"zentrel-embedded"};
  StandIns stand_ins_{scratch_ / "uploads"};
  testing::LogCapture logs_;
  std::unique_ptr<testing::WebServer> web_ = std::make_unique<testing::WebServer>(
      config(stand_ins_.hub->base_url(), stand_ins_.page->upload_url(), stand_ins_.signin->base_url()), true);
  net::Headers cookie_;
};

TEST_F(EmbeddedWorker, SignedInOnTheDashboardItPublishesAndNoticesWhenThatSessionIsLost) {
  // No session yet: the worker waits and says so.
  ASSERT_TRUE(eventually([&] { return logged("worker waiting for a sign-in on the dashboard"); }, 30s));
  sign_in();
  Json h = health();
  EXPECT_TRUE(h["session"]["valid"].get<bool>()) << h.dump();

  const fs::path drop = web_->home() / "drop";
  fs::create_directories(drop);
  // The temporary stream closes at the end of the statement, so all 200000 bytes are on disk
  // before the batch is submitted.
  std::ofstream(drop / "clip.mp4", std::ios::binary) << std::string(200000, 'v');
  Json items = Json::array({{{"path", (drop / "clip.mp4").string()}, {"caption", "Oferta #fyp"}}});
  auto submitted = web_->post("/api/submit",
                              {{"container_code", 4401}, {"account_name", "cuenta4401"}, {"items", items},
                               {"source_root", drop.string()}, {"publish_mode", "now"}},
                              cookie_);
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  const std::string job_id = submitted.json()["job_id"].get<std::string>();
  // The submitted job's id is also its folder name, and its record appearing under the done folder
  // is the sign that the batch has ended.
  const fs::path done_record = testing::configured_folders().done_dir() / job_id / "job.json";
  ASSERT_TRUE(eventually([&] { return fs::exists(done_record); }, 240s)) << "the batch never finished";
  const batch_store::Job job = batch_store::read_job(done_record.parent_path(), base::system_clock());
  EXPECT_EQ(job.status, batch_store::JobStatus::done);
  ASSERT_EQ(job.videos.size(), 1u);
  EXPECT_EQ(job.videos[0].status, batch_store::VideoStatus::done) << job.videos[0].error.value_or("");
  EXPECT_EQ(stand_ins_.loop.run([&] { return stand_ins_.page->posts_of("4401").size(); }), 1u);

  // A second sign-in on the dashboard starts the watchdog again; when that session is refused the
  // worker still hears of it, stops, and the dashboard says why.
  sign_in();
  stand_ins_.loop.run([&] { stand_ins_.signin->expire_sessions(); });
  ASSERT_TRUE(eventually([&] { return logged("Sentorra session lost — stopping worker after current tasks drain"); },
                         30s));
  ASSERT_TRUE(eventually([&] { return !health()["worker"]["running"].get<bool>(); }, 30s));
  h = health();
  EXPECT_EQ(h["worker"]["reason"], "session expired");
  EXPECT_FALSE(h["session"]["valid"].get<bool>());

  // Signing in once more brings the worker back.
  const size_t authenticated = logs_.matching("Sentorra: authenticated as demo").size();
  sign_in();
  // The log still holds this line from the earlier sign-ins, so only a count above the one taken
  // before signing in proves a new one.
  EXPECT_TRUE(eventually([&] { return logs_.matching("Sentorra: authenticated as demo").size() > authenticated; },
                         30s));
  EXPECT_TRUE(eventually([&] { return health()["worker"]["running"].get<bool>(); }, 30s));
  EXPECT_TRUE(health()["session"]["valid"].get<bool>());
}

}  // namespace
}  // namespace zentrel
