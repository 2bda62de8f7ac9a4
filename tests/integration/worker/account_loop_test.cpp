// The account loop's handling of what batch processing passes on: fatal upload failures, vanished
// batch folders, a browser that does not start, and a record that cannot be written after a publish.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "batch_store/queue.h"
#include "sim/hubstudio_sim.h"
#include "worker/health.h"
#include "worker_fixture.h"

namespace zentrel::testing {
namespace {

class AccountLoop : public WorkerTest {
 protected:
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
