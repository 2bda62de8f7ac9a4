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
#include "worker/post_record.h"
#include "worker_fixture.h"

namespace zentrel::testing {
namespace {

class PostingLedger : public WorkerTest {
 protected:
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
  int code = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    uploads_ = ScriptedUploads{};
    const auto entry = make_batch("AfterClick", ++code, {{"01_a.mp4"}, {"02_b.mp4"}});
    const std::string name = entry.filename().string();
    uploads_.script("01_a.mp4", {Outcome::after_click(c.kind, c.message)});

    ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

    EXPECT_EQ(uploads_.attempts_of("01_a.mp4"), 1) << "no second publish once Post was clicked";
    EXPECT_EQ(uploads_.attempts_of("02_b.mp4"), 1) << "the batch goes on";
    const auto job = job_of(name);
    EXPECT_EQ(job.status, JobStatus::failed);
    EXPECT_EQ(job.videos[0].status, VideoStatus::failed);
    EXPECT_EQ(job.videos[0].error, c.stored);
    const fs::path failed = folder_of(name) / "_failed";
    EXPECT_TRUE(fs::exists(failed / "01_a.mp4"));
    EXPECT_EQ(base::read_file(failed / "01_a.mp4.error.txt"), c.stored);

    auto l = ledger();
    const auto last = l.last_for_video(job.job_id, "01_a.mp4");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->event, bs::LEDGER_FAILED);
    EXPECT_EQ(last->error, c.stored);
    EXPECT_EQ(last->container_code, code);
    EXPECT_EQ(last->sha256.size(), 64u);
  }
}

TEST_F(PostingLedger, ASuccessfulPostIsRecordedWithTheContentHashAndTheAddress) {
  const auto entry = make_batch("Posted", 50, {{"01_a.mp4"}});
  const std::string name = entry.filename().string();
  const std::string hash = bs::sha256_file(folder_of(name) / "01_a.mp4");
  Outcome ok = Outcome::ok("https://studio.example/v/1");
  ok.clicked = true;
  uploads_.script("01_a.mp4", {ok});

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  auto l = ledger();
  const auto posted = l.last_posted(50, hash);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->url, "https://studio.example/v/1");
  EXPECT_EQ(posted->filename, "01_a.mp4");
  EXPECT_FALSE(l.last_posted(51, hash)) << "another account never matches";
  const std::string lines = base::read_file(bs::posting_ledger_path());
  EXPECT_NE(lines.find("\"event\":\"clicked\""), std::string::npos);
  EXPECT_LT(lines.find("\"event\":\"clicked\""), lines.find("\"event\":\"posted\""));
}

TEST_F(PostingLedger, ALaterRunNeverPublishesAVideoTheLedgerSawClicked) {
  // A run stopped between the click and the outcome, and one that saw the post but not its record.
  const auto entry = make_batch("Restart", 60, {{"01_a.mp4"}, {"02_b.mp4"}, {"03_c.mp4"}});
  const std::string name = entry.filename().string();
  const auto job = job_of(name);
  bs::LedgerEvent e;
  e.container_code = 60;
  e.batch_id = job.job_id;
  e.sha256 = std::string(64, 'a');
  e.event = bs::LEDGER_CLICKED;
  e.filename = "01_a.mp4";
  e.at = "2025-03-10T12:05:00";
  auto l = ledger();
  l.append(e);
  e.filename = "02_b.mp4";
  l.append(e);
  e.event = bs::LEDGER_POSTED;
  e.url = "https://studio.example/v/2";
  l.append(e);
  // A torn last line from a stop in the middle of a write is skipped.
  {
    std::ofstream out(bs::posting_ledger_path(), std::ios::app);
    out << "{\"event\":\"clic";
  }

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  EXPECT_EQ(uploads_.called_files(), std::vector<std::string>{"03_c.mp4"});
  const auto after = job_of(name);
  EXPECT_EQ(after.videos[0].status, VideoStatus::failed);
  EXPECT_EQ(after.videos[0].error, worker::failure_wording::post_interrupted("2025-03-10T12:05:00").text);
  EXPECT_EQ(after.videos[0].category, base::FailureCategory::post_interrupted);
  EXPECT_TRUE(fs::exists(folder_of(name) / "_failed" / "01_a.mp4"));
  EXPECT_EQ(after.videos[1].status, VideoStatus::done);
  EXPECT_EQ(after.videos[1].posted_url, "https://studio.example/v/2");
  EXPECT_TRUE(fs::exists(folder_of(name) / "_done" / "02_b.mp4"));
  EXPECT_EQ(after.videos[2].status, VideoStatus::done);
}

// The hook asks the ledger once more just before the click: a click recorded meanwhile (by another
// attempt) stops this one, and no second "clicked" is written.
TEST_F(PostingLedger, TheHookRefusesAVideoClickedMeanwhile) {
  const fs::path file = root_.write("01_a.mp4", "video");
  auto shared = std::make_shared<bs::PostingLedger>(bs::posting_ledger_path());
  auto first = worker::PostRecorder::start(shared, time_.seams(), 80, "Batch_20250310_120000", "01_a.mp4", file, std::nullopt);
  auto second = worker::PostRecorder::start(shared, time_.seams(), 80, "Batch_20250310_120000", "01_a.mp4", file, std::nullopt);
  EXPECT_EQ(run(first->hook()()), nullptr);
  const std::exception_ptr refused = run(second->hook()());
  ASSERT_NE(refused, nullptr);
  try {
    std::rethrow_exception(refused);
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("already clicked"), std::string::npos) << e.what();
  }
  const std::string lines = base::read_file(bs::posting_ledger_path());
  EXPECT_EQ(lines.find("\"event\":\"clicked\""), lines.rfind("\"event\":\"clicked\"")) << lines;
}

TEST_F(PostingLedger, HashingStopsWhenAbandoned) {
  const fs::path file = root_.write("big.mp4", std::string(3 << 20, 'v'));
  std::atomic<bool> abandon{false};
  EXPECT_EQ(bs::sha256_file(file, &abandon), bs::sha256_file(file));
  abandon = true;
  EXPECT_THROW(bs::sha256_file(file, &abandon), std::runtime_error);
}

TEST_F(PostingLedger, AVideoAlreadyInFailedKeepsItsStatusWhenTheBatchRunsAgain) {
  const auto entry = make_batch("Again", 70, {{"01_a.mp4", VideoStatus::failed}, {"02_b.mp4"}});
  const std::string name = entry.filename().string();
  bs::VideoUpdate upd;
  upd.error = "content restricted: flagged";
  bs::mark_video(entry, 0, upd, time_.clock);
  bs::archive_video_failure(entry, "01_a.mp4", "content restricted: flagged");

  ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);

  EXPECT_EQ(uploads_.called_files(), std::vector<std::string>{"02_b.mp4"});
  const auto after = job_of(name);
  EXPECT_EQ(after.videos[0].status, VideoStatus::failed);
  EXPECT_EQ(after.videos[0].error, "content restricted: flagged");
  EXPECT_EQ(after.status, JobStatus::failed);
}

}  // namespace
}  // namespace zentrel::testing
