// The account loop's handling of what batch processing passes on: fatal upload failures, vanished
// batch folders, a browser that does not start, HubStudio that cannot be reached, a full disk, and
// a record that cannot be read after a publish.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "batch_store/account_holds.h"
#include "batch_store/queue.h"
#include "sim/hubstudio_sim.h"
#include "support/small_filesystem.h"
#include "worker/account_loop.h"
#include "worker/health.h"
#include "worker/health_notices.h"
#include "worker_fixture.h"

namespace zentrel::testing {
namespace {

class AccountLoop : public WorkerTest {
 protected:
  // The account's loop with settings of the test's own.
  boost::asio::awaitable<void> loop_with(shell::WorkerSettings settings, int64_t code) {
    auto permits = std::make_shared<base::AsyncSemaphore>(co_await boost::asio::this_coro::executor, 1);
    co_await worker::account_loop(permits, code, batch_context(), std::move(settings));
  }

  // Done-folder entries whose record is a tombstone.
  int tombstones() const {
    int n = 0;
    for (const auto& name : entries(done())) {
      try {
        if (bs::read_job(done() / name, time_.clock).status == JobStatus::source_missing) ++n;
      } catch (const std::exception&) {
      }
    }
    return n;
  }
};

TEST_F(AccountLoop, LoginRequiredStopsTheBatchWhichIsFinalizedOnceAsFailed) {
  const auto entry = make_batch("Login", 41, {{"01_a.mp4"}, {"02_b.mp4"}, {"03_c.mp4"}, {"04_d.mp4"}, {"05_e.mp4"}});
  const std::string name = entry.filename().string();
  uploads_.script("02_b.mp4", {Outcome::fail(K::login_required, "login page detected at https://x/login")});

  ASSERT_EQ(run(account_loop(41)), nullptr);

  EXPECT_EQ(uploads_.called_files(), (std::vector<std::string>{"01_a.mp4", "02_b.mp4"}));
  const auto job = job_of(name);
  EXPECT_EQ(job.status, JobStatus::failed);
  EXPECT_EQ(job.error, std::nullopt) << "finalized by batch processing, not as a crash";
  EXPECT_EQ(job.videos[1].status, VideoStatus::failed);
  EXPECT_EQ(job.videos[1].error, "login required: login page detected at https://x/login");
  EXPECT_TRUE(fs::exists(folder_of(name) / "02_b.mp4")) << "the file stays for the next try";
  for (int i = 2; i < 5; ++i) EXPECT_EQ(job.videos[i].status, VideoStatus::pending);
  EXPECT_EQ(entries(done()), (std::vector<std::string>{name}));
  EXPECT_EQ(tombstones(), 0);
  EXPECT_TRUE(entries(incoming()).empty());
  EXPECT_TRUE(logs_.contains("ERROR worker.batch batch aborting: login required: login page detected"));
  EXPECT_TRUE(logs_.contains("account 41 batch " + name + " crashed: login page detected at https://x/login"));
}

// A batch stopped by a failure only a person mends puts the account on hold when the settings name
// its category: its next batch then waits, untouched, until the hold is lifted. Another stop, or a
// category the settings leave out, lets the account go on to its next batch.
TEST_F(AccountLoop, AFailureOnlyAPersonMendsHoldsTheAccountUntilLifted) {
  using K = Outcome::Kind;
  const std::vector<std::string> defaults = worker_settings().hold_categories;
  ASSERT_EQ(defaults, (std::vector<std::string>{"login_required", "captcha", "hubstudio_kernel"}));
  struct Case {
    const char* name;
    int64_t code;
    std::function<void(const std::string& first_video)> stop;
    std::vector<std::string> hold_categories;
    std::optional<std::string> held_as;
  };
  const auto page_says = [this](K kind) {
    return [this, kind](const std::string& video) { uploads_.script(video, {Outcome::fail(kind, "page said no")}); };
  };
  const auto hub_says = [](const char* message) { return [message](const std::string&) { hub_fail_next_start(message); }; };
  const Case cases[] = {
      {"sign-in page", 51, page_says(K::login_required), defaults, "login_required"},
      {"risk check", 52, page_says(K::captcha), defaults, "captcha"},
      {"missing browser kernel", 53, hub_says("Chrome[120] 内核不存在"), defaults, "hubstudio_kernel"},
      {"HubStudio busy", 54, hub_says("environment is starting"), defaults, std::nullopt},
      {"holds turned off", 55, page_says(K::login_required), {}, std::nullopt},
      {"a category left out", 56, page_says(K::captcha), {"login_required"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(c.code);
    const std::string first = make_batch("Stop" + tag, c.code, {{"01_a" + tag + ".mp4"}, {"02_b" + tag + ".mp4"}}).filename().string();
    const std::string next = make_batch("Next" + tag, c.code, {{"01_c" + tag + ".mp4"}}).filename().string();
    c.stop("01_a" + tag + ".mp4");
    shell::WorkerSettings settings = worker_settings();
    settings.hold_categories = c.hold_categories;
    ASSERT_EQ(run(loop_with(settings, c.code)), nullptr);

    EXPECT_EQ(job_of(first).status, JobStatus::failed);
    bs::AccountHolds holds(batch_context().ledger->database());
    const std::optional<bs::AccountHold> hold = holds.of(c.code);
    if (!c.held_as) {
      EXPECT_FALSE(hold.has_value());
      EXPECT_EQ(job_of(next).status, JobStatus::done);
      continue;
    }
    ASSERT_TRUE(hold.has_value());
    EXPECT_EQ(hold->category, *c.held_as);
    EXPECT_EQ(hold->batch_id, first);
    EXPECT_EQ(hold->account_name, job_of(first).account_name);
    EXPECT_FALSE(hold->error.empty());
    EXPECT_EQ(job_of(next).status, JobStatus::pending) << "not claimed while held";
    EXPECT_EQ(uploads_.attempts_of("01_c" + tag + ".mp4"), 0);
    EXPECT_TRUE(logs_.contains("account " + tag + " on hold (" + *c.held_as + ")"));

    EXPECT_EQ(holds.lift({c.code}), std::vector<int64_t>{c.code});
    ASSERT_EQ(run(loop_with(settings, c.code)), nullptr);
    EXPECT_EQ(job_of(next).status, JobStatus::done) << "claimed once lifted";
  }
}

// With a cap of two posts a day, a batch of three publishes two and goes back to the queue with
// the third; the account claims nothing more that day (another account goes on), and once midnight
// passed in the schedule zone it publishes the third.
TEST_F(AccountLoop, TheDailyCapHoldsTheRestUntilMidnightInTheScheduleZone) {
  WorkerConfig cfg;
  cfg.daily_cap = 2;
  configure(cfg);
  time_.clock.set_schedule_local("2025-03-10T23:10:00");
  const std::string capped = make_batch("Cap", 61, {{"01_a.mp4"}, {"02_b.mp4"}, {"03_c.mp4"}}).filename().string();
  const std::string other = make_batch("Other", 62, {{"01_x.mp4"}}).filename().string();
  // Each post clicks Post, so the ledger counts it.
  for (const char* video : {"01_a.mp4", "02_b.mp4", "03_c.mp4", "01_x.mp4"})
    uploads_.script(video, {Outcome::after_click(K::ok, std::string("https://v/") + video)});

  ASSERT_EQ(run(account_loop(61)), nullptr);
  EXPECT_EQ(uploads_.called_files(), (std::vector<std::string>{"01_a.mp4", "02_b.mp4"}));
  bs::Job job = job_of(capped);
  EXPECT_EQ(job.status, JobStatus::pending) << "back in the queue";
  EXPECT_EQ(job.videos[2].status, VideoStatus::pending);
  EXPECT_EQ(entries(incoming()), (std::vector<std::string>{capped, other}));
  EXPECT_TRUE(logs_.contains("account 61 reached its daily cap — back in the queue until tomorrow"));

  ASSERT_EQ(run(account_loop(61)), nullptr);
  EXPECT_EQ(uploads_.called_files().size(), 2u) << "nothing claimed the same day";
  ASSERT_EQ(run(account_loop(62)), nullptr);
  EXPECT_EQ(job_of(other).status, JobStatus::done) << "the cap is per account";

  time_.clock.set_schedule_local("2025-03-11T00:00:05");
  ASSERT_EQ(run(account_loop(61)), nullptr);
  EXPECT_EQ(uploads_.attempts_of("03_c.mp4"), 1);
  EXPECT_EQ(uploads_.attempts_of("01_a.mp4"), 1) << "nothing published twice";
  EXPECT_EQ(job_of(capped).status, JobStatus::done);
}

TEST_F(AccountLoop, BatchFolderDeletedDuringProcessingEndsAsATombstone) {
  const auto entry = make_batch("Vanish", 42, {{"01_a.mp4"}, {"02_b.mp4"}});
  const std::string name = entry.filename().string();
  const fs::path folder = folder_of(name);
  uploads_.during = [folder](const PublishCall& call) -> boost::asio::awaitable<void> {
    if (call.filename == "01_a.mp4") fs::remove_all(folder);
    co_return;
  };

  ASSERT_EQ(run(account_loop(42)), nullptr);

  EXPECT_EQ(uploads_.called_files(), (std::vector<std::string>{"01_a.mp4"})) << "nothing published twice";
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << "the incoming link is removed";
  ASSERT_EQ(entries(done()), (std::vector<std::string>{name}));
  EXPECT_EQ(bs::read_job(done() / name, time_.clock).status, JobStatus::source_missing);
  EXPECT_TRUE(logs_.contains("account 42 batch " + name + " source vanished ("));
  EXPECT_TRUE(logs_.contains("— tombstoning"));
}

TEST_F(AccountLoop, BrowserStartFailureFailsThePendingVideosWithHubStudiosText) {
  const auto entry = make_batch("NoStart", 43, {{"01_a.mp4", VideoStatus::done, false}, {"02_b.mp4"}, {"03_c.mp4"}});
  const std::string name = entry.filename().string();
  hub_fail_next_start("Chrome[120] 内核不存在");

  ASSERT_EQ(run(account_loop(43)), nullptr);

  EXPECT_TRUE(uploads_.calls().empty());
  const auto job = job_of(name);
  EXPECT_EQ(job.status, JobStatus::failed);
  EXPECT_EQ(job.videos[0].status, VideoStatus::done);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(job.videos[i].status, VideoStatus::failed);
    ASSERT_TRUE(job.videos[i].error.has_value());
    EXPECT_EQ(job.videos[i].error->rfind("HubStudio start_browser failed: ", 0), 0u) << *job.videos[i].error;
    EXPECT_NE(job.videos[i].error->find("Chrome[120] 内核不存在"), std::string::npos);
    EXPECT_EQ(job.videos[i].category, base::FailureCategory::hubstudio_kernel);
    EXPECT_TRUE(fs::exists(folder_of(name) / job.videos[i].filename));
  }
  // The crash finalizes the batch with the failure's own message.
  ASSERT_TRUE(job.error.has_value());
  EXPECT_EQ(job.error->find("HubStudio start_browser failed"), std::string::npos);
  EXPECT_NE(job.error->find("内核不存在"), std::string::npos);
  EXPECT_TRUE(logs_.contains("marking all pending videos as failed"));
}

// A loopback port that nothing listens on (connections to it are refused) until a test listens there.
unsigned short unused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

// Runs `work` while a watcher waits (on the same loop) for the health to say that records cannot be
// written, hands that state to `seen`, and then runs `then`.
boost::asio::awaitable<void> once_records_unwritable(boost::asio::awaitable<void> work, const worker::Health& health,
                                                     std::optional<worker::RecordsProblem>& seen,
                                                     std::function<void()> then) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(
      ex,
      [&health, &seen, then]() -> boost::asio::awaitable<void> {
        // Bounded: a worker that never reports it is let go all the same, and the test fails on `seen`.
        boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
        for (int turn = 0; turn < 30000 && !health.state().records; ++turn) {
          poll.expires_after(std::chrono::milliseconds(1));
          co_await poll.async_wait(boost::asio::use_awaitable);
        }
        seen = health.state().records;
        then();
      },
      boost::asio::detached);
  co_await std::move(work);
}

// Two videos whose batch folder lies on a small file system that fills up right after the first
// Post click; `clicks` gets the file of every click.
class FullDisk : public AccountLoop {
 protected:
  void SetUp() override {
    std::string why_not;
    small_ = SmallFileSystem::mount(root_.scratch() / "sources", 512, why_not);
    if (!small_) GTEST_SKIP() << why_not;
    name_ = make_batch("Full", 46, {{"01_a.mp4"}, {"02_b.mp4"}}).filename().string();
    Outcome clicked_ok = Outcome::ok("https://studio.example/v/1");
    clicked_ok.clicked = true;
    uploads_.script("01_a.mp4", {clicked_ok});
    uploads_.script("02_b.mp4", {clicked_ok});
    uploads_.after_click = [this](const PublishCall& call) -> boost::asio::awaitable<void> {
      clicks_.push_back(call.filename);
      if (clicks_.size() == 1) small_->fill();
      co_return;
    };
  }

  std::unique_ptr<SmallFileSystem> small_;
  std::string name_;
  std::vector<std::string> clicks_;
};

// HubStudio not running: the account waits 1, 2, 4 ... minutes (at most 15) with its batch untouched
// in the queue, and publishes once HubStudio answers again.
TEST_F(AccountLoop, WhileHubStudioCannotBeReachedTheBatchWaitsAndPublishesOnceItAnswers) {
  sim::HubStudioSimOptions later;
  later.port = unused_port();
  WorkerConfig down;
  down.hub_url = "http://127.0.0.1:" + std::to_string(later.port);  // refused until HubStudio starts there
  configure(down);
  std::optional<sim::HubStudioSim> hub;
  const auto entry = make_batch("Outage", 45, {{"01_a.mp4"}, {"02_b.mp4"}});
  const std::string name = entry.filename().string();

  const std::string waiting = "account 45: HubStudio unreachable — trying again in ";
  bool checked_while_down = false;
  auto work = [&]() -> boost::asio::awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(
        ex,
        [&]() -> boost::asio::awaitable<void> {
          while (logs_.matching(waiting).size() < 6)
            co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
          const auto job = job_of(name);
          EXPECT_EQ(job.status, JobStatus::pending);
          for (const auto& v : job.videos) {
            EXPECT_EQ(v.status, VideoStatus::pending);
            EXPECT_EQ(v.attempts, 0);
          }
          EXPECT_FALSE(health_->state().hub_reachable);
          checked_while_down = true;
          const auto ex = co_await boost::asio::this_coro::executor;
          hub.emplace(ex, later);  // HubStudio is back
          hub->start();
        },
        boost::asio::detached);
    co_await account_loop(45);
    hub.reset();  // on the loop it runs on; its browser was stopped with the batch
  };
  ASSERT_EQ(run(work()), nullptr);

  EXPECT_TRUE(checked_while_down);
  EXPECT_EQ(uploads_.called_files(), (std::vector<std::string>{"01_a.mp4", "02_b.mp4"}));
  EXPECT_EQ(job_of(name).status, JobStatus::done);
  EXPECT_TRUE(health_->state().hub_reachable);
  // Six refused starts, then the pause between the two videos.
  EXPECT_EQ(pauses(), (std::vector<int64_t>{60, 120, 240, 480, 900, 900, 20}));
  EXPECT_FALSE(logs_.contains("marking all pending videos as failed"));
}

// The outcome of the first video is kept and written once there is room, the batch waits in the
// queue meanwhile, and the account goes on afterwards. Each video is clicked once.
TEST_F(FullDisk, TheOutcomeIsKeptUntilItCanBeWrittenThenTheAccountGoesOn) {
  std::optional<worker::RecordsProblem> seen;
  ASSERT_EQ(run(once_records_unwritable(account_loop(46), *health_, seen, [this] { small_->free_space(); })), nullptr);

  ASSERT_TRUE(seen) << "the health says why nothing publishes";
  EXPECT_EQ(seen->batch, name_);
  EXPECT_TRUE(seen->disk_full) << seen->error;
  EXPECT_EQ(seen->free_mb, 0);
  EXPECT_NE(worker::records_problem_text(*seen).find("磁盘空间不足"), std::string::npos);
  EXPECT_EQ(clicks_, (std::vector<std::string>{"01_a.mp4", "02_b.mp4"})) << "each video clicked once";
  const auto job = job_of(name_);
  EXPECT_EQ(job.status, JobStatus::done);
  EXPECT_EQ(job.videos[0].status, VideoStatus::done);
  EXPECT_EQ(job.videos[0].posted_url, "https://studio.example/v/1") << "the outcome kept in memory is written";
  EXPECT_EQ(job.videos[1].status, VideoStatus::done);
  EXPECT_TRUE(fs::exists(folder_of(name_) / "_done" / "01_a.mp4"));
  EXPECT_TRUE(fs::exists(folder_of(name_) / "_done" / "02_b.mp4"));
  EXPECT_EQ(ledger_events(job.job_id, "01_a.mp4"), (std::vector<std::string>{"clicked", "posted"}));
  EXPECT_FALSE(health_->state().records) << "cleared once a batch ran to its end";
  EXPECT_TRUE(logs_.contains("the outcome of 01_a.mp4 written"));
  EXPECT_TRUE(logs_.contains("account 46: records cannot be written — trying again in 60s"));
}

// The program stops while the outcome waits for room: the next start finds what the ledger kept,
// records the first video as posted without clicking it again, and publishes the second.
TEST_F(FullDisk, AStopWhileTheOutcomeWaitsLeavesTheNextStartNothingToPostTwice) {
  base::Interruption stop;
  std::optional<worker::RecordsProblem> seen;
  ASSERT_EQ(run(once_records_unwritable(account_loop(46, stop), *health_, seen, [stop] { stop.request_stop(); })),
            nullptr);
  ASSERT_TRUE(seen);
  EXPECT_EQ(clicks_, std::vector<std::string>{"01_a.mp4"});
  EXPECT_TRUE(logs_.contains("the program stops before the outcome of 01_a.mp4 could be written"));
  EXPECT_EQ(job_of(name_).status, JobStatus::running) << "nothing could be written";

  small_->free_space();
  EXPECT_EQ(bs::reset_stale_running(store()), std::vector<std::string>{name_});  // what the next start does first
  ASSERT_EQ(run(account_loop(46)), nullptr);

  EXPECT_EQ(clicks_, (std::vector<std::string>{"01_a.mp4", "02_b.mp4"})) << "each video clicked once";
  const auto job = job_of(name_);
  EXPECT_EQ(job.status, JobStatus::done);
  EXPECT_EQ(job.videos[0].status, VideoStatus::done);
  EXPECT_EQ(job.videos[0].posted_url, "https://studio.example/v/1") << "from the ledger";
  EXPECT_EQ(job.videos[1].status, VideoStatus::done);
}

// While one account waits for room to write its outcome, it holds no permit: another account,
// whose batch lies on a disk with room, publishes meanwhile, and the banner stays up for the batch
// that still waits.
TEST_F(FullDisk, AnotherAccountPublishesWhileOneWaitsForRoom) {
  const std::string other = make_batch("Roomy", 47, {{"03_c.mp4"}}, {.linked = false}).filename().string();
  Outcome clicked_ok = Outcome::ok("https://studio.example/v/3");
  clicked_ok.clicked = true;
  uploads_.script("03_c.mp4", {clicked_ok});

  std::optional<worker::RecordsProblem> seen;
  std::optional<JobStatus> other_while_waiting;
  std::optional<worker::RecordsProblem> banner_after_other;
  auto both = [&]() -> boost::asio::awaitable<void> {
    const auto ex = co_await boost::asio::this_coro::executor;
    auto permits = std::make_shared<base::AsyncSemaphore>(ex, 1);  // one account at a time
    // The other account asks for its turn while the first holds the only permit, at its click.
    uploads_.after_click = [this, ex, permits](const PublishCall& call) -> boost::asio::awaitable<void> {
      clicks_.push_back(call.filename);
      if (call.filename == "01_a.mp4") {
        small_->fill();
        boost::asio::co_spawn(ex, account_loop(47, {}, permits), boost::asio::detached);
      }
      co_return;
    };
    co_await once_records_unwritable(account_loop(46, {}, permits), *health_, seen, [&] {
      // The first account reported; the other gets its turn meanwhile, or never.
      boost::asio::co_spawn(
          ex,
          [&]() -> boost::asio::awaitable<void> {
            boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
            for (int turn = 0; turn < 10000 && job_of(other).status != JobStatus::done; ++turn) {
              poll.expires_after(std::chrono::milliseconds(1));
              co_await poll.async_wait(boost::asio::use_awaitable);
            }
            other_while_waiting = job_of(other).status;
            banner_after_other = health_->state().records;
            small_->free_space();
          },
          boost::asio::detached);
    });
  };
  ASSERT_EQ(run(both()), nullptr);

  ASSERT_TRUE(seen);
  EXPECT_EQ(other_while_waiting, JobStatus::done) << "the other account was not kept waiting";
  ASSERT_TRUE(banner_after_other) << "the other batch's end does not clear the waiting batch's banner";
  EXPECT_EQ(banner_after_other->batch, name_);
  EXPECT_EQ(clicks_, (std::vector<std::string>{"01_a.mp4", "03_c.mp4", "02_b.mp4"})) << "each video clicked once";
  EXPECT_EQ(job_of(name_).status, JobStatus::done);
  EXPECT_EQ(job_of(name_).videos[0].posted_url, "https://studio.example/v/1");
  EXPECT_FALSE(health_->state().records);
}

TEST_F(AccountLoop, ARecordThatCannotBeWrittenAfterAPublishNeverLeadsToASecondPublish) {
  const auto entry = make_batch("Unwritable", 44, {{"01_a.mp4"}, {"02_b.mp4"}});
  const std::string name = entry.filename().string();
  const fs::path folder = folder_of(name);
  uploads_.during = [folder](const PublishCall& call) -> boost::asio::awaitable<void> {
    if (call.filename == "01_a.mp4") std::ofstream(folder / "job.json", std::ios::trunc) << "{ not json";
    co_return;
  };

  ASSERT_EQ(run(account_loop(44)), nullptr);

  EXPECT_EQ(uploads_.called_files(), (std::vector<std::string>{"01_a.mp4"}));
  EXPECT_TRUE(fs::exists(folder / "_done" / "01_a.mp4")) << "the published file is archived all the same";
  EXPECT_FALSE(fs::exists(folder / "01_a.mp4"));
  EXPECT_TRUE(logs_.contains("video 01_a.mp4 was published (https://studio.example/video/01_a.mp4) but recording it failed"));
  EXPECT_TRUE(logs_.contains("account 44 batch " + name + " crashed: "));
  EXPECT_TRUE(logs_.contains("finalize after crash also failed"));
}

}  // namespace
}  // namespace zentrel::testing
