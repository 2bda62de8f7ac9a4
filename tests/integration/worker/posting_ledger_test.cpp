// The click on Post and what the worker does around it: the ledger's records, no retry once the
// click happened, and a later run that meets a video the ledger knows about.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/atomic_file.h"
#include "batch_store/ledger.h"
#include "batch_store/queue.h"
#include "shell/locations.h"
#include "uploader/failure_texts.h"
#include "worker/batch_processor.h"
#include "worker/failure_texts.h"
#include "support/ledger_events.h"
#include "support/small_filesystem.h"
#include "worker/record_outage.h"
#include "worker_fixture.h"

namespace zentrel::testing {
namespace {

// Each test scripts what the publish calls return, runs one batch, then compares the traces left
// for a video: its entry in the job, the folder its file ended up in, and the ledger's events.
class PostingLedger : public WorkerTest {
 protected:
  // Opens the ledger afresh at its usual path on every call, so a test reads what was stored there
  // and not the state of an object it kept from before the run.
  bs::PostingLedger ledger() { return bs::PostingLedger(bs::posting_ledger_path()); }
};

TEST_F(PostingLedger, AFailureAfterTheClickEndsTheVideoAfterOnePublishCallWithItsOwnText) {
  struct Case {
    K kind;
    std::string message;
    std::string stored;
  };
  const std::string timeout = uploader::failure_wording::post_timeout(180).text;
  const Case cases[] = {
      {K::publish_error, timeout, "attempt 1: PublishError: " + timeout},
      {K::publish_error, "unknown dialog after post: 'Odd'", "attempt 1: PublishError: unknown dialog after post: 'Odd'"},
      {K::timeout, "Runtime.evaluate timed out after 30000ms", "attempt 1: TimeoutError: Runtime.evaluate timed out after 30000ms"},
      {K::target_closed, "Target page, context or browser has been closed",
       "attempt 1: TargetClosedError: Target page, context or browser has been closed"},
  };
  // Raised before use, so the four cases run under the codes 41 to 44. Each has its own account
  // and batch in the one ledger they share, and no case can find another's entry.
  int code = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The same two file names come back in every case and attempts are counted by file name, so
    // the calls of the previous case have to be dropped for "one attempt" to hold.
    uploads_ = ScriptedUploads{};
    const auto entry = make_batch("AfterClick", ++code, {{"01_a.mp4"}, {"02_b.mp4"}});
    const std::string name = entry.filename().string();
    uploads_.script("01_a.mp4", {Outcome::after_click(c.kind, c.message)});

    ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

    EXPECT_EQ(uploads_.attempts_of("01_a.mp4"), 1) << "no second publish once Post was clicked";
    EXPECT_EQ(uploads_.attempts_of("02_b.mp4"), 1) << "the batch goes on";
    const auto job = job_of(name);
    // One failed video is enough to fail the job, although the second video still got its publish
    // call.
    EXPECT_EQ(job.status, JobStatus::failed);
    EXPECT_EQ(job.videos[0].status, VideoStatus::failed);
    EXPECT_EQ(job.videos[0].error, c.stored);
    const fs::path failed = folder_of(name) / "_failed";
    EXPECT_TRUE(fs::exists(failed / "01_a.mp4"));
    EXPECT_EQ(base::read_file(failed / "01_a.mp4.error.txt"), c.stored);

    auto l = ledger();
    const auto last = l.last_for_video(job.job_id, "01_a.mp4");
    ASSERT_TRUE(last);
    // The failure is the newest entry, after the click. A click that stayed the last entry would
    // be taken by a later run as a post that was interrupted.
    EXPECT_EQ(last->event, bs::LEDGER_FAILED);
    EXPECT_EQ(last->error, c.stored);
    EXPECT_EQ(last->container_code, code);
    // A SHA-256 digest is 32 bytes, two hex digits each.
    EXPECT_EQ(last->sha256.size(), 64u);
  }
}

TEST_F(PostingLedger, ASuccessfulPostIsRecordedWithTheContentHashAndTheAddress) {
  const auto entry = make_batch("Posted", 50, {{"01_a.mp4"}});
  const std::string name = entry.filename().string();
  // Taken before the run, because a posted video leaves the batch folder for _done.
  const std::string hash = bs::sha256_file(folder_of(name) / "01_a.mp4");
  Outcome ok = Outcome::ok("https://studio.example/v/1");
  ok.clicked = true;
  uploads_.script("01_a.mp4", {ok});

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  auto l = ledger();
  // The lookup goes by account code and content hash, not by file name or batch; the same hash
  // under code 51 finds nothing.
  const auto posted = l.last_posted(50, hash);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->url, "https://studio.example/v/1");
  EXPECT_EQ(posted->filename, "01_a.mp4");
  EXPECT_FALSE(l.last_posted(51, hash)) << "another account never matches";
  EXPECT_EQ(ledger_events(job_of(name).job_id, "01_a.mp4"), (std::vector<std::string>{"clicked", "posted"}));
}

TEST_F(PostingLedger, ALaterRunNeverPublishesAVideoTheTextLedgerOfAnEarlierVersionSawClicked) {
  // A run of an earlier version stopped between the click and the outcome, and one that saw the
  // post; its text ledger ends in a line torn by the stop. The first start imports it.
  const auto entry = make_batch("Restart", 60, {{"01_a.mp4"}, {"02_b.mp4"}, {"03_c.mp4"}});
  const std::string name = entry.filename().string();
  // Read before the run because the ledger lines below need the job's id: an entry belongs to a
  // video by batch id and file name.
  const auto job = job_of(name);
  // The hash is 64 times 'a' and not that of the files, so the videos can't be matched by content
  // here. The extra text lands just before the closing brace and therefore has to bring its own
  // leading comma.
  auto line = [&](const char* event, const char* file, const char* extra) {
    return std::string("{\"event\":\"") + event + "\",\"container_code\":60,\"batch_id\":\"" + job.job_id +
           "\",\"filename\":\"" + file + "\",\"size\":9,\"sha256\":\"" + std::string(64, 'a') +
           "\",\"scheduled_at\":null,\"at\":\"2025-03-10T12:05:00\"" + extra + "}\n";
  };
  std::ofstream(shell::user_data_root() / bs::TEXT_LEDGER_NAME, std::ios::binary)
      << line("clicked", "01_a.mp4", "") << line("clicked", "02_b.mp4", "")
      << line("posted", "02_b.mp4", ",\"url\":\"https://studio.example/v/2\"") << "{\"event\":\"clic";
  Outcome clicked_ok = Outcome::ok("https://studio.example/v/3");
  clicked_ok.clicked = true;
  uploads_.script("03_c.mp4", {clicked_ok});

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  // Only the video without a ledger entry reaches a publish call; the other two are settled from
  // the ledger alone.
  EXPECT_EQ(uploads_.called_files(), std::vector<std::string>{"03_c.mp4"});
  const auto after = job_of(name);
  EXPECT_EQ(after.videos[0].status, VideoStatus::failed);
  // The time in the text is the "at" of the recorded click, not the time of this run.
  EXPECT_EQ(after.videos[0].error, worker::failure_wording::post_interrupted("2025-03-10T12:05:00").text);
  EXPECT_EQ(after.videos[0].category, base::FailureCategory::post_interrupted);
  EXPECT_TRUE(fs::exists(folder_of(name) / "_failed" / "01_a.mp4"));
  EXPECT_EQ(after.videos[1].status, VideoStatus::done);
  // No publish call was made for this video, so the address can only come from the imported
  // "posted" line.
  EXPECT_EQ(after.videos[1].posted_url, "https://studio.example/v/2");
  EXPECT_TRUE(fs::exists(folder_of(name) / "_done" / "02_b.mp4"));
  EXPECT_EQ(after.videos[2].status, VideoStatus::done);
  // The click after the torn line is recorded and found by the next start.
  EXPECT_EQ(ledger_events(job.job_id, "03_c.mp4"), (std::vector<std::string>{"clicked", "posted"}));
  EXPECT_EQ(ledger().last_for_video(job.job_id, "03_c.mp4")->url, "https://studio.example/v/3");
}

// The ledger's disk is full when the first video reaches its Post click: the click is not made,
// the video is not failed, and the batch goes back to the queue once its record can be written.
TEST_F(PostingLedger, AClickWhoseRecordCannotBeCommittedIsNeverMade) {
  std::string why_not;
  const auto small = SmallFileSystem::mount(root_.scratch() / "small", 512, why_not);
  if (!small) GTEST_SKIP() << why_not;

  const auto entry = make_batch("DiskFull", 80, {{"01_a.mp4"}, {"02_b.mp4"}});
  const std::string name = entry.filename().string();
  auto context = batch_context();
  // Only the ledger lives on the small file system. The batch and its job stay outside it, so
  // filling the disk blocks the record of the click and nothing else.
  context.ledger = std::make_shared<bs::PostingLedger>(small->path() / "zentrel.db");
  small->fill();
  Outcome clicked_ok = Outcome::ok("https://studio.example/v/1");
  clicked_ok.clicked = true;
  // More successes are scripted than should be used: a wrong retry, or a wrong step to the next
  // video, would go through and show in the clicks and the called files.
  uploads_.script("01_a.mp4", {clicked_ok, clicked_ok, clicked_ok});
  uploads_.script("02_b.mp4", {clicked_ok, clicked_ok, clicked_ok});
  int clicks = 0;
  uploads_.after_click = [&clicks](const PublishCall&) -> boost::asio::awaitable<void> {
    ++clicks;
    co_return;
  };

  std::optional<worker::RecordsUnwritable> unwritable;
  const std::exception_ptr failure = run(worker::process_batch(entry, context));
  try {
    std::rethrow_exception(failure);
  } catch (worker::RecordsUnwritable& e) {
    // Moved out of the handler because the owed write is run further down. Any other exception
    // leaves the optional empty, and the assertion below reports it.
    unwritable.emplace(std::move(e));
  } catch (...) {
  }
  ASSERT_TRUE(unwritable) << "batch processing hands its owed writes to the account";
  EXPECT_TRUE(unwritable->disk_full()) << unwritable->what();
  EXPECT_NE(std::string(unwritable->what()).find("in the posting ledger"), std::string::npos) << unwritable->what();
  EXPECT_EQ(clicks, 0) << "no Post click without its record on disk";
  EXPECT_EQ(uploads_.called_files(), std::vector<std::string>{"01_a.mp4"}) << "not tried again, nor the next video";

  ASSERT_EQ(unwritable->owed().size(), 1u);
  // The small disk is still full at this point; the write succeeds because the job lies outside
  // it.
  unwritable->owed().front().write();  // the batch's return to the queue
  const auto job = job_of(name);
  EXPECT_EQ(job.status, JobStatus::pending);
  for (const auto& v : job.videos) {
    SCOPED_TRACE(v.filename);
    EXPECT_EQ(v.status, VideoStatus::pending);
    EXPECT_FALSE(v.error);
    EXPECT_TRUE(fs::exists(folder_of(name) / v.filename)) << "the video waits where it was";
  }
  small->free_space();
  EXPECT_FALSE(context.ledger->last_for_video(job.job_id, "01_a.mp4")) << "nothing half-written";
}

TEST_F(PostingLedger, AClickRecordedWhileTheAttemptRanStopsItsOwnClick) {
  // Another run records a click of the same video after this attempt began (so the check at its
  // start found nothing): the ledger is asked again at the click, and the click is not made.
  const auto entry = make_batch("Raced", 90, {{"01_a.mp4"}});
  const std::string name = entry.filename().string();
  const std::string batch_id = job_of(name).job_id;
  Outcome clicked_ok = Outcome::ok("https://studio.example/v/1");
  clicked_ok.clicked = true;
  uploads_.script("01_a.mp4", {clicked_ok, clicked_ok, clicked_ok});
  uploads_.during = [this, batch_id](const PublishCall&) -> boost::asio::awaitable<void> {
    // Plays the other run through a second ledger object on the same path. The lookup keeps the
    // click from being added twice should the hook run again for another attempt.
    if (!ledger().last_for_video(batch_id, "01_a.mp4"))
      ledger().append(ledger_event(bs::LEDGER_CLICKED, 90, batch_id, "01_a.mp4", "", "2026-01-01T00:00:00"));
    co_return;
  };
  int clicks = 0;
  uploads_.after_click = [&clicks](const PublishCall&) -> boost::asio::awaitable<void> {
    ++clicks;
    co_return;
  };

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  EXPECT_EQ(clicks, 0) << "a video the ledger saw clicked is never clicked again";
  EXPECT_EQ(uploads_.attempts_of("01_a.mp4"), 1) << "and not tried again";
  // Neither a click nor a failure of this attempt is added, so the other run's entry stays the
  // last word on the video.
  EXPECT_EQ(ledger_events(batch_id, "01_a.mp4"), std::vector<std::string>{"clicked"}) << "only the other run's click";
  const auto job = job_of(name);
  EXPECT_EQ(job.videos[0].status, VideoStatus::failed);
  EXPECT_EQ(job.videos[0].error, worker::failure_wording::post_interrupted("2026-01-01T00:00:00").text);
}

TEST_F(PostingLedger, HashingStopsWhenAbandoned) {
  const fs::path file = root_.write("big.mp4", std::string(3 << 20, 'v'));
  std::atomic<bool> abandon{false};
  // A flag that stays false must not change the digest.
  EXPECT_EQ(bs::sha256_file(file, &abandon), bs::sha256_file(file));
  // Already set when the call begins: the result is an exception, never the hash of a part of the
  // file.
  abandon = true;
  EXPECT_THROW(bs::sha256_file(file, &abandon), std::runtime_error);
}

TEST_F(PostingLedger, AVideoAlreadyInFailedKeepsItsStatusWhenTheBatchRunsAgain) {
  const auto entry = make_batch("Again", 70, {{"01_a.mp4", VideoStatus::failed}, {"02_b.mp4"}});
  const std::string name = entry.filename().string();
  bs::VideoUpdate upd;
  upd.error = "content restricted: flagged";
  // The video is addressed by its index here and by its file name in the next call; both must mean
  // 01_a.mp4 for the job and the _failed folder to agree.
  bs::mark_video(entry, 0, upd, time_.clock);
  bs::archive_video_failure(entry, "01_a.mp4", "content restricted: flagged");

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  EXPECT_EQ(uploads_.called_files(), std::vector<std::string>{"02_b.mp4"});
  const auto after = job_of(name);
  EXPECT_EQ(after.videos[0].status, VideoStatus::failed);
  EXPECT_EQ(after.videos[0].error, "content restricted: flagged");
  // The failure from before this run still counts towards the job's status.
  EXPECT_EQ(after.status, JobStatus::failed);
}

}  // namespace
}  // namespace zentrel::testing
