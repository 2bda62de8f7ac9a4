// The program itself (the launcher binary with its embedded worker) on the HubStudio and upload page
// stand-ins, stopped in the middle of its work: by SIGTERM, which must wind down tidily and promptly,
// and by SIGKILL at random instants, after which a restart must finish the batch without posting any
// video twice or losing a file.
//
// An account whose upload page asks for a sign-in is held, across a restart too, until the operator
// lifts the hold.
//
// The kill loop draws its instants from ZENTREL_KILL_LOOP_SEED and kills ZENTREL_KILL_LOOP_KILLS
// times (defaults below); raise the count to run it longer by hand.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/child_process.h"
#include "base/clock.h"
#include "base/seams.h"
#include "batch_store/create.h"
#include "batch_store/job.h"
#include "batch_store/ledger.h"
#include "shell/config.h"
#include "shell/locations.h"
#include "sim/hubstudio_sim.h"
#include "sim/upload_page_server.h"
#include "support/http_fetch.h"
#include "support/small_filesystem.h"
#include "support/store.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/standin_config.h"
#include "support/test_root.h"
#include "worker/failure_texts.h"

namespace zentrel::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

class ProgramStops : public ::testing::Test {
 protected:
  // Runs f on the stand-ins' loop and returns its value.
  template <class F>
  auto on_io(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }

  void SetUp() override {
    page_.start();
    sim::HubStudioSimOptions hub_options;
    const std::string page_base = page_.base_url();
    hub_options.start_url = [page_base](long long code) {
      return page_base + "/zsim/account?name=" + std::to_string(code);
    };
    hub_ = std::make_unique<sim::HubStudioSim>(io_.get_executor(), hub_options);
    hub_->start();
    loop_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    program_ = {};
    on_io([this] {
      hub_.reset();
      page_.stop();
      return 0;
    });
    work_.reset();
    io_.stop();
    loop_.join();
  }

  // A program root of its own (each case starts from an empty queue) with one batch of `count`
  // videos for the account whose page plays `scenario`; returns the batch folder.
  // The videos lie in `source` when given (the batch folder is made beside it).
  fs::path fresh_root_with_batch(int64_t code, const std::string& scenario, int count, fs::path source = {}) {
    root_.reset();
    root_.emplace();
    fs::create_directories(root_->root() / "src");
    const fs::path src = fs::path(std::getenv("ZENTREL_SOURCE_DIR")) / "src";
    fs::create_directory_symlink(src / "templates", root_->root() / "src" / "templates");
    fs::create_directory_symlink(src / "static", root_->root() / "src" / "static");
    testing::StandinConfig c{hub_->base_url(), page_.upload_url()};
    c.hub_timeout_seconds = 30;
    c.content_check = false;
    c.schedule = false;
    c.poll_interval_seconds = 1;
    c.max_concurrent_accounts = 2;
    c.videos_per_account_concurrent = 1;
    c.web_block = true;
    root_->write_config(testing::standin_settings(c));
    shell::reset_caches();
    page_.set_account_scenario(std::to_string(code), sim::parse_scenario(scenario));

    if (source.empty()) source = root_->scratch() / "videos";
    source_ = source;
    folder_ = queue_batch(code, source, "clip", 'v', count);
    // The batch may name its videos anew; from here on they go by the record's names.
    videos_.clear();
    for (const auto& v : job().videos) videos_.push_back(v.filename);
    return folder_;
  }

  // Starts the program on `port` (a free one unless given).
  void start_program(int port = 0) {
    base::SpawnOptions o;
    o.env = {{"HOME", root_->home().string()},
             {"ZENTREL_ROOT", root_->root().string()},
             {"ZENTREL_PORT", std::to_string(port != 0 ? port : testing::free_loopback_port())},
             {"ZENTREL_NO_BROWSER", "1"}};
    o.unset_env = {"XDG_DATA_HOME", "XDG_STATE_HOME", "ZENTREL_DEV"};
    o.output_file = root_->scratch() / fmt::format("program_{}.log", ++starts_);
    output_ = *o.output_file;
    program_ = base::ChildProcess::spawn({testing::program_binary().string()}, o);
  }

  // A batch of `count` videos for the account, published at once, made from files written into
  // `source` ("01_<code>_<stem>.mp4" ...); returns its folder.
  fs::path queue_batch(int64_t code, const fs::path& source, const std::string& stem, char fill, int count) {
    fs::create_directories(source);
    bs::BatchRequest req;
    req.account_name = "cuenta" + std::to_string(code);
    req.container_code = code;
    req.caption = "Oferta del día #fyp";
    req.source_root = source;
    req.publish_mode = "now";
    req.skip_music = true;
    for (int i = 1; i <= count; ++i) {
      // Distinct content per video, so that no two count as one in the ledger.
      const std::string name = fmt::format("{:02}_{}_{}.mp4", i, code, stem);
      std::ofstream(source / name) << std::string(150000 + i, fill);
      req.video_paths.push_back(source / name);
    }
    req.schedule = shell::read_post_schedule_settings(shell::load_config());
    return bs::create_batch(bs::Store{configured_folders(), base::real_seams()}, req);
  }

  std::string output() const { return read_file(output_); }

  // Lets the running program finish the batch (within two minutes), then stops it.
  void finish_and_stop() {
    const bool finished = wait_until_finished(milliseconds(120000));
    program_.terminate();
    ASSERT_TRUE(program_.wait_for(milliseconds(30000))) << output();
    ASSERT_TRUE(finished) << output();
  }

  bs::Job job() const { return bs::read_job(folder_, base::system_clock()); }

  // True once the batch is done or failed, within the limit.
  bool wait_until_finished(milliseconds limit) const {
    return testing::eventually(
        [&] {
          const auto s = job().status;
          return s == bs::JobStatus::done || s == bs::JobStatus::failed;
        },
        limit);
  }

  struct Event {
    std::string event, filename;
  };
  // The ledger's events in the order they were committed, read from the database by a reader of
  // its own while the program may be writing (no events before the program made the database).
  std::vector<Event> ledger_events() const {
    std::vector<Event> out;
    if (!fs::exists(bs::posting_ledger_path())) return out;
    SQLite::Database db(bs::posting_ledger_path().string(), SQLite::OPEN_READONLY, 5000);
    if (!db.tableExists("ledger_events")) return out;  // the program is making the database
    SQLite::Statement q(db, "SELECT event, filename FROM ledger_events ORDER BY id");
    while (q.executeStep()) out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString()});
    return out;
  }

  bool ledger_has(const std::string& event, const std::string& file) const {
    for (const auto& e : ledger_events())
      if (e.event == event && e.filename == file) return true;
    return false;
  }

  int posts_of(const std::string& file) { return page_.posts_of_file(file); }
  std::size_t browser_stops() {
    return on_io([this] { return hub_->calls_to("/api/v1/browser/stop"); });
  }

  // Where a video's file lies now: the batch folder, its _done or _failed.
  int places_of(const std::string& file) const {
    int n = 0;
    for (const fs::path& dir : {folder_, folder_ / "_done", folder_ / "_failed"})
      if (fs::exists(dir / file)) ++n;
    return n;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  sim::UploadPageServer page_{io_.get_executor()};
  std::unique_ptr<sim::HubStudioSim> hub_;
  std::thread loop_;
  std::optional<TestRoot> root_;
  base::ChildProcess program_;
  fs::path output_, folder_, source_;
  std::vector<std::string> videos_;
  int starts_ = 0;
};

TEST_F(ProgramStops, SigtermMidAttemptWindsDownPromptlyWithConsistentRecords) {
  enum class When { uploading, clicked_outcome_soon, clicked_no_outcome };
  struct Case {
    When when;
    const char* scenario;
    const char* name;
  };
  const Case cases[] = {
      {When::uploading, "upload_ms=60000", "while the file uploads"},
      {When::clicked_outcome_soon, "success_after_ms=3000", "after the click, outcome 3 s later"},
      {When::clicked_no_outcome, "success=none", "after the click, no outcome ever"},
  };
  int64_t code = 4100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_root_with_batch(++code, c.scenario, 2);
    const std::string first = videos_[0];
    const std::size_t stops_before = browser_stops();
    start_program();
    if (c.when == When::uploading) {
      ASSERT_TRUE(testing::eventually([&] { return page_.page_loads() > 0 && job().videos[0].status == bs::VideoStatus::running; },
                             milliseconds(60000)))
          << output();
      std::this_thread::sleep_for(milliseconds(2000));  // well into the upload
    } else {
      ASSERT_TRUE(testing::eventually([&] { return ledger_has(bs::LEDGER_CLICKED, first); }, milliseconds(60000))) << output();
    }

    const auto sent = Clock::now();
    program_.terminate();
    const auto status = program_.wait_for(milliseconds(30000));
    ASSERT_TRUE(status) << "the program did not end after SIGTERM\n" << output();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
    EXPECT_EQ(status->code, 0) << output();
    // Prompt: at most the wait for a clicked Post's outcome and the browser's stop.
    EXPECT_LT(took, milliseconds(c.when == When::uploading ? 8000 : 20000)) << output();
    EXPECT_GT(browser_stops(), stops_before) << "the browser the program started is stopped\n" << output();

    const bs::Job j = job();
    EXPECT_EQ(j.status, bs::JobStatus::pending) << "the unfinished batch waits for the next start";
    EXPECT_TRUE(fs::exists(configured_folders().incoming_dir() / folder_.filename()));
    EXPECT_EQ(j.videos[1].status, bs::VideoStatus::pending);
    EXPECT_EQ(posts_of(videos_[1]), 0);
    for (const auto& v : videos_) EXPECT_EQ(places_of(v), 1) << v;
    switch (c.when) {
      case When::uploading:
        EXPECT_EQ(j.videos[0].status, bs::VideoStatus::pending);
        EXPECT_EQ(posts_of(first), 0);
        EXPECT_TRUE(ledger_events().empty());
        break;
      case When::clicked_outcome_soon:
        EXPECT_EQ(j.videos[0].status, bs::VideoStatus::done) << output();
        EXPECT_TRUE(j.videos[0].posted_url);
        EXPECT_TRUE(ledger_has(bs::LEDGER_POSTED, first));
        EXPECT_EQ(posts_of(first), 1);
        EXPECT_TRUE(fs::exists(folder_ / "_done" / first));
        break;
      case When::clicked_no_outcome:
        EXPECT_EQ(j.videos[0].status, bs::VideoStatus::failed) << output();
        EXPECT_EQ(j.videos[0].error->rfind(std::string(worker::failure_wording::POST_INTERRUPTED), 0), 0u)
            << *j.videos[0].error;
        EXPECT_EQ(posts_of(first), 1);
        EXPECT_TRUE(fs::exists(folder_ / "_failed" / first));
        break;
    }
  }
}

TEST_F(ProgramStops, SigkillAroundThePostClickIsSeenByTheNextStart) {
  enum class When { clicked_committed, page_got_the_click };
  struct Case {
    When when;
    const char* name;
  };
  const Case cases[] = {
      {When::clicked_committed, "as soon as the click's record is committed"},
      {When::page_got_the_click, "once the page received the click"},
  };
  int64_t code = 4300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page never shows the outcome of the first video's click: only the ledger knows of it.
    fresh_root_with_batch(++code, "success=none", 2);
    const std::string first = videos_[0];
    start_program();
    if (c.when == When::clicked_committed) {
      ASSERT_TRUE(testing::eventually([&] { return ledger_has(bs::LEDGER_CLICKED, first); }, milliseconds(60000)))
          << output();
    } else {
      ASSERT_TRUE(testing::eventually([&] { return posts_of(first) == 1; }, milliseconds(60000))) << output();
    }
    program_.kill();
    ASSERT_TRUE(program_.wait_for(milliseconds(10000)));
    ASSERT_TRUE(ledger_has(bs::LEDGER_CLICKED, first)) << "the click's record outlives the kill";

    // The second video may post normally once the first one is settled.
    page_.set_account_scenario(std::to_string(code), sim::parse_scenario("upload_ms=300"));
    start_program();
    ASSERT_NO_FATAL_FAILURE(finish_and_stop());

    const bs::Job j = job();
    EXPECT_LE(posts_of(first), 1) << "no second Post click after the restart";
    if (c.when == When::page_got_the_click) EXPECT_EQ(posts_of(first), 1);
    EXPECT_EQ(j.videos[0].status, bs::VideoStatus::failed);
    EXPECT_EQ(j.videos[0].error.value_or("").rfind(std::string(worker::failure_wording::POST_INTERRUPTED), 0), 0u)
        << j.videos[0].error.value_or("");
    EXPECT_TRUE(fs::exists(folder_ / "_failed" / first));
    EXPECT_EQ(j.videos[1].status, bs::VideoStatus::done) << output();
    EXPECT_EQ(posts_of(videos_[1]), 1);
  }
}

// A newer program takes the port over while the older one's first video waits for the outcome of
// its Post click: the older one sees the outcome and records it before it lets go of the data
// folder, and only then does the newer one sweep the queue and publish the second video.
TEST_F(ProgramStops, ATakeoverWhileAnAttemptWaitsForItsOutcomeClicksNothingTwice) {
  fresh_root_with_batch(4500, "success_after_ms=6000", 2);
  const std::string first = videos_[0];
  const int port = testing::free_loopback_port();
  start_program(port);
  ASSERT_TRUE(testing::eventually([&] { return ledger_has(bs::LEDGER_CLICKED, first); }, milliseconds(60000))) << output();
  base::ChildProcess older = std::move(program_);
  const fs::path older_log = output_;

  start_program(port);
  const auto older_status = older.wait_for(milliseconds(45000));
  ASSERT_TRUE(older_status) << "the older program did not end\n" << read_file(older_log);
  EXPECT_EQ(older_status->code, 0) << read_file(older_log);
  EXPECT_TRUE(ledger_has(bs::LEDGER_POSTED, first)) << "the older program saw its outcome before it ended\n"
                                                    << read_file(older_log);
  ASSERT_NO_FATAL_FAILURE(finish_and_stop());

  const bs::Job j = job();
  EXPECT_EQ(posts_of(first), 1) << "no second Post click after the takeover";
  EXPECT_EQ(j.videos[0].status, bs::VideoStatus::done) << read_file(older_log);
  EXPECT_TRUE(j.videos[0].posted_url);
  EXPECT_EQ(j.videos[1].status, bs::VideoStatus::done) << output();
  EXPECT_EQ(posts_of(videos_[1]), 1);
  for (const auto& v : videos_) EXPECT_EQ(places_of(v), 1) << v;
}

// The disk under the batch fills up right after the first video's Post click, and the program is
// killed while that video's outcome waits for room: the next start, with room again, records the
// video as the ledger saw it and clicks nothing twice.
TEST_F(ProgramStops, AKillWhileAFullDiskHoldsAnOutcomeClicksNothingTwice) {
  TempDir disk_dir;
  std::string why_not;
  const auto disk = SmallFileSystem::mount(disk_dir.path() / "disk", 2048, why_not);
  if (!disk) GTEST_SKIP() << why_not;
  fresh_root_with_batch(4600, "success_after_ms=4000", 2, disk->path() / "videos");
  const std::string first = videos_[0];
  start_program();
  ASSERT_TRUE(testing::eventually([&] { return ledger_has(bs::LEDGER_CLICKED, first); }, milliseconds(60000))) << output();
  disk->fill();
  ASSERT_TRUE(testing::eventually([&] { return output().find("kept until it can be") != std::string::npos; },
                                  milliseconds(30000)))
      << output();
  program_.kill();
  ASSERT_TRUE(program_.wait_for(milliseconds(10000)));
  EXPECT_EQ(job().videos[0].status, bs::VideoStatus::running) << "the outcome never reached the full disk";

  disk->free_space();
  page_.set_account_scenario("4600", sim::parse_scenario("upload_ms=300"));
  start_program();
  ASSERT_NO_FATAL_FAILURE(finish_and_stop());

  const bs::Job j = job();
  EXPECT_EQ(posts_of(first), 1) << "no second Post click after the restart";
  EXPECT_EQ(j.videos[0].status, bs::VideoStatus::done) << output();
  EXPECT_TRUE(j.videos[0].posted_url) << "the outcome the ledger kept";
  EXPECT_EQ(j.videos[1].status, bs::VideoStatus::done) << output();
  EXPECT_EQ(posts_of(videos_[1]), 1);
  for (const auto& v : videos_) EXPECT_EQ(places_of(v), 1) << v;
}

TEST_F(ProgramStops, KillLoopNeverPostsAVideoTwiceNorLosesAFile) {
  const long seed = env_number("ZENTREL_KILL_LOOP_SEED", 20260312);
  const long kills = env_number("ZENTREL_KILL_LOOP_KILLS", 4);
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  std::uniform_int_distribution<int> instant_ms(500, 9000);
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("ZENTREL_KILL_LOOP_SEED=" + std::to_string(seed) + " ZENTREL_KILL_LOOP_KILLS=" + std::to_string(kills));

  fresh_root_with_batch(4201, "upload_ms=700", 6);
  for (long k = 0; k < kills; ++k) {
    start_program();
    const int wait = instant_ms(random);
    std::this_thread::sleep_for(milliseconds(wait));
    program_.kill();
    ASSERT_TRUE(program_.wait_for(milliseconds(10000))) << "kill " << k;
    // Whatever the instant, the record and the ledger stay readable.
    ASSERT_NO_THROW(job()) << "after kill " << k << " at " << wait << " ms";
    ASSERT_NO_THROW(ledger_events()) << "after kill " << k << " at " << wait << " ms";
  }

  start_program();
  const bool finished = wait_until_finished(milliseconds(180000));
  program_.terminate();
  ASSERT_TRUE(program_.wait_for(milliseconds(30000))) << output();
  ASSERT_TRUE(finished) << "the batch did not finish after the last start\n" << output();

  const bs::Job j = job();
  const auto raw = nlohmann::json::parse(read_file(folder_ / "job.json"), nullptr, false);
  EXPECT_FALSE(raw.is_discarded()) << "job.json parses with an independent reader";
  const auto events = ledger_events();
  EXPECT_FALSE(events.empty());
  for (std::size_t i = 0; i < videos_.size(); ++i) {
    const std::string& v = videos_[i];
    SCOPED_TRACE(v);
    EXPECT_EQ(places_of(v), 1) << "every file lies in exactly one place";
    EXPECT_LE(posts_of(v), 1) << "no video reaches the page twice";
    const bs::VideoItem& item = j.videos[i];
    if (item.status == bs::VideoStatus::done) {
      EXPECT_EQ(posts_of(v), 1);
      EXPECT_TRUE(fs::exists(folder_ / "_done" / v));
    } else {
      ASSERT_EQ(item.status, bs::VideoStatus::failed);
      EXPECT_FALSE(item.error.value_or("").empty());
      EXPECT_TRUE(fs::exists(folder_ / "_failed" / v));
    }
  }
  EXPECT_TRUE(fs::exists(configured_folders().done_dir() / folder_.filename())) << "the finished batch is linked in done";
}

}  // namespace
}  // namespace zentrel::testing

namespace zentrel::testing {
namespace {

using Json = nlohmann::ordered_json;

// The dashboard's answer at `path` once the program serves it (within half a minute).
Json dashboard_json(const std::string& base, const std::string& path) {
  Json out;
  const bool answered = testing::eventually(
      [&] {
        try {
          const auto r = http_get(base + path);
          if (r.status != 200) return false;
          out = r.json();
          return true;
        } catch (const std::exception&) {
          return false;  // not listening yet
        }
      },
      milliseconds(30000));
  EXPECT_TRUE(answered) << path;
  return out;
}

// The sign-in page stops the first batch at its first video and puts the account on hold; the
// second batch is not claimed, before or after a restart. Once the page no longer asks and the
// operator lifts the hold, the second batch is published, and a resend of the first sends its
// three videos.
TEST_F(ProgramStops, ASignedOutAccountIsHeldAcrossARestartUntilTheOperatorLiftsIt) {
  const int64_t code = 4700;
  fresh_root_with_batch(code, "login=1", 3);
  const std::string first_id = folder_.filename().string();
  const fs::path second = queue_batch(code, root_->scratch() / "more_videos", "more", 'w', 1);
  const auto second_status = [&] { return bs::read_job(second, base::system_clock()).status; };
  const int port = testing::free_loopback_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  start_program(port);
  ASSERT_TRUE(wait_until_finished(milliseconds(120000))) << output();
  EXPECT_EQ(job().status, bs::JobStatus::failed);
  Json overview = dashboard_json(base, "/api/overview");
  ASSERT_EQ(overview["holds"].size(), 1u) << overview.dump();
  EXPECT_EQ(overview["holds"][0]["container_code"], code);
  EXPECT_EQ(overview["holds"][0]["category"], "login_required");
  EXPECT_EQ(overview["holds"][0]["batch_id"], first_id);
  EXPECT_EQ(overview["holds"][0]["account_name"], "cuenta4700");
  EXPECT_EQ(overview["health"]["held_accounts"], 1);
  std::this_thread::sleep_for(milliseconds(3000));  // three polls of the worker
  EXPECT_EQ(second_status(), bs::JobStatus::pending) << output();

  program_.terminate();
  ASSERT_TRUE(program_.wait_for(milliseconds(30000))) << output();
  start_program(port);
  EXPECT_EQ(dashboard_json(base, "/api/holds")["holds"].size(), 1u) << "the hold outlives the restart";
  std::this_thread::sleep_for(milliseconds(3000));
  EXPECT_EQ(second_status(), bs::JobStatus::pending) << output();
  EXPECT_TRUE(page_.posts_of(std::to_string(code)).empty());

  page_.set_account_scenario(std::to_string(code), sim::parse_scenario("upload_ms=300"));
  const auto lifted = http_post_json(base + "/api/holds/lift", {{"container_codes", {code, 999}}});
  ASSERT_EQ(lifted.status, 200) << lifted.body;
  EXPECT_EQ(lifted.json()["lifted"], Json::array({code}));
  ASSERT_TRUE(testing::eventually([&] { return second_status() == bs::JobStatus::done; }, milliseconds(120000)))
      << output();

  const Json plan = dashboard_json(base, "/api/task/done/" + first_id + "/resend");
  EXPECT_EQ(plan["counts"]["ready"], 3) << plan.dump();
  const auto resent = http_post_json(base + "/api/task/done/" + first_id + "/resend", {{"publish_mode", "now"}});
  ASSERT_EQ(resent.status, 200) << resent.body;
  EXPECT_EQ(resent.json()["moved"].size(), 3u);
  const std::string new_id = resent.json()["job_id"].get<std::string>();
  const auto resent_job = [&] {
    for (const auto& area : {configured_folders().incoming_dir(), configured_folders().done_dir()})
      if (fs::exists(area / new_id)) return bs::read_job(area / new_id, base::system_clock());
    return bs::Job{};
  };
  ASSERT_TRUE(testing::eventually([&] { return resent_job().status == bs::JobStatus::done; }, milliseconds(120000)))
      << output();
  for (const auto& v : resent_job().videos) EXPECT_EQ(posts_of(v.filename), 1) << v.filename;
  program_.terminate();
  ASSERT_TRUE(program_.wait_for(milliseconds(30000))) << output();
}

}  // namespace
}  // namespace zentrel::testing
