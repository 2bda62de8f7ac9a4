// A stop of the program in the middle of a batch: what each video's record says afterwards, and
// that the browser is given back and the batch waits for the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "batch_store/ledger.h"
#include "batch_store/queue.h"
#include "worker/batch_processor.h"
#include "worker/failure_texts.h"
#include "base/interruption.h"
#include "worker_fixture.h"

namespace zentrel::testing {
namespace {

namespace asio = boost::asio;

// Raises the stop request from inside an attempt, which then waits far longer than any test, so
// only the stop can end it.
asio::awaitable<void> request_stop(base::Interruption program) {
  program.request_stop();
  asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await forever.async_wait(asio::use_awaitable);
}

class Quit : public WorkerTest {
 protected:
  std::optional<bs::LedgerEvent> ledger_of(const std::string& batch_name, const std::string& file) {
    bs::PostingLedger ledger(bs::posting_ledger_path());
    return ledger.last_for_video(job_of(batch_name).job_id, file);
  }
};

TEST_F(Quit, AStopDuringABatchLeavesEveryRecordConsistentAndGivesTheBrowserBack) {
  // The outcome arriving within the grace after a click needs real time; the program test covers it.
  enum class When { before_click, after_click_no_outcome };
  struct Case {
    When when;
    const char* name;
  };
  const Case cases[] = {{When::before_click, "before the click"},
                        {When::after_click_no_outcome, "after the click, no outcome"}};
  int code = 80;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uploads_ = ScriptedUploads{};
    const auto entry = make_batch("Stop", ++code, {{"01_a.mp4"}, {"02_b.mp4"}});
    const std::string name = entry.filename().string();
    const base::Interruption program;
    Outcome ok = Outcome::ok("https://studio.example/v/" + std::to_string(code));
    ok.clicked = c.when != When::before_click;
    uploads_.script("01_a.mp4", {ok});
    auto hook = [program](const PublishCall&) { return request_stop(program); };
    if (c.when == When::before_click) uploads_.during = hook;
    else uploads_.after_click = hook;

    ASSERT_EQ(run(worker::process_batch(entry, batch_context(), program)), nullptr);

    EXPECT_EQ(uploads_.called_files(), std::vector<std::string>{"01_a.mp4"}) << "nothing starts after the stop";
    EXPECT_EQ(hub_running_browsers(), 0u) << "the browser is stopped";
    EXPECT_TRUE(fs::exists(incoming() / name)) << "the unfinished batch stays in the queue";
    const auto job = job_of(name);
    EXPECT_EQ(job.status, JobStatus::pending);
    EXPECT_EQ(job.videos[1].status, VideoStatus::pending);
    EXPECT_TRUE(fs::exists(folder_of(name) / "02_b.mp4"));
    const auto ledger = ledger_of(name, "01_a.mp4");
    switch (c.when) {
      case When::before_click:
        EXPECT_EQ(job.videos[0].status, VideoStatus::pending);
        EXPECT_FALSE(job.videos[0].error);
        EXPECT_TRUE(fs::exists(folder_of(name) / "01_a.mp4"));
        EXPECT_FALSE(ledger) << "no click, no ledger event";
        break;
      case When::after_click_no_outcome:
        ASSERT_TRUE(ledger);
        EXPECT_EQ(ledger->event, bs::LEDGER_CLICKED) << "the outcome is unknown, and the ledger says no more";
        EXPECT_EQ(job.videos[0].status, VideoStatus::failed);
        EXPECT_EQ(job.videos[0].error, worker::failure_wording::post_interrupted(ledger->at).text);
        EXPECT_EQ(job.videos[0].category, base::FailureCategory::post_interrupted);
        EXPECT_TRUE(fs::exists(folder_of(name) / "_failed" / "01_a.mp4"));
        EXPECT_TRUE(fs::exists(folder_of(name) / "_failed" / "01_a.mp4.error.txt"));
        break;
    }

    // The next start takes the batch up again and publishes only what was not clicked.
    uploads_ = ScriptedUploads{};
    ASSERT_EQ(run(worker::process_batch(entry, batch_context())), nullptr);
    const std::vector<std::string> expected =
        c.when == When::before_click ? std::vector<std::string>{"01_a.mp4", "02_b.mp4"}
                                     : std::vector<std::string>{"02_b.mp4"};
    EXPECT_EQ(uploads_.called_files(), expected);
    const auto after = job_of(name);
    EXPECT_EQ(after.status, c.when == When::after_click_no_outcome ? JobStatus::failed : JobStatus::done);
    EXPECT_EQ(after.videos[1].status, VideoStatus::done);
  }
}

}  // namespace
}  // namespace zentrel::testing
