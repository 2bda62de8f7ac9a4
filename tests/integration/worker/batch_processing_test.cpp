// Batch processing against real batch folders, the HubStudio stand-in (real Chromium), scripted
// uploaders and the fake clock, sleeper and random source.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/interruption.h"
#include "batch_store/queue.h"
#include "shell/config.h"
#include "support/temp_dir.h"
#include "uploader/failures.h"
#include "worker/batch_processor.h"
#include "worker/dispatcher.h"
#include "worker/batch_cancel.h"
#include "worker_fixture.h"

namespace zentrel::testing {
namespace {

// Runs real batch folders through worker::process_batch and checks what is left behind: the stored
// job, the moved files, the pauses taken and the log lines. A typical test builds a folder with
// make_batch, queues failures and random values, runs the batch to its end and reads the job back
// by the entry's file name. Scripted outcomes are used up one per attempt, and an attempt with
// none left succeeds. Settings are changed through configure before the batch is made. A null
// result from run means that process_batch ended without throwing, even when videos failed.
std::vector<VideoSpec> five_videos() {
  return {{"01_a.mp4"}, {"02_b.mp4"}, {"03_c.mp4"}, {"04_d.mp4"}, {"05_e.mp4"}};
}

// Adds nothing to WorkerTest but the group name. GoogleTest builds a new fixture object for each
// test, so scripts, recorded calls and queued random values held in members do not carry over.
class BatchProcessing : public WorkerTest {};

// The two done videos have no file on disk (the false in their specs), so looking for their files
// before their status would turn them into failures. Of four videos only two are attempted, which
// leaves one gap between attempts and so one pause.
TEST_F(BatchProcessing, ReprocessedBatchSkipsDoneVideosAndAttemptsTheFailedOneAgain) {
  const auto entry = make_batch("Again", 11,
                                {{"01_a.mp4", VideoStatus::done, false},
                                 {"02_b.mp4", VideoStatus::done, false},
                                 {"03_c.mp4", VideoStatus::failed},
                                 {"04_d.mp4"}});
  const std::string name = entry.filename().string();
  // One value is enough for the single expected pause; it lies inside the 20 to 40 range checked
  // below.
  time_.random.push(25);

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  EXPECT_EQ(uploads_.called_files(), (std::vector<std::string>{"03_c.mp4", "04_d.mp4"}));
  const auto job = job_of(name);
  EXPECT_EQ(job.status, JobStatus::done);
  for (const auto& v : job.videos) EXPECT_EQ(v.status, VideoStatus::done) << v.filename;
  EXPECT_EQ(job.videos[2].posted_url, "https://studio.example/video/03_c.mp4");
  // The failed video's later success must also clear its error, or a done video would still show
  // one.
  EXPECT_EQ(job.videos[2].error, std::nullopt);
  EXPECT_TRUE(fs::exists(folder_of(name) / "_done" / "03_c.mp4"));
  // The folder name is the video's zero-based position in two digits, then its file name: 03_c.mp4
  // is videos[2], hence 02_03_c.mp4.
  EXPECT_TRUE(fs::is_directory(folder_of(name) / "_shots" / "02_03_c.mp4"));
  // The pause follows only a video that was attempted (not the last), drawn from the range.
  EXPECT_EQ(pauses(), (std::vector<int64_t>{25}));
  for (const auto& d : time_.random.draws()) {
    EXPECT_EQ(d.lo, 20);
    EXPECT_EQ(d.hi, 40);
  }
  // The batch left the incoming folder for the done folder, still a link to its folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  EXPECT_TRUE(fs::is_symlink(done() / name));
  EXPECT_TRUE(logs_.contains("batch " + name + " finalized -> " + name + " (done)"));
  EXPECT_TRUE(logs_.contains("HubStudio env 11 stopped"));
}

// The request arrives during the first attempt at video two, and that attempt then fails. The
// retry must still run, because a cancel takes effect between videos and not between the attempts
// of one that has started. That gives three publish calls: one for 01_a.mp4 and two for 02_b.mp4.
TEST_F(BatchProcessing, CancelWhileVideoTwoRunsLetsItFinishAndCancelsTheRest) {
  const auto entry = make_batch("Cancel", 12, five_videos());
  const std::string name = entry.filename().string();
  uploads_.script("02_b.mp4", {Outcome::fail(K::publish_error, "first try fails")});
  // The hook runs inside the publish call, which places the cancel at an exact point without
  // timing. It captures a copy of the entry path and a pointer to the fixture's clock, which
  // outlives the run.
  uploads_.during = [entry, clock = &time_.clock](const PublishCall& call) -> boost::asio::awaitable<void> {
    if (call.filename == "02_b.mp4" && call.attempt == 1) EXPECT_TRUE(bs::request_cancel(entry, *clock));
    co_return;
  };

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  EXPECT_EQ(uploads_.called_files(), (std::vector<std::string>{"01_a.mp4", "02_b.mp4", "02_b.mp4"}));
  const auto job = job_of(name);
  EXPECT_EQ(job.status, JobStatus::cancelled);
  EXPECT_EQ(job.videos[1].status, VideoStatus::done);
  EXPECT_EQ(job.videos[1].attempts, 2);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(job.videos[i].status, VideoStatus::cancelled);
    EXPECT_EQ(job.videos[i].error, "cancelled by operator");
    EXPECT_TRUE(fs::exists(folder_of(name) / job.videos[i].filename)) << "a cancelled video's file stays";
  }
  // The pause after the first video and one cool-down; none once the cancel was seen.
  EXPECT_EQ(pauses().size(), 2u);
}

// The first upload waits on a real one-hour timer, not on the fake sleeper, so the run can only
// finish quickly if the deadline cancels that wait.
TEST_F(BatchProcessing, AnAttemptThatNeverEndsFailsAtItsDeadlineAndTheNextVideoPublishes) {
  WorkerConfig cfg;
  // With a single attempt the timeout is final; more attempts would freeze again, as the hook
  // checks only the file name.
  cfg.max_attempts = 1;
  cfg.attempt_deadline = 1;
  configure(cfg);
  const auto entry = make_batch("Frozen", 14, {{"01_a.mp4"}, {"02_b.mp4"}});
  const std::string name = entry.filename().string();
  uploads_.during = [](const PublishCall& call) -> boost::asio::awaitable<void> {
    if (call.filename != "01_a.mp4") co_return;
    boost::asio::steady_timer frozen(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await frozen.async_wait(boost::asio::use_awaitable);
  };

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  const auto job = job_of(name);
  // One failed video is enough to make the whole job failed, although the second one was
  // published.
  EXPECT_EQ(job.status, JobStatus::failed);
  EXPECT_EQ(job.videos[0].status, VideoStatus::failed);
  EXPECT_EQ(job.videos[0].error, "attempt 1: TimeoutError: publish attempt exceeded its deadline of 1s");
  EXPECT_EQ(job.videos[1].status, VideoStatus::done);
  EXPECT_EQ(uploads_.in_flight(), 0) << "the frozen attempt was ended, not left behind";
}

// Drives the pause directly, without process_batch: a coroutine sleeps for 3600 s under the
// batch's interruption while a timer on the same loop requests a cancel after 300 ms.
TEST_F(BatchProcessing, ACancelEndsTheInterVideoPauseWithinSeconds) {
  // A sleeper that really waits: the pause would last an hour.
  struct RealSleeper : base::Sleeper {
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds d) override {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
      co_await t.async_wait(boost::asio::use_awaitable);
    }
  } real;
  // Only the sleeper is real; clock and random source stay the fixture's fakes. The struct holds
  // pointers, so all three must outlive io.run().
  const base::Seams seams{&time_.clock, &real, &time_.random};
  const auto entry = make_batch("Pause", 15, {{"01_a.mp4"}, {"02_b.mp4"}});
  const std::string name = entry.filename().string();
  const auto started = std::chrono::steady_clock::now();
  bool cancelled = false;
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        const base::Interruption batch = worker::batch_interruption(base::Interruption(), entry, &time_.clock);
        const auto ended = co_await base::sleep_or_interrupted(3600, batch, seams);
        cancelled = ended == base::Interrupt::cancel;
      },
      boost::asio::detached);
  boost::asio::steady_timer later(io, std::chrono::milliseconds(300));
  // The request is given only the entry and a clock, no handle to the sleeping coroutine. The
  // sleeper therefore has to learn of the cancel through the batch itself.
  later.async_wait([&](boost::system::error_code) { EXPECT_TRUE(bs::request_cancel(entry, time_.clock)); });
  io.run();

  EXPECT_TRUE(cancelled);
  // Measured on the real clock: the cancel comes at about 0.3 s, which leaves well over four
  // seconds for the pause to notice it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Both failure kinds are final at the first attempt but do not stop the batch. The stored error is
// a prefix for the kind plus the scripted message, and the same text goes into the .error.txt file
// beside the archived video.
TEST_F(BatchProcessing, NonRetriedFailuresArchiveTheFileWithItsErrorText) {
  struct Case {
    K kind;
    const char* text;
    const char* log;
    base::FailureCategory category;
  };
  const Case cases[] = {
      {K::content_restricted, "content restricted: flagged as duplicate", "content restricted — skipping retries",
       base::FailureCategory::content_restricted},
      {K::product_not_found, "product not found: flagged as duplicate", "product not in Shop — skipping retries",
       base::FailureCategory::product_not_found},
  };
  int code = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The increment gives each case its own account code, 21 and then 22.
    const auto entry = make_batch("NoRetry", ++code, {{"01_a.mp4"}, {"02_b.mp4"}});
    const std::string name = entry.filename().string();
    uploads_.script("01_a.mp4", {Outcome::fail(c.kind, "flagged as duplicate")});
    const size_t calls_before = uploads_.calls().size();

    ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

    // Two calls are one for each video. A retry of 01_a.mp4 would make three, and a batch that
    // stopped at the failure would make one.
    ASSERT_EQ(uploads_.calls().size() - calls_before, 2u) << "no second attempt, and the batch goes on";
    const auto job = job_of(name);
    EXPECT_EQ(job.status, JobStatus::failed);
    EXPECT_EQ(job.videos[0].status, VideoStatus::failed);
    EXPECT_EQ(job.videos[0].error, c.text);
    EXPECT_EQ(job.videos[0].category, c.category);
    EXPECT_EQ(job.videos[0].attempts, 1);
    EXPECT_EQ(job.videos[1].status, VideoStatus::done);
    const fs::path failed = folder_of(name) / "_failed";
    EXPECT_TRUE(fs::exists(failed / "01_a.mp4"));
    EXPECT_FALSE(fs::exists(folder_of(name) / "01_a.mp4"));
    EXPECT_EQ(read_file(failed / "01_a.mp4.error.txt"), c.text);
    EXPECT_TRUE(logs_.contains("video 01_a.mp4 " + std::string(c.log)));
    // Reset the scripted attempt counters for the next case by using fresh names next time.
    uploads_ = ScriptedUploads{};
  }
}

// All three attempts fail, each with a different text, so the stored error shows which one was
// kept. Three attempts have two gaps, filled by the pushed 45 and 58 in that order.
TEST_F(BatchProcessing, OrdinaryFailuresAreRetriedWithCooldownsAndTheLastTextIsStored) {
  const auto entry = make_batch("Retry", 30, {{"01_a.mp4"}});
  const std::string name = entry.filename().string();
  uploads_.script("01_a.mp4", {Outcome::fail(K::publish_error, "caption editor missing"),
                               Outcome::fail(K::publish_error, "could not find post button"),
                               Outcome::fail(K::timeout, "locator.click: Timeout 30000ms exceeded")});
  time_.random.push(45);
  time_.random.push(58);

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  EXPECT_EQ(uploads_.attempts_of("01_a.mp4"), 3);
  const auto job = job_of(name);
  EXPECT_EQ(job.videos[0].status, VideoStatus::failed);
  EXPECT_EQ(job.videos[0].attempts, 3);
  // The stored text names the attempt and the error type before the message, whereas the log line
  // for attempt 2 carries the message alone.
  EXPECT_EQ(job.videos[0].error, "attempt 3: TimeoutError: locator.click: Timeout 30000ms exceeded");
  EXPECT_EQ(job.videos[0].category, base::FailureCategory::other);
  EXPECT_EQ(read_file(folder_of(name) / "_failed" / "01_a.mp4.error.txt"), *job.videos[0].error);
  EXPECT_EQ(pauses(), (std::vector<int64_t>{45, 58})) << "two cool-downs, none after the last attempt";
  const auto draws = time_.random.draws();
  ASSERT_EQ(draws.size(), 2u);
  for (const auto& d : draws) EXPECT_TRUE(d.lo == 30 && d.hi == 60);
  EXPECT_TRUE(logs_.contains("video 01_a.mp4 attempt 2 failed: could not find post button"));
  EXPECT_TRUE(logs_.contains("cooldown 45s before retry"));
  EXPECT_TRUE(logs_.contains("video 01_a.mp4 attempt 3/3"));
}

TEST_F(BatchProcessing, RateLimitTextInUpperCaseGetsTheLongPause) {
  WorkerConfig cfg;
  // Set far below the expected pause on purpose: a draw from 120 to 180 can then not have come
  // from the ordinary cool-down range.
  cfg.cooldown = {1, 2};
  configure(cfg);
  const auto entry = make_batch("Rate", 31, {{"01_a.mp4"}});
  uploads_.script("01_a.mp4",
                  {Outcome::fail(K::plain_error, "page.goto: NET::ERR_HTTP_RESPONSE_CODE_FAILURE at upload")});
  time_.random.push(150);

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  EXPECT_EQ(uploads_.attempts_of("01_a.mp4"), 2);
  const auto draws = time_.random.draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].lo, 120);
  EXPECT_EQ(draws[0].hi, 180);
  EXPECT_EQ(pauses(), (std::vector<int64_t>{150}));
  EXPECT_TRUE(logs_.contains("TK rate-limit detected; cooldown 150s before retry"));
  EXPECT_EQ(job_of(entry.filename().string()).videos[0].status, VideoStatus::done);
}

// With zero attempts the retry loop has no error to report, so "unknown" is stored instead. The
// failed videos are still archived with an error file, and the video that was already done keeps
// its status.
TEST_F(BatchProcessing, NoAttemptsAllowedFailsEveryVideoAsUnknownWithoutPublishing) {
  WorkerConfig cfg;
  cfg.max_attempts = 0;
  configure(cfg);
  const auto entry = make_batch("Zero", 32, {{"01_a.mp4", VideoStatus::done, false}, {"02_b.mp4"}, {"03_c.mp4"}});
  const std::string name = entry.filename().string();

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  EXPECT_TRUE(uploads_.calls().empty());
  const auto job = job_of(name);
  EXPECT_EQ(job.status, JobStatus::failed);
  EXPECT_EQ(job.videos[0].status, VideoStatus::done);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(job.videos[i].status, VideoStatus::failed);
    EXPECT_EQ(job.videos[i].error, "unknown");
    EXPECT_TRUE(fs::exists(folder_of(name) / "_failed" / job.videos[i].filename));
    EXPECT_EQ(read_file(folder_of(name) / "_failed" / (job.videos[i].filename + ".error.txt")), "unknown");
  }
}

// Each video takes a different path: no file on disk, a time that cannot be parsed, and a valid
// time. Only the third reaches the uploader, hence a single call.
TEST_F(BatchProcessing, MissingFileAndUnreadableScheduleTimeFailOnlyTheirVideo) {
  WorkerConfig cfg;
  cfg.max_attempts = 1;
  configure(cfg);
  const auto entry = make_batch("Odd", 33,
                                {{"01_a.mp4", VideoStatus::pending, false},
                                 {"02_b.mp4", VideoStatus::pending, true, "next tuesday"},
                                 {"03_c.mp4", VideoStatus::pending, true, "2025-03-11T09:35"}});
  const std::string name = entry.filename().string();

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  const auto job = job_of(name);
  EXPECT_EQ(job.videos[0].error, "file missing");
  EXPECT_FALSE(fs::exists(folder_of(name) / "_failed" / "01_a.mp4.error.txt")) << "nothing archived";
  ASSERT_TRUE(job.videos[1].error.has_value());
  // rfind with position 0 tests for a prefix. The prefix shows that the time is parsed within the
  // attempt, so a bad one counts as a failed attempt; the rest of the wording is left open.
  EXPECT_EQ(job.videos[1].error->rfind("attempt 1: ", 0), 0u) << *job.videos[1].error;
  EXPECT_NE(job.videos[1].error->find("next tuesday"), std::string::npos);
  EXPECT_EQ(job.videos[2].status, VideoStatus::done);
  ASSERT_EQ(uploads_.calls().size(), 1u);
  EXPECT_EQ(uploads_.calls()[0].schedule_at, base::parse_local_datetime("2025-03-11T09:35"));
  EXPECT_EQ(job.status, JobStatus::failed);
}

// Batch a switches music and the content check off, batch b only renames the song. Running a first
// means that any change it leaked into the shared configuration would show in b's settings.
TEST_F(BatchProcessing, TheBatchMusicAndContentCheckReachOnlyTheUploadersCopy) {
  WorkerConfig cfg;
  cfg.music_enabled = true;
  cfg.music_name = "Config Song";
  configure(cfg);
  BatchOptions skip;
  skip.skip_music = true;
  skip.content_check = false;
  const auto a = make_batch("Skip", 34, {{"01_a.mp4"}}, skip);
  BatchOptions named;
  named.music_name = "Batch Song";
  const auto b = make_batch("Named", 35, {{"01_b.mp4"}}, named);

  ASSERT_EQ(run(worker::process_batch(a, batch_context())), nullptr);
  ASSERT_EQ(run(worker::process_batch(b, batch_context())), nullptr);

  ASSERT_EQ(uploads_.calls().size(), 2u);
  const auto& sa = uploads_.calls()[0].settings;
  EXPECT_FALSE(sa.music.enabled);
  // Skipping music clears only the enabled flag; the configured name stays in the copy.
  EXPECT_EQ(sa.music.name, "Config Song");
  EXPECT_FALSE(sa.content_check);
  const auto& sb = uploads_.calls()[1].settings;
  EXPECT_TRUE(sb.music.enabled);
  EXPECT_EQ(sb.music.name, "Batch Song");
  EXPECT_TRUE(sb.content_check);
  const auto& shared = shell::load_config()["tiktok"];
  EXPECT_EQ(shared["music"]["enabled"], true);
  EXPECT_EQ(shared["music"]["name"], "Config Song");
  EXPECT_EQ(shared["content_check"], true) << "batch a's false stayed in its uploader's copy";
  EXPECT_EQ(uploads_.calls()[0].product_id, std::nullopt);
  EXPECT_EQ(uploads_.calls()[0].caption, "caption of 01_a.mp4");
  // Only the start is compared, as the port is not fixed by the test.
  EXPECT_EQ(uploads_.calls()[0].cdp_url.rfind("http://127.0.0.1:", 0), 0u);
}

TEST_F(BatchProcessing, ConcurrentVideosStartAtLeastThreeSecondsApart) {
  WorkerConfig cfg;
  cfg.videos_concurrent = 2;
  configure(cfg);
  const auto entry = make_batch("Conc", 36, {{"01_a.mp4"}, {"02_b.mp4"}});

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  ASSERT_EQ(uploads_.calls().size(), 2u);
  const auto gap = uploads_.calls()[1].started - uploads_.calls()[0].started;
  EXPECT_GE(gap, std::chrono::seconds(3));
  // Two videos leave two 3 s entries. An inter-video pause would add a further one.
  EXPECT_EQ(pauses(), (std::vector<int64_t>{3, 3})) << "only the stagger pauses, no inter-video pause";
  EXPECT_EQ(job_of(entry.filename().string()).status, JobStatus::done);
}

// A captcha failure, unlike the final failures above, ends the batch and comes out of
// process_batch as an exception. With two slots, 01_a.mp4 and 02_b.mp4 have started by then, while
// the other two stay pending, neither failed nor cancelled.
TEST_F(BatchProcessing, ConcurrentModeSkipsWaitingVideosAfterAFatalFailure) {
  WorkerConfig cfg;
  cfg.videos_concurrent = 2;
  configure(cfg);
  const auto entry = make_batch("ConcFatal", 37, {{"01_a.mp4"}, {"02_b.mp4"}, {"03_c.mp4"}, {"04_d.mp4"}});
  uploads_.script("01_a.mp4", {Outcome::fail(K::captcha, "slider")});

  auto failure = run(worker::process_batch(entry, batch_context()));
  // Must stop the test on null, because rethrowing a null exception_ptr is undefined behaviour.
  ASSERT_NE(failure, nullptr);
  EXPECT_THROW(std::rethrow_exception(failure), uploader::CaptchaOrRisk);

  const auto job = job_of(entry.filename().string());
  EXPECT_EQ(job.status, JobStatus::failed);
  EXPECT_EQ(job.videos[0].error, "captcha/risk: slider");
  EXPECT_EQ(job.videos[1].status, VideoStatus::done) << "a video already started runs to its end";
  EXPECT_EQ(job.videos[2].status, VideoStatus::pending);
  EXPECT_EQ(job.videos[3].status, VideoStatus::pending);
}

}  // namespace
}  // namespace zentrel::testing
