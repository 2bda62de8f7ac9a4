// Sending failed videos again, stopped at every instant: the process is ended between two steps
// (a child process that exits from the step hook, as a kill would end it), then the next start's
// sweep finishes or undoes what it left. Every video ends in exactly one place, listed.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "batch_store/create.h"
#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "batch_store/resend.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/store.h"
#include "support/test_root.h"

namespace zentrel::batch_store {
namespace {
namespace fs = std::filesystem;

class ResendCut : public ::testing::Test {
 protected:
  testing::TestRoot root;
  testing::FakeTime fake;
  testing::LogCapture logs;
  StoreFolders folders = testing::configured_folders();
  Store store{folders, fake.seams()};
  const std::string old_id = "clips_acc_20250301_080000";

  // A failed batch in the done area with two failed videos waiting in _failed.
  fs::path failed_batch() {
    const fs::path dir = folders.done_dir() / old_id;
    Job job;
    job.job_id = old_id;
    job.account_name = "acc";
    job.container_code = 7;
    job.created_at = "2025-03-01T08:00:00";
    job.status = JobStatus::failed;
    for (const char* name : {"1729384756_01_blue.mp4", "02_clip.mp4"}) {
      VideoItem v;
      v.filename = name;
      v.caption = "c";
      v.status = VideoStatus::failed;
      job.videos.push_back(v);
      root.write(fs::relative(dir / "_failed" / name, root.scratch()), name);
    }
    write_job(job, dir);
    return dir;
  }

  std::vector<fs::path> incoming_entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folders.incoming_dir())) out.push_back(e.path());
    return out;
  }

  // Runs the resend in a child process that ends (without any clean-up) right after `step`'s n-th time.
  void resend_stopped_after(const fs::path& dir, const std::string& step, int nth) {
    const Job job = read_job(dir, fake.clock);
    const auto videos = unpublished_videos(dir, job);
    ResendOptions options;
    options.publish_mode = "now";
    int seen = 0;
    options.after_step = [&](const char* done) {
      if (done == step && ++seen == nth) ::_exit(0);
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        resend_failed(store, dir, job, videos, options);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(3);  // the step never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "stopped after " << step;
  }
};

TEST_F(ResendCut, EveryStopIsFinishedOrUndoneByTheNextSweep) {
  struct Cut {
    const char* step;
    int nth;
    bool finished;  // the record was written: the sweep completes the resend
  };
  for (const Cut cut : {Cut{"folder", 1, false}, Cut{"journal", 1, false}, Cut{"record", 1, true},
                        Cut{"note", 1, true}, Cut{"move", 1, true}, Cut{"move", 2, true}}) {
    SCOPED_TRACE(std::string(cut.step) + " #" + std::to_string(cut.nth));
    fs::remove_all(folders.done_dir());
    fs::remove_all(folders.incoming_dir());
    fs::create_directories(folders.incoming_dir());
    const fs::path dir = failed_batch();
    resend_stopped_after(dir, cut.step, cut.nth);

    // Until the sweep, a batch whose files are still arriving is never claimed.
    EXPECT_TRUE(pending_accounts(store).empty());
    EXPECT_FALSE(claim_next_pending(store).has_value());

    const SweepReport report = sweep_areas(store, std::vector<fs::path>{});
    const auto entries = incoming_entries();
    const Json resent = read_resent(dir);
    if (cut.finished) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(report.resends_finished, std::vector<std::string>{entries[0].filename().string()});
      EXPECT_FALSE(fs::exists(entries[0] / MOVES_PENDING_FILE));
      const Job job = read_job(entries[0], fake.clock);
      ASSERT_EQ(job.videos.size(), 2u);
      for (const auto& v : job.videos) EXPECT_TRUE(fs::is_regular_file(entries[0] / v.filename)) << v.filename;
      EXPECT_FALSE(fs::exists(dir / "_failed" / "1729384756_01_blue.mp4"));
      EXPECT_FALSE(fs::exists(dir / "_failed" / "02_clip.mp4"));
      EXPECT_EQ(resent.size(), 2u);
      EXPECT_EQ(pending_accounts(store), std::vector<int64_t>{7});
    } else {
      EXPECT_TRUE(entries.empty());
      if (std::string(cut.step) == "journal") EXPECT_EQ(report.resends_undone.size(), 1u);
      EXPECT_TRUE(fs::is_regular_file(dir / "_failed" / "1729384756_01_blue.mp4"));
      EXPECT_TRUE(fs::is_regular_file(dir / "_failed" / "02_clip.mp4"));
      EXPECT_TRUE(resent.empty());
    }
    // A second sweep finds nothing more to do.
    const SweepReport again = sweep_areas(store, std::vector<fs::path>{});
    EXPECT_TRUE(again.resends_finished.empty() && again.resends_undone.empty());
  }
}

// Files an earlier way of resending left in a staging folder go back under the names the record knows.
TEST_F(ResendCut, StagingFoldersOfEarlierResendsArePutBack) {
  const fs::path dir = failed_batch();
  const fs::path staging = dir / "_failed" / ".resend_20250301_090000";
  fs::create_directories(staging);
  fs::rename(dir / "_failed" / "1729384756_01_blue.mp4", staging / "1729384756_blue.mp4");
  fs::rename(dir / "_failed" / "02_clip.mp4", staging / "clip.mp4");
  sweep_areas(store, std::vector<fs::path>{});
  EXPECT_EQ(testing::read_file(dir / "_failed" / "1729384756_01_blue.mp4"), "1729384756_01_blue.mp4");
  EXPECT_EQ(testing::read_file(dir / "_failed" / "02_clip.mp4"), "02_clip.mp4");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(unpublished_videos(dir, read_job(dir, fake.clock)).size(), 2u);
}

// A resend whose moves fail puts back what moved and leaves no batch behind.
TEST_F(ResendCut, FailedMovesAreUndone) {
  const fs::path dir = failed_batch();
  const Job job = read_job(dir, fake.clock);
  ResendOptions options;
  options.publish_mode = "now";
  options.after_step = [&](const char* step) {
    if (std::string(step) == "move") fs::remove(dir / "_failed" / "02_clip.mp4");  // the second file vanishes
  };
  EXPECT_THROW(resend_failed(store, dir, job, unpublished_videos(dir, job), options), fs::filesystem_error);
  EXPECT_TRUE(incoming_entries().empty());
  EXPECT_TRUE(fs::is_regular_file(dir / "_failed" / "1729384756_01_blue.mp4"));
  EXPECT_TRUE(read_resent(dir).empty());
}

}  // namespace
}  // namespace zentrel::batch_store
