/*
 * Runs the batch queue against real folders and links: listing, claiming, cancelling, marking,
 * finishing and archiving batches, then repairing what an interrupted run left behind. Most tests
 * write a batch folder with its record under a scratch desktop, link it into the incoming or done
 * area with a chosen link time, call one store function, and read the record and the folders back.
 * An entry's place in the queue comes from its own modification time, and its state from the
 * record in the folder it reaches. The fixture shares one temporary root, a fake clock and a log
 * capture, so names stamped with the time can be predicted.
 */
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/text.h"
#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "shell/config.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/store.h"
#include "support/temp_dir.h"
#include "support/test_root.h"

namespace zentrel::batch_store {
namespace {
namespace fs = std::filesystem;

// Sets an entry's own modification time (a link's, not its target's).
void set_own_time(const fs::path& p, time_t seconds) {
  // Slot 0 is the access time and slot 1 the modification time; both get the same second.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // Without the no-follow flag the call would change the batch folder behind a link, or fail on a
  // broken one. A failed ASSERT here leaves only this helper, so the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Member order is part of the set-up: the root and the time zone come before the folders, and the
// store is built from the folders and the fake time's seams, so moving a member up could use one
// that does not exist yet.
class Queue : public ::testing::Test {
 protected:
  testing::TestRoot root;
  testing::ScopedEnv tz{"TZ", "UTC"};
  testing::FakeTime fake;  // the machine's local clock reads 18:00:00
  testing::LogCapture logs;
  StoreFolders folders = testing::configured_folders();
  Store store{folders, fake.seams()};
  fs::path incoming = folders.incoming_dir();
  fs::path done = folders.done_dir();

  // Makes the C library reread TZ, which the scoped variable has changed by now; not every
  // local-time function does so by itself.
  void SetUp() override { tzset(); }

  // A batch folder beside the operator's folders (under scratch/desktop) with a record.
  fs::path make_batch(const std::string& name, int64_t code, JobStatus status,
                      std::vector<VideoStatus> videos = {VideoStatus::pending}) {
    fs::path dir = root.scratch() / "desktop" / name;
    fs::create_directories(dir);
    Job job;
    job.job_id = name;
    job.account_name = "acc";
    job.container_code = code;
    job.created_at = "2025-03-10T12:00:00";
    job.status = status;
    // Videos are named by position from 1, so index 0 is 1.mp4, and each gets a real file for the
    // archiving tests to move.
    for (size_t i = 0; i < videos.size(); ++i) {
      VideoItem v;
      v.filename = std::to_string(i + 1) + ".mp4";
      v.caption = "c";
      v.status = videos[i];
      job.videos.push_back(v);
      root.write(fs::relative(dir / v.filename, root.scratch()), "video");
    }
    // The record goes in last, once the list of videos is complete.
    write_job(job, dir);
    return dir;
  }
  // The link takes the batch folder's name, and store functions receive this link as the entry.
  // Creating a link stamps it with the current time, so the chosen time is set afterwards. Links
  // made with the default of 1000 tie with one another.
  fs::path link_in(const fs::path& area, const fs::path& batch, time_t own_time = 1000) {
    fs::path link = area / batch.filename();
    fs::create_directory_symlink(batch, link);
    set_own_time(link, own_time);
    return link;
  }
};

TEST_F(Queue, AreaFoldersAreMadeAgainAfterRemoval) {
  fs::remove_all(root.root() / "data");
  // The listing itself makes the two areas again, so it has to run before the folder checks.
  EXPECT_TRUE(list_batches(folders).empty());
  EXPECT_TRUE(fs::is_directory(incoming));
  EXPECT_TRUE(fs::is_directory(folders.done_dir()));
}

TEST_F(Queue, ListingTakesBatchesAndBrokenLinksByTheirOwnTimes) {
  fs::path real = incoming / "Publish_a_20250310_120000";
  fs::create_directories(real);
  write_job(detail::_stub_source_missing_job(real, fake.clock), real);  // any readable record
  // Set after the record is written, because adding a file to a folder updates the folder's own
  // time.
  set_own_time(real, 3000);
  fs::path linked = link_in(incoming, make_batch("b_20250310_120000", 1, JobStatus::pending), 1000);
  fs::path broken = link_in(incoming, make_batch("c_20250310_120000", 1, JobStatus::pending), 2000);
  // Removes the folder and leaves the link, now pointing at nothing. It still counts as an entry,
  // so a lost batch stays visible.
  fs::remove_all(fs::read_symlink(broken));
  // Not batches: a folder without record, a pointer file, a link to a file.
  fs::create_directories(incoming / "half_built");
  root.write(fs::relative(incoming / "x_20250310_120000.pointer.txt", root.scratch()), "/elsewhere");
  fs::create_symlink(incoming / "x_20250310_120000.pointer.txt", incoming / "file_link");
  // The batch folder behind the link is newer than everything: its time does not count.
  set_own_time(fs::read_symlink(linked), 9000);

  // Oldest first by the entries' own times: 1000, 2000, 3000. Were the link followed, its folder's
  // 9000 would put it last.
  EXPECT_EQ(list_batches(folders), (std::vector<fs::path>{linked, broken, real}));
  // An area that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_batches(root.scratch() / "no-such-area").empty());

  // The combined listing runs the other way, newest first: 3000, 2000, 1000.
  auto rows = list_all_batches(store);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].entry, real);
  EXPECT_EQ(rows[1].entry, broken);
  EXPECT_EQ(rows[1].job.status, JobStatus::source_missing);
  EXPECT_EQ(rows[1].job.account_name, "(来源丢失)");
  EXPECT_EQ(rows[1].job.job_id, "c_20250310_120000");
  EXPECT_FALSE(fs::exists(done / "c_20250310_120000"));  // nothing written for the listing
  EXPECT_EQ(rows[2].entry, linked);
}

TEST_F(Queue, ListingBothAreasNewestFirstIncomingAheadOnTies) {
  fs::path in = link_in(incoming, make_batch("in_20250310_120000", 1, JobStatus::pending), 5000);
  fs::path out = link_in(done, make_batch("out_20250310_120000", 1, JobStatus::done), 5000);
  fs::path old = link_in(done, make_batch("old_20250310_120000", 1, JobStatus::failed), 100);
  fs::path bad = link_in(done, make_batch("bad_20250310_120000", 1, JobStatus::done), 9000);
  // Damages the record through the link's target, so the link keeps its time of 9000. It would
  // head the list if it were readable, but it is left out and four entries give three rows.
  root.write(fs::relative(fs::read_symlink(bad) / "job.json", root.scratch()), "{not json");
  auto rows = list_all_batches(store);
  ASSERT_EQ(rows.size(), 3u);
  // Both entries have the time 5000, so the area breaks the tie.
  EXPECT_EQ(rows[0].area, "incoming");
  EXPECT_EQ(rows[0].entry, in);
  EXPECT_EQ(rows[1].area, "done");
  EXPECT_EQ(rows[1].entry, out);
  EXPECT_EQ(rows[2].entry, old);
}

TEST_F(Queue, ClaimFollowsLinkTimesAndTheAccount) {
  fs::path newer_link = link_in(incoming, make_batch("first_20250310_120000", 7, JobStatus::pending), 2000);
  fs::path older_link = link_in(incoming, make_batch("second_20250310_120000", 7, JobStatus::pending), 1000);
  set_own_time(fs::read_symlink(older_link), 5000);  // its folder is newer; the link decides
  link_in(incoming, make_batch("other_20250310_120000", 8, JobStatus::pending), 500);
  fs::path unreadable = link_in(incoming, make_batch("bad_20250310_120000", 7, JobStatus::pending), 100);
  // Valid JSON, but not a usable job record. At 100 it is the oldest entry, so a claim has to step
  // over it instead of stopping there.
  root.write(fs::relative(fs::read_symlink(unreadable) / "job.json", root.scratch()), R"({"job_id": 1})");

  // The accounts do not come in order of age: account 8's batch is from 500, while the oldest
  // readable one of account 7 is from 1000.
  EXPECT_EQ(pending_accounts(store), (std::vector<int64_t>{7, 8}));
  // Among account 7's readable entries, the link time 1000 beats 2000, although the older link's
  // folder is dated 5000.
  EXPECT_EQ(claim_next_pending_for_account(store, 7), older_link);
  // A claim writes the running status into the record, which is what keeps the next claim from
  // returning the same batch.
  EXPECT_EQ(read_job(older_link, fake.clock).status, JobStatus::running);
  EXPECT_EQ(claim_next_pending_for_account(store, 7), newer_link);
  EXPECT_EQ(claim_next_pending_for_account(store, 7), std::nullopt);  // the other account's batch stays
  EXPECT_EQ(claim_next_pending_for_account(store, 9), std::nullopt);
  EXPECT_EQ(pending_accounts(store), (std::vector<int64_t>{8}));
  // Without an account any pending batch qualifies, so the one left over for account 8 is taken.
  EXPECT_EQ(claim_next_pending(store), incoming / "other_20250310_120000");
  EXPECT_EQ(claim_next_pending(store), std::nullopt);
  EXPECT_TRUE(pending_accounts(store).empty());
}

TEST_F(Queue, CancelOnlyUnfinishedBatches) {
  fs::path finished = link_in(incoming, make_batch("done_20250310_120000", 1, JobStatus::done));
  // The text is kept to show that a refused cancel does not even rewrite the record.
  std::string before = testing::read_file(finished / "job.json");
  EXPECT_FALSE(request_cancel(finished, fake.clock));
  EXPECT_EQ(testing::read_file(finished / "job.json"), before);
  fs::path pending = link_in(incoming, make_batch("p_20250310_120000", 1, JobStatus::pending));
  // Cancelling sets a flag in the record for whoever runs the batch to notice.
  EXPECT_TRUE(request_cancel(pending, fake.clock));
  EXPECT_TRUE(read_job(pending, fake.clock).cancel_requested);
  // An entry that is not there answers false instead of throwing.
  EXPECT_FALSE(request_cancel(incoming / "missing", fake.clock));
}

TEST_F(Queue, ResetTouchesOnlyRunningBatchesAndRunningVideos) {
  using VS = VideoStatus;
  // One video in each state, with the running one last, so the check can show which of them
  // changes.
  fs::path running = link_in(incoming, make_batch("r_20250310_120000", 1, JobStatus::running,
                                                  {VS::done, VS::failed, VS::pending, VS::cancelled, VS::running}));
  fs::path pending = link_in(incoming, make_batch("p_20250310_120000", 1, JobStatus::pending, {VS::running}));
  // Returns the names of the batches it put back; the pending one is absent although one of its
  // videos says running.
  EXPECT_EQ(reset_stale_running(store), std::vector<std::string>{"r_20250310_120000"});
  Job job = read_job(running, fake.clock);
  EXPECT_EQ(job.status, JobStatus::pending);
  std::vector<VS> statuses;
  for (auto& v : job.videos) statuses.push_back(v.status);
  // Only the last video changes, from running to pending. Finished, failed and cancelled videos
  // keep their state and so are not queued for another run.
  EXPECT_EQ(statuses, (std::vector<VS>{VS::done, VS::failed, VS::pending, VS::cancelled, VS::pending}));
  EXPECT_EQ(read_job(pending, fake.clock).videos[0].status, VS::running);  // not a running batch
}

TEST_F(Queue, MarkVideoChangesNamedFields) {
  fs::path entry = link_in(incoming, make_batch("m_20250310_120000", 1, JobStatus::running, {VideoStatus::pending,
                                                                                            VideoStatus::pending}));
  mark_video(entry, 1, {.status = VideoStatus::failed, .attempts = 3, .error = "attempt 3: boom"}, fake.clock);
  // Fields not named stay as they were, so attempts is still 3 from the call before. That is also
  // why removing an error needs its own flag: an error left out means no change.
  Job job = mark_video(entry, 1, {.status = VideoStatus::done, .clear_error = true, .posted_url = "https://v/1"}, fake.clock);
  EXPECT_EQ(job.videos[1].status, VideoStatus::done);
  EXPECT_EQ(job.videos[1].attempts, 3);
  EXPECT_EQ(job.videos[1].error, std::nullopt);
  EXPECT_EQ(job.videos[1].posted_url, "https://v/1");
  // Read again from disk, since the returned job alone would not show that the change was saved.
  EXPECT_EQ(read_job(entry, fake.clock).videos[1].posted_url, "https://v/1");
  EXPECT_EQ(read_job(entry, fake.clock).videos[0].status, VideoStatus::pending);
  // The batch has two videos, so the valid indexes are 0 and 1.
  EXPECT_THROW(mark_video(entry, 2, {.attempts = 1}, fake.clock), std::out_of_range);
  // A category travels with its text: a new text without one, or a cleared text, leaves none behind.
  using C = base::FailureCategory;
  EXPECT_EQ(mark_video(entry, 0, {.error = "no post-success hint within 180s", .category = C::post_timeout}, fake.clock)
                .videos[0].category,
            C::post_timeout);
  EXPECT_EQ(read_job(entry, fake.clock).videos[0].category, C::post_timeout);
  // An update that leaves the error text alone leaves its category alone too.
  EXPECT_EQ(mark_video(entry, 0, {.attempts = 2}, fake.clock).videos[0].category, C::post_timeout);
  EXPECT_EQ(mark_video(entry, 0, {.error = "done by hand"}, fake.clock).videos[0].category, std::nullopt);
  mark_video(entry, 0, {.error = "x", .category = C::captcha}, fake.clock);
  EXPECT_EQ(mark_video(entry, 0, {.clear_error = true}, fake.clock).videos[0].category, std::nullopt);
  // A page's text with broken bytes is stored with replacement characters, not refused.
  mark_video(entry, 0, {.error = std::string("attempt 1: PublishError: t\xff\xfeitle")}, fake.clock);
  // Each of the two broken bytes becomes a replacement character of its own.
  EXPECT_EQ(read_job(entry, fake.clock).videos[0].error, "attempt 1: PublishError: t\ufffd\ufffditle");
  // Once the folder is gone, a write must report the loss as a vanished batch, which callers can
  // tell from other failures.
  fs::remove_all(fs::read_symlink(entry));
  try {
    mark_video(entry, 0, {.attempts = 1}, fake.clock);
    FAIL();
  } catch (const JobNotFound& e) {
    EXPECT_TRUE(is_vanished_error(e));
  }
}

TEST_F(Queue, FinalizeLinkedBatchMovesTheLinkAndAvoidsTakenNames) {
  fs::path batch = make_batch("f_20250310_120000", 1, JobStatus::running);
  fs::path entry = link_in(incoming, batch);
  fs::create_directories(done / "f_20250310_120000");  // the name is taken
  // For a linked batch the result is the batch folder itself, which stays where it is; only the
  // link changes area.
  EXPECT_EQ(finalize_batch(store, entry, JobStatus::failed, "crash"), batch);
  // Looks at the link itself: a plain exists follows links and would also say false for a broken
  // one left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  // The taken name gets the fake local time, 18:00:00, appended as _180000.
  fs::path moved = done / "f_20250310_120000_180000";
  ASSERT_TRUE(fs::is_symlink(moved));
  EXPECT_EQ(fs::read_symlink(moved), batch);
  Job job = read_job(batch, fake.clock);
  EXPECT_EQ(job.status, JobStatus::failed);
  EXPECT_EQ(job.error, "crash");

  // An empty error text leaves the field alone; a free name is kept.
  fs::path batch2 = make_batch("g_20250310_120000", 1, JobStatus::running);
  EXPECT_EQ(finalize_batch(store, link_in(incoming, batch2), JobStatus::done, ""), batch2);
  EXPECT_TRUE(fs::is_symlink(done / "g_20250310_120000"));
  EXPECT_EQ(read_job(batch2, fake.clock).error, std::nullopt);
}

TEST_F(Queue, FinalizeRealFolderMovesIt) {
  fs::path entry = incoming / "Publish_a_20250310_120000";
  fs::create_directories(entry);
  Job job = detail::_stub_source_missing_job(entry, fake.clock);
  job.status = JobStatus::running;
  write_job(job, entry);
  // A plain file blocks the name just as a folder does.
  root.write(fs::relative(done / "Publish_a_20250310_120000", root.scratch()), "a file in the way");
  fs::path moved = finalize_batch(store, entry, JobStatus::cancelled);
  // A real folder is moved itself, so here the result is its new place and not the old entry.
  EXPECT_EQ(moved, done / "Publish_a_20250310_120000_180000");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(read_job(moved, fake.clock).status, JobStatus::cancelled);
}

TEST_F(Queue, ArchivingVideos) {
  fs::path entry = link_in(incoming, make_batch("v_20250310_120000", 1, JobStatus::running,
                                                {VideoStatus::pending, VideoStatus::pending}));
  // Finished videos move into a subfolder of the batch folder, reached here through the link.
  archive_video_success(entry, "1.mp4");
  EXPECT_EQ(testing::read_file(entry / "_done" / "1.mp4"), "video");
  EXPECT_FALSE(fs::exists(entry / "1.mp4"));
  archive_video_failure(entry, "2.mp4", "attempt 1: 失败");
  EXPECT_TRUE(fs::exists(entry / "_failed" / "2.mp4"));
  EXPECT_EQ(testing::read_file(entry / "_failed" / "2.mp4.error.txt"), "attempt 1: 失败");
  // The reason is still written when there is no video to move, so the failure leaves a trace.
  archive_video_failure(entry, "gone.mp4", "source file missing");  // video already gone
  EXPECT_EQ(testing::read_file(entry / "_failed" / "gone.mp4.error.txt"), "source file missing");

  // Names up to the file system's 255 bytes: the video moves, and its error file gets a shortened
  // name cut at a code point, distinct for two names that differ only at their end.
  std::string stem = "a";
  // One byte plus 80 characters of three bytes each makes 241. With "1.mp4" a name has 246 bytes
  // and fits, but the 10 bytes of ".error.txt" would bring it to 256, one over the limit.
  for (int i = 0; i < 80; ++i) stem += "视";  // 241 bytes: the cut falls inside a character
  const std::string long_a = stem + "1.mp4", long_b = stem + "2.mp4";
  ASSERT_LE(long_a.size(), 255u);
  for (const auto& name : {long_a, long_b}) {
    root.write(fs::relative(fs::read_symlink(entry) / name, root.scratch()), "video");
    archive_video_failure(entry, name, "attempt 1: 超时");
    EXPECT_TRUE(fs::exists(entry / "_failed" / name));
    EXPECT_FALSE(fs::exists(entry / name));
  }
  // The two names share their first 241 bytes, so cutting them short alone would give both the
  // same error file, and the second reason would overwrite the first.
  const std::string err_a = error_file_name(long_a), err_b = error_file_name(long_b);
  EXPECT_NE(err_a, err_b);
  for (const auto& err : {err_a, err_b}) {
    EXPECT_LE(err.size(), 255u);
    EXPECT_TRUE(base::is_valid_utf8(err)) << err;
    // At least the first 211 bytes survive, the "a" and 70 whole characters, so an operator can
    // still match the error file to its video.
    EXPECT_EQ(err.rfind(stem.substr(0, 1 + 3 * 70), 0), 0u);
    EXPECT_EQ(err.substr(err.size() - 10), ".error.txt");
    EXPECT_EQ(testing::read_file(entry / "_failed" / err), "attempt 1: 超时");
  }

  // A batch folder that vanished is not made again; the error says so.
  fs::path batch = fs::read_symlink(entry);
  // The link remains and now points at nothing. Archiving that made missing parent folders would
  // bring back an empty batch folder here.
  fs::remove_all(batch);
  try {
    archive_video_success(entry, "1.mp4");
    FAIL();
  } catch (const fs::filesystem_error& e) {
    // The same check recognises a plain file system error, not just the job-not-found error.
    EXPECT_TRUE(is_vanished_error(e)) << e.what();
  }
  EXPECT_FALSE(fs::exists(batch));
}

TEST_F(Queue, TombstoneForAVanishedBatch) {
  fs::path entry = link_in(incoming, make_batch("t_20250310_120000", 1, JobStatus::running));
  fs::remove_all(fs::read_symlink(entry));
  // Looking through this link would report the name as free, so the check for taken names has to
  // examine the link itself.
  fs::create_directory_symlink(root.scratch() / "nowhere", done / "t_20250310_120000");  // broken, still taken
  fs::path tomb = tombstone_source_missing(store, entry);
  // The taken name gets the time and then a tomb ending: _180000 and _tomb.
  EXPECT_EQ(tomb, done / "t_20250310_120000_180000_tomb");
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  // The tombstone is a real folder with a record of its own, so the lost batch can be read like
  // any other.
  Job job = read_job(tomb, fake.clock);
  EXPECT_EQ(job.job_id, "t_20250310_120000");
  EXPECT_EQ(job.account_name, "(来源丢失)");
  // The account was known only from the lost record, so the code falls back to 0.
  EXPECT_EQ(job.container_code, 0);
  EXPECT_EQ(job.status, JobStatus::source_missing);
  EXPECT_TRUE(job.videos.empty());
  EXPECT_EQ(job.created_at, "2025-03-10T12:00:00");
  EXPECT_EQ(job.error, "批次源文件夹被外部删除或移动（常见原因：iCloud 桌面同步清理、手动删除、文件夹被拖到其他位置）。视频已丢失无法恢复。");

  fs::path entry2 = link_in(incoming, make_batch("u_20250310_120000", 1, JobStatus::running));
  fs::remove_all(fs::read_symlink(entry2));
  // With the name free, neither the time nor the tomb ending is added.
  EXPECT_EQ(tombstone_source_missing(store, entry2), done / "u_20250310_120000");
}

TEST_F(Queue, RelinkOrphansLinksOnlyFinishedStampedUnreachedFolders) {
  fs::path desktop = root.home() / "Desktop";
  // Builds the batch in the scratch desktop, then moves it under the home folder, which the search
  // covers when no folders are passed.
  auto batch_at = [&](const fs::path& dir, const std::string& name, JobStatus status) {
    fs::path b = make_batch(name, 1, status);
    fs::create_directories(dir);
    fs::rename(b, dir / name);
    return dir / name;
  };
  batch_at(desktop, "a_acc_20250310_120000", JobStatus::done);
  batch_at(desktop / "clips", "clips_acc_20250310_120000", JobStatus::failed);
  batch_at(desktop / "clips", "c_acc_20250310_120000", JobStatus::cancelled);
  batch_at(desktop, "no_stamp", JobStatus::done);
  // Already linked from the done area, so a second link would list it twice.
  fs::path reached = batch_at(desktop, "r_acc_20250310_120000", JobStatus::done);
  fs::create_directory_symlink(reached, done / "r_acc_20250310_120000");
  fs::path queued = batch_at(desktop, "q_acc_20250310_120000", JobStatus::done);
  // Finished but still linked from incoming, which also counts as reached.
  fs::create_directory_symlink(queued, incoming / "q_acc_20250310_120000");
  fs::create_directory_symlink(reached, desktop / "link_acc_20250310_120000");  // links are skipped
  root.write(fs::relative(desktop / "bad_acc_20250310_120000" / "job.json", root.scratch()), "{");
  fs::create_directories(desktop / "empty_acc_20250310_120000");

  auto linked = relink_orphans(store);
  // Sorted because the order in which folders are found is not part of the contract.
  std::sort(linked.begin(), linked.end());
  // The search looks on the desktop and inside its "clips" folder. The cancelled batch beside the
  // second match is not linked.
  EXPECT_EQ(linked, (std::vector<std::string>{"a_acc_20250310_120000", "clips_acc_20250310_120000"}));
  EXPECT_EQ(fs::read_symlink(done / "clips_acc_20250310_120000"), desktop / "clips" / "clips_acc_20250310_120000");
  EXPECT_TRUE(relink_orphans(store).empty());  // already reached now
  // A search folder that does not exist is passed over without an error.
  EXPECT_TRUE(relink_orphans(store, std::vector<fs::path>{root.scratch() / "missing"}).empty());
}

// A batch either area holds only as a pointer file (its link could not be made) is linked in its
// place by the next start: listed, and queued again when unfinished. A pointer to nothing stays.
TEST_F(Queue, StartUpSweepReplacesPointerFilesByTheirLinks) {
  const fs::path waiting = make_batch("w_acc_20250310_120000", 7, JobStatus::pending);
  // A pointer file is named after the batch plus a fixed ending, and its content is the path of
  // the batch folder.
  base::write_file_atomic(incoming / ("w_acc_20250310_120000" + std::string(POINTER_FILE_ENDING)), waiting.string());
  const fs::path finished = make_batch("d_acc_20250310_120000", 7, JobStatus::done);
  base::write_file_atomic(done / ("d_acc_20250310_120000" + std::string(POINTER_FILE_ENDING)), finished.string());
  const fs::path nowhere = done / ("x_acc_20250310_120000" + std::string(POINTER_FILE_ENDING));
  base::write_file_atomic(nowhere, (root.scratch() / "gone").string());
  EXPECT_TRUE(list_batches(folders).empty()) << "a pointer file is not a batch entry";

  // No desktop folders are passed, so what gets linked here can only come from the pointer files.
  SweepReport r = sweep_areas(store, std::vector<fs::path>{});

  std::sort(r.pointers_linked.begin(), r.pointers_linked.end());
  EXPECT_EQ(r.pointers_linked, (std::vector<std::string>{"d_acc_20250310_120000", "w_acc_20250310_120000"}));
  // Both sides are resolved, so a link somewhere in the temporary path does not matter.
  EXPECT_EQ(fs::canonical(incoming / "w_acc_20250310_120000"), fs::canonical(waiting));
  EXPECT_EQ(fs::canonical(done / "d_acc_20250310_120000"), fs::canonical(finished));
  // The pending batch can be claimed again, which it could not be as a pointer file.
  EXPECT_EQ(claim_next_pending_for_account(store, 7), incoming / "w_acc_20250310_120000");
  std::vector<std::string> listed;
  for (const BatchRow& row : list_all_batches(store)) listed.push_back(row.area + "/" + row.job.job_id);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"done/d_acc_20250310_120000", "incoming/w_acc_20250310_120000"}));
  // Once the link is in place the pointer is removed, so the next sweep does not meet it again.
  EXPECT_FALSE(fs::exists(incoming / ("w_acc_20250310_120000" + std::string(POINTER_FILE_ENDING))));
  EXPECT_TRUE(fs::exists(nowhere)) << "left for the operator";
  EXPECT_TRUE(logs.contains("reaches no batch folder"));
}

}  // namespace
}  // namespace zentrel::batch_store

namespace zentrel::batch_store {
namespace {

// A stop at any point of a batch-store change leaves something the start-up sweep repairs or reports.
TEST_F(Queue, StartUpSweepRepairsEachWindowAStopCanLeave) {
  // The sweep is given this folder to search, since batches no area links to can be found only
  // there.
  const fs::path desktop = root.scratch() / "desktop";
  // Finalized, stopped before the move: still linked in incoming.
  const fs::path finished = make_batch("f_acc_20250310_120000", 1, JobStatus::cancelled);
  fs::create_directory_symlink(finished, incoming / "f_acc_20250310_120000");
  // Finalized, stopped between making the done link and removing the incoming one.
  const fs::path both = make_batch("b_acc_20250310_120000", 1, JobStatus::done);
  fs::create_directory_symlink(both, incoming / "b_acc_20250310_120000");
  fs::create_directory_symlink(both, done / "b_acc_20250310_120000");
  // Record written, stopped before its incoming link.
  make_batch("p_acc_20250310_120000", 1, JobStatus::pending);
  // Linked, stopped while the videos moved: no record yet.
  const fs::path half = desktop / "h_acc_20250310_120000";
  root.write(fs::relative(half / "1.mp4", root.scratch()), "video");
  fs::create_directory_symlink(half, incoming / "h_acc_20250310_120000");

  // All four states are repaired in one sweep, so the steps must not disturb each other: the two
  // finished batches also lie in the searched folder, yet they must not be linked as if they were
  // lost.
  SweepReport r = sweep_areas(store, std::vector<fs::path>{desktop});

  std::sort(r.finished.begin(), r.finished.end());
  EXPECT_EQ(r.finished, (std::vector<std::string>{"b_acc_20250310_120000", "f_acc_20250310_120000"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(incoming / "f_acc_20250310_120000")));
  EXPECT_EQ(fs::canonical(done / "f_acc_20250310_120000"), fs::canonical(finished));
  // The move keeps the recorded outcome; a cancelled batch is not turned into done.
  EXPECT_EQ(read_job(finished, fake.clock).status, JobStatus::cancelled);

  EXPECT_FALSE(fs::exists(fs::symlink_status(incoming / "b_acc_20250310_120000")));
  // Counts by prefix, so a duplicate under a name with a time appended would be found as well.
  EXPECT_EQ(std::count_if(fs::directory_iterator(done), fs::directory_iterator(),
                          [](const fs::directory_entry& e) { return e.path().filename().string().rfind("b_acc", 0) == 0; }),
            1) << "no second done entry";

  // A pending batch without a link goes back to incoming, so it will still run.
  EXPECT_EQ(r.relinked, (std::vector<std::string>{"p_acc_20250310_120000"}));
  // The half-moved batch is still on disk but has no record, so the listing leaves it out.
  EXPECT_EQ(list_batches(folders), (std::vector<fs::path>{incoming / "p_acc_20250310_120000"}));

  EXPECT_EQ(r.without_record, (std::vector<std::string>{"h_acc_20250310_120000"}));
  EXPECT_TRUE(fs::exists(half / "1.mp4")) << "nothing is deleted";
  EXPECT_TRUE(logs.contains("batch folder without a record"));

  // A second sweep finds nothing more to finish or link, so repeated starts do not pile up
  // entries.
  const SweepReport again = sweep_areas(store, std::vector<fs::path>{desktop});
  EXPECT_TRUE(again.finished.empty() && again.relinked.empty());
}

}  // namespace
}  // namespace zentrel::batch_store
