// End to end in real Chromium: the HubStudio stand-in starts a browser per account, the worker
// publishes each batch on the upload page stand-in, and the batch record tells the outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/schedule_zone.h"
#include "base/seams.h"
#include "cdp/connection.h"
#include "batch_store/create.h"
#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "shell/config.h"
#include "sim/hubstudio_sim.h"
#include "sim/upload_page_server.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/store.h"
#include "support/temp_dir.h"
#include "support/standin_config.h"
#include "support/test_root.h"
#include "worker/batch_processor.h"

namespace zentrel::testing {
namespace {

namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;

boost::asio::awaitable<void> pause_ms(int ms) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(boost::asio::use_awaitable);
}

class PublishBatch : public ::testing::Test {
 protected:
  // The order matters: the page server's address goes into the hub's start address, and both
  // addresses go into the configuration that `configure` writes. The hub must therefore exist
  // before `configure` dereferences it.
  void SetUp() override {
    page_.start();
    sim::HubStudioSimOptions hub_options;
    const std::string page_base = page_.base_url();
    // Each browser opens the account page first, which tells the page stand-in whose browser it is.
    hub_options.start_url = [page_base](long long code) { return page_base + "/zsim/account?name=" + std::to_string(code); };
    hub_ = std::make_unique<sim::HubStudioSim>(io_.get_executor(), hub_options);
    hub_->start();
    configure(1);
  }

  void TearDown() override {
    hub_.reset();
    page_.stop();
  }

  // Writes a whole new configuration file and then drops the cached one, without which later
  // `load_config` calls could still give the previous settings. The defaults allow two attempts
  // per video, which several tests rely on: one attempt in the record then proves that the retry
  // was withheld, not that the limit was reached.
  void configure(int videos_concurrent, int max_attempts = 2, int attempt_deadline_seconds = 1200) {
    testing::StandinConfig c{hub_->base_url(), page_.upload_url()};
    c.max_concurrent_accounts = 5;
    c.videos_per_account_concurrent = videos_concurrent;
    c.attempt_deadline_seconds = attempt_deadline_seconds;
    c.max_attempts = max_attempts;
    c.web_block = true;
    root_.write_config(testing::standin_settings(c));
    shell::reset_caches();
  }

  // A batch for the account whose page plays `scenario`; returns its entry in the incoming folder.
  fs::path make_batch(int64_t code, const std::string& scenario, const std::vector<std::string>& names,
                      std::optional<std::string> music = std::nullopt, bool schedule = false) {
    // The scenario is filed under the code as text, the same value the hub's start address passes
    // as `name`. That is how a browser that opens the account page gets matched to its scenario.
    page_.set_account_scenario(std::to_string(code), sim::parse_scenario(scenario));
    hub_->set_environments({});
    // The counter gives each batch its own source folder, so a second batch for the same account
    // cannot pick up or overwrite the first one's files.
    const fs::path source = root_.scratch() / ("videos_" + std::to_string(code) + "_" + std::to_string(++made_));
    fs::create_directories(source);
    bs::BatchRequest req;
    req.account_name = "cuenta" + std::to_string(code);
    req.container_code = code;
    req.caption = "Oferta del día #fyp";
    req.source_root = source;
    for (const auto& n : names) {
      // `write` takes a path relative to the scratch folder, hence the conversion. The content is
      // 200,000 filler letters and not playable video; the tests look at file names and outcomes,
      // not at the picture.
      root_.write(source.lexically_relative(root_.scratch()) / n, std::string(200000, 'v'));
      req.video_paths.push_back(source / n);
    }
    req.music_name = music;
    // Leaving out the name also asks for the music step to be skipped, so a batch without music
    // says so explicitly.
    req.skip_music = !music;
    // Seconds are cut off because the stored schedule has minute precision: a batch made at
    // 10:07:42 is first scheduled for 13:07. A scheduled batch leaves `publish_mode` at its
    // default, while the other kind sets it to "now".
    if (schedule) req.first_schedule_at = date::floor<std::chrono::minutes>(base::real_seams().schedule_now()) + std::chrono::hours(3);
    else req.publish_mode = "now";
    req.schedule = shell::read_post_schedule_settings(shell::load_config());
    const fs::path folder = bs::create_batch({testing::configured_folders(), base::real_seams()}, req);
    // Only the folder's name is taken from the result. Tests use the same name to find the batch
    // under the done folder after processing.
    return testing::configured_folders().incoming_dir() / folder.filename();
  }

  // What the program runs a batch with: this root's folders and ledger, the real seams and uploader.
  static worker::BatchContext batch_context() {
    // Built anew for each run, so it picks up the settings last written by `configure`. Each
    // context opens its own ledger object on the same path.
    worker::BatchContext c{testing::configured_folders(), std::make_shared<bs::PostingLedger>(bs::posting_ledger_path()),
                           base::real_seams(), worker::studio_uploader_factory()};
    c.settings = worker::read_batch_settings(shell::load_config());
    return c;
  }

  // Processes the batch; the failure it passes on, if any.
  std::exception_ptr process(const fs::path& entry) {
    // Drives the loop until the batch ends. A null result means the batch ran to its end, not that
    // its videos were published: failed videos are found in the job record. A non-null result is a
    // failure that `process_batch` itself threw, as it does for the sign-in page.
    try {
      await_on(io_, worker::process_batch(entry, batch_context()));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // The path is resolved first, so an entry that is a link is read at the folder it points to. It
  // throws if the entry is not there, which also fails a test whose batch did not reach the
  // expected folder.
  bs::Job job_of(const fs::path& entry) { return bs::read_job(fs::canonical(entry), base::system_clock()); }
  fs::path folder_of(const fs::path& entry) { return fs::canonical(entry); }

  TestRoot root_;
  boost::asio::io_context io_;
  sim::UploadPageServer page_{io_.get_executor()};
  std::unique_ptr<sim::HubStudioSim> hub_;
  LogCapture logs_;
  int made_ = 0;
};

// Crashes the renderer of the account's upload page once its file is set (Page.crash through a
// DevTools connection of our own), then looks until that tab is gone: whether it went within 10 s.
boost::asio::awaitable<bool> crash_upload_page(sim::HubStudioSim& hub, long long code, std::string upload_url) {
  using Json = nlohmann::json;
  namespace asio = boost::asio;
  // Up to 600 rounds of 100 ms, about a minute, for the worker to start this account's browser.
  // The browser is looked up again each round, as it does not exist when this coroutine begins.
  for (int i = 0; i < 600 && !hub.browser(code); ++i) co_await pause_ms(100);
  if (!hub.browser(code)) co_return false;
  auto conn = co_await cdp::Connection::open(hub.browser(code)->http_url());
  auto browser = conn->browser_session();
  std::string target_id, session_id;
  // Searches for up to another minute, since the browser starts on the account page and the upload
  // tab opens later. The session id doubles as the found flag: it stays empty until a tab has been
  // attached.
  for (int i = 0; i < 600 && session_id.empty(); ++i) {
    Json targets = co_await browser->call("Target.getTargets");
    for (const auto& t : targets["targetInfos"]) {
      // `rfind` with position 0 is a prefix test, so an upload address followed by a query or
      // fragment still matches, while the account page does not.
      if (t.value("type", "") != "page" || t.value("url", "").rfind(upload_url, 0) != 0) continue;
      target_id = t["targetId"].get<std::string>();
      // Flat mode lets the attached tab be addressed by its session id over this same connection,
      // which `conn->session` below depends on.
      Json attach = {{"targetId", target_id}, {"flatten", true}};
      Json attached = co_await browser->call("Target.attachToTarget", attach);
      session_id = attached["sessionId"].get<std::string>();
      break;
    }
    if (session_id.empty()) co_await pause_ms(100);
  }
  if (session_id.empty()) co_return false;
  auto page = conn->session(session_id);
  // The form showing is taken as the sign that the file has been set. `!!` turns the element or
  // null into a plain boolean, which can be returned by value. If the form does not show within
  // 300 rounds, the crash goes ahead all the same.
  const Json probe = {{"expression", "!!document.querySelector('#form-view:not(.hidden)')"}, {"returnByValue", true}};
  for (int i = 0; i < 300; ++i) {
    Json r = co_await page->call("Runtime.evaluate", probe);
    if (r["result"].value("value", false)) break;
    co_await pause_ms(100);
  }
  try {
    // A crashed renderer may never answer, so the wait is limited to five seconds and an exception
    // counts as the expected end.
    co_await page->call("Page.crash", Json::object(), std::chrono::milliseconds(5000));
  } catch (const std::exception&) {
    // The crash ends the call.
  }
  // Each round assumes the tab is gone and takes that back if its target id is still listed. A
  // crashed tab stays among the targets until something closes it, so this shows that the worker
  // closed it.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    Json targets = co_await browser->call("Target.getTargets");
    gone = true;
    for (const auto& t : targets["targetInfos"]) {
      if (t.value("targetId", "") == target_id) gone = false;
    }
    if (!gone) co_await pause_ms(100);
  }
  co_await conn->close();
  co_return gone;
}

TEST_F(PublishBatch, AFrozenOrCrashedPageFailsOnlyItsVideoAndTheNextOnePublishes) {
  // One video at a time, one attempt each, and a 45-second deadline instead of 1200. The frozen
  // page can end only by running out of time, so the short deadline bounds the test, and the
  // single attempt keeps it from being paid twice.
  configure(1, 1, 45);
  // Every page of this account opens an alert once the file is set (answered as it opens, so it
  // holds nothing up); the first video's page then freezes its renderer for good.
  auto frozen = make_batch(3401, "lang=en;alert_after_file=1;freeze_after_file=1;freeze_file=a.mp4", {"a.mp4", "b.mp4"});
  // Null although a video fails: a page that hangs is the video's failure and does not stop the
  // batch.
  ASSERT_EQ(process(frozen), nullptr);
  auto job = job_of(testing::configured_folders().done_dir() / frozen.filename());
  // One published video does not save the batch's status; a single failed one makes the whole job
  // failed.
  EXPECT_EQ(job.status, bs::JobStatus::failed);
  ASSERT_EQ(job.videos.size(), 2u);
  EXPECT_EQ(job.videos[0].status, bs::VideoStatus::failed);
  EXPECT_EQ(job.videos[0].attempts, 1);
  // Only the beginning is fixed, because which wait runs out first on a frozen page decides the
  // rest of the text.
  EXPECT_EQ(job.videos[0].error.value_or("").rfind("attempt 1: ", 0), 0u) << job.videos[0].error.value_or("");
  EXPECT_EQ(job.videos[1].status, bs::VideoStatus::done) << job.videos[1].error.value_or("");
  auto posts = page_.posts_of("3401");
  ASSERT_EQ(posts.size(), 1u);
  // The batch renames its videos with a two-digit position counted from 1, so "b.mp4" goes out as
  // "02_b.mp4".
  EXPECT_EQ(posts[0]["file"]["name"], "02_b.mp4");
  const fs::path shots = folder_of(testing::configured_folders().done_dir() / frozen.filename()) / "_shots";
  // The screenshot folder puts the video's index, counted from 0, before that name: index 1 and
  // "02_b.mp4" give "01_02_b.mp4". The file shows that the alert was recorded on the video that
  // went on to publish.
  EXPECT_TRUE(fs::exists(shots / "01_02_b.mp4" / "js_dialog_1_alert.png"));

  // The renderer of the first video's page crashes: that attempt ends with its own text, the tab
  // is closed, and the second video publishes.
  auto crashed = make_batch(3402, "lang=en", {"c.mp4", "d.mp4"});
  // Written by the completion handler through references, so the loop further down must see
  // `crash_done` before this test may return.
  bool crash_done = false, crashed_tab_gone = false;
  // Spawned before `process` so that both advance on the same loop: the crash has to happen while
  // the worker is in the middle of its first video.
  boost::asio::co_spawn(io_, crash_upload_page(*hub_, 3402, page_.upload_url()),
                        [&](std::exception_ptr e, bool gone) {
                          crash_done = true;
                          crashed_tab_gone = !e && gone;
                        });
  ASSERT_EQ(process(crashed), nullptr);
  // The batch can end while the crash coroutine is still looking at targets, so the loop is driven
  // on until that has reported. `run_one` returns 0 once no work is left, which keeps this from
  // spinning forever.
  while (!crash_done && io_.run_one() > 0) {
  }
  // An io_context that has run out of work stays stopped until it is restarted, and later work on
  // it would return at once.
  io_.restart();
  EXPECT_TRUE(crashed_tab_gone);
  job = job_of(testing::configured_folders().done_dir() / crashed.filename());
  EXPECT_EQ(job.videos[0].status, bs::VideoStatus::failed);
  EXPECT_EQ(job.videos[0].error, "attempt 1: TargetClosedError: page crashed");
  EXPECT_EQ(job.videos[1].status, bs::VideoStatus::done) << job.videos[1].error.value_or("");
  EXPECT_EQ(page_.posts_of("3402").size(), 1u);
  EXPECT_EQ(hub_->running_browsers(), 0u);
}

TEST_F(PublishBatch, BatchWithProductsMusicAndScheduleEndsDone) {
  // The digits before the underscore in each file name are the product id, so
  // "1729384756102938_gel.mp4" must be posted with product 1729384756102938.
  auto entry = make_batch(3001, "lang=es;product_page=2",
                          {"1729384756102938_gel.mp4", "1729384756102939_crema.mp4"}, "chill beat", true);
  ASSERT_EQ(process(entry), nullptr);
  auto job = job_of(fs::exists(entry) ? entry : testing::configured_folders().done_dir() / entry.filename());
  EXPECT_EQ(job.status, bs::JobStatus::done);
  ASSERT_EQ(job.videos.size(), 2u);
  const fs::path folder = fs::canonical(testing::configured_folders().done_dir() / entry.filename());
  for (size_t i = 0; i < job.videos.size(); ++i) {
    const auto& v = job.videos[i];
    SCOPED_TRACE(v.filename);
    EXPECT_EQ(v.status, bs::VideoStatus::done);
    ASSERT_TRUE(v.posted_url.has_value());
    EXPECT_NE(v.posted_url->find("/tiktokstudio/content?post_id="), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "_done" / v.filename));
    // Here the index comes first again, padded to two digits: the first video's folder starts with
    // "00_".
    const fs::path shots = folder / "_shots" / fmt::format("{:02d}_{}", i, v.filename);
    for (const char* label : {"01_loaded", "02_file_set", "03_upload_complete", "04_caption", "prod_05_attached",
                              "04b_product_attached", "music_03_added", "04c_music_selected", "sched_02_set",
                              "04d_schedule_set", "05_options", "06_post_click_1", "07_post_success"})
      EXPECT_TRUE(fs::exists(shots / (std::string(label) + ".png"))) << label;
    // A smaller set of steps also leaves a page dump, kept under `_dom` with the same label.
    for (const char* label : {"01_loaded", "03_upload_complete", "04b_product_attached", "04c_music_selected",
                              "05_options", "06_post_click_1"})
      EXPECT_TRUE(fs::exists(shots / "_dom" / (std::string(label) + ".json"))) << label;
  }
  auto posts = page_.posts_of("3001");
  ASSERT_EQ(posts.size(), 2u);
  // Post i can be compared with video i because SetUp allows one video at a time, so the page
  // receives the posts in batch order.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(job.videos[i].scheduled_at.has_value());
    EXPECT_EQ(posts[i]["product"]["id"], *job.videos[i].product_id);
    // The batch asked for "chill beat" and the page's track is "Chill Beat", so the music match
    // must ignore case.
    EXPECT_EQ(posts[i]["music"], "Chill Beat");
    // Characters 0 to 9 are the date, 10 is the "T", and 11 to 15 are the time. Comparing both
    // with the post shows that the page was given exactly the minute on record.
    const std::string when = *job.videos[i].scheduled_at;  // "YYYY-MM-DDTHH:MM"
    EXPECT_EQ(posts[i]["schedule"]["date"], when.substr(0, 10));
    EXPECT_EQ(posts[i]["schedule"]["time"], when.substr(11, 5));
    EXPECT_EQ(posts[i]["caption"], "Oferta del día #fyp");
  }
  EXPECT_EQ(hub_->running_browsers(), 0u);
}

// Four accounts under the default two attempts, one for each kind of failure. The checks cover the
// stored text, the category and whether the batch went on, because texts and categories are what
// the record has to explain a failure.
TEST_F(PublishBatch, FailurePathsEndWithTheirTextsAndTreatment) {
  // Sign-in page: the first video fails, the batch stops there.
  auto login = make_batch(3101, "login=1", {"a.mp4", "b.mp4"});
  auto fatal = process(login);
  // The one case here where the failure is passed on: without a sign-in the account's remaining
  // videos would fail too, so the second one stays pending and untouched.
  ASSERT_NE(fatal, nullptr);
  auto job = job_of(testing::configured_folders().done_dir() / login.filename());
  EXPECT_EQ(job.status, bs::JobStatus::failed);
  EXPECT_EQ(job.videos[0].error->rfind("login required: login page detected at " + page_.base_url() + "/login", 0), 0u)
      << *job.videos[0].error;
  EXPECT_EQ(job.videos[0].category, base::FailureCategory::login_required);
  EXPECT_EQ(job.videos[1].status, bs::VideoStatus::pending);

  // Product missing: no retry, the next video goes on.
  auto missing = make_batch(3102, "product_missing=1", {"1234567890_a.mp4", "b.mp4"});
  EXPECT_EQ(process(missing), nullptr);
  job = job_of(testing::configured_folders().done_dir() / missing.filename());
  // The number comes from the file name "1234567890_a.mp4". The second file has no such prefix,
  // asks for no product, and so publishes on the same page.
  EXPECT_EQ(job.videos[0].error,
            "product not found: product 1234567890 not found in picker (scanned all pages) — check that this "
            "product_id belongs to the account's TikTok Shop store");
  EXPECT_EQ(job.videos[0].category, base::FailureCategory::product_not_found);
  EXPECT_EQ(job.videos[0].attempts, 1);
  EXPECT_EQ(job.videos[1].status, bs::VideoStatus::done);

  // Content restricted after the second click: not retried, its screenshot names the click.
  auto restricted = make_batch(3103, "post_dialogs=ai_label,restricted", {"c.mp4"});
  EXPECT_EQ(process(restricted), nullptr);
  job = job_of(testing::configured_folders().done_dir() / restricted.filename());
  EXPECT_EQ(job.videos[0].error->rfind("content restricted: TikTok flagged the video ", 0), 0u) << *job.videos[0].error;
  EXPECT_EQ(job.videos[0].category, base::FailureCategory::content_restricted);
  EXPECT_EQ(job.videos[0].attempts, 1);
  const fs::path shots =
      folder_of(testing::configured_folders().done_dir() / restricted.filename()) / "_shots" / ("00_" + job.videos[0].filename);
  EXPECT_TRUE(fs::exists(shots / "06c_content_restricted_2.png"));

  // Unknown dialog after the Post click: the video may be out, so no retry; the text names its screenshot.
  auto unknown = make_batch(3104, "lang=en;post_dialogs=unknown", {"d.mp4"});
  EXPECT_EQ(process(unknown), nullptr);
  job = job_of(testing::configured_folders().done_dir() / unknown.filename());
  // Two attempts were allowed, so stopping at one is a decision: a repeat could publish the same
  // video twice.
  EXPECT_EQ(job.videos[0].attempts, 1);
  EXPECT_EQ(job.videos[0].error,
            "attempt 1: PublishError: unknown dialog blocking post (attempt 1). Dialog heading: \"Something's off\". "
            "See 06d_unknown_dialog_1.png + .html in the batch _shots dir.");
  EXPECT_EQ(job.videos[0].category, base::FailureCategory::unknown_dialog);
}

// The page records the post and then stops answering, so the worker cannot confirm a success that
// did happen. The video counts as failed, but trying again would put out a duplicate; one post and
// one attempt together show that this was avoided.
TEST_F(PublishBatch, ARendererThatFreezesRightAfterThePostEndsTheVideoWithoutARetry) {
  auto entry = make_batch(3106, "success=freeze", {"f.mp4"});
  EXPECT_EQ(process(entry), nullptr);
  auto job = job_of(testing::configured_folders().done_dir() / entry.filename());
  const std::string name = job.videos[0].filename;  // the batch may name its videos anew
  EXPECT_EQ(page_.posts_of_file(name), 1) << "the page received the post once";
  EXPECT_EQ(job.videos[0].status, bs::VideoStatus::failed);
  EXPECT_EQ(job.videos[0].attempts, 1) << "no retry after the click";
  EXPECT_EQ(job.videos[0].error->rfind("attempt 1: TimeoutError: ", 0), 0u) << *job.videos[0].error;
  EXPECT_TRUE(fs::exists(folder_of(testing::configured_folders().done_dir() / entry.filename()) / "_failed" / name));
}

TEST_F(PublishBatch, FavouritesTabNeverStableFailsWithItsText) {
  auto entry = make_batch(3105, "favorites=", {"e.mp4"}, "Summer");
  EXPECT_EQ(process(entry), nullptr);
  auto job = job_of(testing::configured_folders().done_dir() / entry.filename());
  EXPECT_EQ(job.videos[0].status, bs::VideoStatus::failed);
  // Unlike the failures after a click on Post, this one is retried, so the stored text begins with
  // the second and last attempt. The "3 attempts" inside the text are tries at the tab within one
  // such attempt.
  EXPECT_EQ(job.videos[0].error,
            "attempt 2: PublishError: music: Favoritos tab never reached stable state after 3 attempts. Last state had "
            "tab / panel / items that didn't stabilize for 600ms — suggests React reverts the tab switch. See "
            "music_02_favoritos DOM for evidence. (scanned 0 items)");
  EXPECT_EQ(job.videos[0].category, base::FailureCategory::music_tab_stuck);
}

TEST_F(PublishBatch, TwoAccountsAtOnceAndTwoVideosInOneBrowser) {
  // Two videos may now run side by side in one account's browser, with up to five accounts at
  // once.
  configure(2);
  auto a = make_batch(3201, "", {"1111111111_a.mp4", "2222222222_b.mp4"}, std::nullopt, true);
  auto b = make_batch(3202, "lang=en", {"3333333333_c.mp4"}, std::nullopt, true);
  int finished = 0;
  std::exception_ptr fa, fb;
  // Both batches are spawned before the loop runs, so they interleave on it; `process` would
  // finish the first before starting the second. The handlers count completions whether or not a
  // batch failed, so the loop below ends in either case.
  boost::asio::co_spawn(io_, worker::process_batch(a, batch_context()), [&](std::exception_ptr e) { fa = e; ++finished; });
  boost::asio::co_spawn(io_, worker::process_batch(b, batch_context()), [&](std::exception_ptr e) { fb = e; ++finished; });
  while (finished < 2 && io_.run_one() > 0) {
  }
  io_.restart();
  EXPECT_EQ(fa, nullptr);
  EXPECT_EQ(fb, nullptr);
  for (const auto& entry : {a, b}) {
    auto job = job_of(testing::configured_folders().done_dir() / entry.filename());
    EXPECT_EQ(job.status, bs::JobStatus::done);
    for (const auto& v : job.videos) EXPECT_EQ(v.status, bs::VideoStatus::done) << v.filename << " " << v.error.value_or("");
  }
  auto pa = page_.posts_of("3201");
  auto pb = page_.posts_of("3202");
  ASSERT_EQ(pa.size(), 2u);
  ASSERT_EQ(pb.size(), 1u);
  // Collected into a set because two videos that upload side by side can be posted in either
  // order.
  std::set<std::string> products;
  for (const auto& p : pa) products.insert(p["product"]["id"].get<std::string>());
  EXPECT_EQ(products, (std::set<std::string>{"1111111111", "2222222222"}));
  EXPECT_EQ(pb[0]["product"]["id"], "3333333333");
  EXPECT_EQ(logs_.matching("schedule set to ").size(), 3u);  // each video scheduled and verified
}

// A HubStudio environment whose browser lives in another time zone: the scheduled video is still
// scheduled as planned, and its record carries a note the dashboard shows.
TEST_F(PublishBatch, AScheduleSetInABrowserOfAnotherTimeZoneLeavesANoteOnTheVideo) {
  auto entry = make_batch(3301, "", {"4444444444_tz.mp4"}, std::nullopt, true);
  std::exception_ptr failure;
  {
    // The inner block limits the changed time zone to the run, so the checks that follow work
    // under the usual one.
    ScopedEnv tz("TZ", "Europe/Madrid");  // the browser the stand-in starts inherits it
    failure = process(entry);
  }
  ASSERT_EQ(failure, nullptr);
  auto job = job_of(testing::configured_folders().done_dir() / entry.filename());
  ASSERT_EQ(job.videos.size(), 1u);
  EXPECT_EQ(job.videos[0].status, bs::VideoStatus::done);
  ASSERT_TRUE(job.videos[0].note.has_value());
  EXPECT_NE(job.videos[0].note->find("Europe/Madrid"), std::string::npos) << *job.videos[0].note;
  const auto posts = page_.posts_of("3301");
  ASSERT_EQ(posts.size(), 1u);
  // The time given to the page is still the planned one: the foreign zone leads to a note and a
  // log line, not to a shifted schedule.
  EXPECT_EQ(posts[0]["schedule"]["time"], job.videos[0].scheduled_at->substr(11, 5));
  EXPECT_TRUE(logs_.contains("page time zone is Europe/Madrid"));
}

}  // namespace
}  // namespace zentrel::testing
