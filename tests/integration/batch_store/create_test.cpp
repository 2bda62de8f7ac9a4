/*
 * Runs create_batch on a real temporary tree and checks what it leaves behind: where the batch
 * folder lands, how videos are renamed, what job.json holds and how the batch appears in the
 * incoming folder. The fixture supplies a fake clock and queued random draws, so folder names and
 * times can be written out in full. A case writes source videos, calls create_batch with a
 * request, then reads the result back through read_job, the file system or the captured log.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "batch_store/create.h"
#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "shell/config.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/store.h"
#include "support/test_root.h"

namespace zentrel::batch_store {
namespace {
namespace fs = std::filesystem;

class CreateBatch : public ::testing::Test {
 protected:
  testing::TestRoot root;
  testing::FakeTime fake;  // 2025-03-10 12:00:00 in the schedule zone
  testing::LogCapture logs;
  StoreFolders folders = testing::configured_folders();
  // Takes folders and the fake's seams, so it has to stay declared after both.
  Store store{folders, fake.seams()};

  fs::path source() const { return root.scratch() / "clips"; }
  fs::path video(const std::string& name, const std::string& content = "v") const {
    // The name is part of the content, so a file can still be traced to its source after renaming:
    // clip.mp4 holds "vclip.mp4".
    return root.write(fs::path("clips") / name, content + name);
  }
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(CreateBatch, BesideTheSourceFolderWithLinkRenamedVideosAndSchedule) {
  // The draw that sets the gap between the two videos: the requested 14:02 becomes 14:05, and the
  // second video follows 25 minutes later at 14:30.
  fake.random.push(25);
  auto a = video("1729384756_blue.mp4");
  auto b = video("clip.mp4");
  BatchRequest req{.account_name = "Tienda Ñandú.mx",
                   .container_code = 42,
                   .video_paths = {a, b},
                   .caption = "#fyp",
                   .source_root = source(),
                   .first_schedule_at = base::parse_local_datetime("2025-03-10T14:02"),
                   .music_name = "Canción",
                   .content_check = false,
                   .schedule = shell::read_post_schedule_settings(shell::load_config())};
  fs::path dir = create_batch(store, req);
  // Source folder name, account name and clock time, joined by underscores. The space and the dot
  // of the account become underscores too, while the accented letters stay.
  EXPECT_EQ(dir, root.scratch() / "clips_Tienda_Ñandú_mx_20250310_120000");
  // The position goes after a leading product id but in front of a plain name. This list is in
  // text order, so the second video comes first.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"02_clip.mp4", "1729384756_01_blue.mp4", "job.json"}));
  EXPECT_EQ(testing::read_file(dir / "02_clip.mp4"), "vclip.mp4");
  // The videos were moved, not copied.
  EXPECT_TRUE(names_in(source()).empty());

  fs::path link = folders.incoming_dir() / dir.filename();
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), dir);

  Job job = read_job(dir, fake.clock);
  EXPECT_EQ(job.job_id, dir.filename().string());
  EXPECT_EQ(job.account_name, "Tienda Ñandú.mx");
  EXPECT_EQ(job.container_code, 42);
  EXPECT_EQ(job.created_at, "2025-03-10T12:00:00");
  EXPECT_EQ(job.status, JobStatus::pending);
  EXPECT_EQ(job.music_name, "Canción");
  EXPECT_FALSE(job.content_check);
  ASSERT_EQ(job.videos.size(), 2u);
  EXPECT_EQ(job.videos[0].filename, "1729384756_01_blue.mp4");
  EXPECT_EQ(job.videos[0].product_id, "1729384756");
  EXPECT_EQ(job.videos[0].scheduled_at, "2025-03-10T14:05");
  EXPECT_EQ(job.videos[1].filename, "02_clip.mp4");
  EXPECT_EQ(job.videos[1].product_id, std::nullopt);
  EXPECT_EQ(job.videos[1].scheduled_at, "2025-03-10T14:30");
  EXPECT_EQ(job.videos[1].caption, "#fyp");

  EXPECT_TRUE(logs.contains("INFO batch_store create_batch: symlink " + link.string() + " -> " + dir.string()));
  EXPECT_TRUE(logs.contains("create_batch: " + dir.filename().string() +
                            " ready — 2 videos, schedule=yes, pids=[1729384756, null]"));
  // The batch is listed by its link in the incoming folder, not by the folder the link points to.
  EXPECT_EQ(list_batches(folders), std::vector<fs::path>{link});
}

TEST_F(CreateBatch, InsideIncomingWhenNoSourceFolderAndNowMeansNoTimes) {
  auto a = video("a.mp4");
  fs::path dir = create_batch(store, {.account_name = "acc one",
                               .container_code = 7,
                               .video_paths = {a},
                               .caption = "c",
                               .first_schedule_at = base::parse_local_datetime("2025-03-10T14:02"),
                               .publish_mode = "now"});
  // With no source folder the batch is made directly in the incoming folder, so it needs no link,
  // and its name starts with Publish.
  EXPECT_EQ(dir, folders.incoming_dir() / "Publish_acc_one_20250310_120000");
  EXPECT_FALSE(fs::is_symlink(dir));
  // A first time was given, but publish mode "now" overrides it.
  EXPECT_EQ(read_job(dir, fake.clock).videos.at(0).scheduled_at, std::nullopt);
  EXPECT_TRUE(logs.contains("ready — 1 videos, schedule=no(Ahora), pids=[null]"));
  EXPECT_TRUE(fake.random.draws().empty());
}

TEST_F(CreateBatch, SchedulingDisabledIgnoresTheFirstTime) {
  shell::Settings settings = testing::default_settings();
  settings.tiktok.schedule.enabled = false;
  root.write_config(settings);
  // Has to follow write_config and precede load_config below, so that the request carries the
  // changed setting.
  shell::reload_config();
  fs::path dir = create_batch(store, {.account_name = "a", .container_code = 1, .video_paths = {video("a.mp4")},
                               .caption = "c", .first_schedule_at = base::parse_local_datetime("2025-03-10T14:02"),
                               .schedule = shell::read_post_schedule_settings(shell::load_config())});
  // The request sets no publish mode, so the disabled schedule alone is what drops the time.
  EXPECT_EQ(read_job(dir, fake.clock).videos.at(0).scheduled_at, std::nullopt);
  EXPECT_TRUE(logs.contains("schedule=no(Ahora)"));
}

TEST_F(CreateBatch, HundredsOfVideosGetThreeDigitPositions) {
  std::vector<fs::path> videos;
  for (int i = 0; i < 101; ++i) videos.push_back(video("v" + std::to_string(i) + ".mp4"));
  fs::path dir = create_batch(store, {.account_name = "a", .container_code = 1, .video_paths = videos, .caption = "c",
                               .source_root = source(), .publish_mode = "now"});
  Job job = read_job(dir, fake.clock);
  // Positions count from 1 and have at least two digits, growing when needed: v98 is video 99 and
  // v99 is video 100. As text "100_" sorts before "99_", so the order is checked through
  // job.videos and not through a folder listing.
  EXPECT_EQ(job.videos[0].filename, "01_v0.mp4");
  EXPECT_EQ(job.videos[98].filename, "99_v98.mp4");
  EXPECT_EQ(job.videos[99].filename, "100_v99.mp4");
  EXPECT_EQ(job.videos[100].filename, "101_v100.mp4");
  EXPECT_TRUE(fs::exists(dir / "101_v100.mp4"));
}

TEST_F(CreateBatch, SourceFolderGivenAsLinkIsResolved) {
  video("a.mp4");
  fs::create_directory_symlink(source(), root.scratch() / "shortcut");
  fs::path dir = create_batch(store, {.account_name = "a", .container_code = 1, .video_paths = {source() / "a.mp4"},
                               .caption = "c", .source_root = root.scratch() / "shortcut", .publish_mode = "now"});
  // The name says clips, not shortcut: the link is followed before the folder is named and placed.
  EXPECT_EQ(dir, root.scratch() / "clips_a_20250310_120000");
}

TEST_F(CreateBatch, RefusalsCreateNothingAndMoveNothing) {
  auto a = video("a.mp4");
  auto b = video("b.mp4");
  auto message = [&](const BatchRequest& req) {
    try {
      create_batch(store, req);
    } catch (const QueueError& e) {
      return std::string(e.what());
    }
    // Returned when nothing was thrown, so an unexpected success shows up as a text mismatch.
    // Exceptions of other types are not caught and fail the test.
    return std::string("no error");
  };
  BatchRequest base_req{.account_name = "a", .container_code = 1, .video_paths = {a, b}, .caption = "c",
                        .source_root = source()};
  // Each case starts again from base_req, which succeeds unchanged further down, so the altered
  // field alone causes the refusal.
  auto req = base_req;
  req.video_paths = {};
  EXPECT_EQ(message(req), "no videos given");

  req = base_req;
  req.source_root = root.scratch() / "nowhere";
  EXPECT_EQ(message(req), "source_root is not a directory: " + (root.scratch() / "nowhere").string());
  // An existing file is refused like a missing folder.
  req.source_root = a;
  EXPECT_EQ(message(req), "source_root is not a directory: " + a.string());

  // A video missing part-way: nothing is moved, no batch folder is left.
  req = base_req;
  req.video_paths = {a, source() / "gone.mp4", b};
  EXPECT_EQ(message(req), "source video missing: " + (source() / "gone.mp4").string());
  // One file cannot fill two positions, so its second mention is reported as missing although it
  // is on disk. The checks below show that a and b are still in place.
  req.video_paths = {a, b, a};
  EXPECT_EQ(message(req), "source video missing: " + a.string());
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  // An exact listing, so a batch folder left by any of the refusals above would show.
  EXPECT_EQ(names_in(root.scratch()), (std::vector<std::string>{"clips", "home", "root"}));

  // Two creations in the same second for the same account and folder: the second takes the next
  // free second; when a whole minute ahead is taken, it is refused before anything moves.
  EXPECT_EQ(create_batch(store, base_req), root.scratch() / "clips_a_20250310_120000");
  // The creation above moved a and b away, so the next request needs a new video.
  auto c = video("c.mp4");
  req = base_req;
  req.video_paths = {c};
  const fs::path second = create_batch(store, req);
  EXPECT_EQ(second, root.scratch() / "clips_a_20250310_120001");
  // The shifted second is used throughout: in the folder name, the job id and the link.
  EXPECT_EQ(read_job(second, fake.clock).job_id, "clips_a_20250310_120001");
  EXPECT_TRUE(fs::is_symlink(folders.incoming_dir() / "clips_a_20250310_120001"));
  // With 00 and 01 already used, this loop and the next line occupy each second from 12:00:00 to
  // 12:01:00. The refusal names the last of them.
  for (int s = 2; s < 60; ++s) fs::create_directory(root.scratch() / fmt::format("clips_a_20250310_1200{:02d}", s));
  fs::create_directory(root.scratch() / "clips_a_20250310_120100");
  auto d = video("d.mp4");
  req.video_paths = {d};
  EXPECT_EQ(message(req), "batch dir already exists: " + (root.scratch() / "clips_a_20250310_120100").string());
  EXPECT_TRUE(fs::exists(d));
}

TEST_F(CreateBatch, PointerFileWhenTheLinkCannotBeMade) {
  fs::path incoming = folders.incoming_dir();
  // An ordinary file at the link's path makes creating the link fail. root.write takes paths
  // relative to the scratch folder, hence the conversion.
  root.write(fs::relative(incoming / "clips_a_20250310_120000", root.scratch()), "in the way");
  fs::path dir = create_batch(store, {.account_name = "a", .container_code = 1, .video_paths = {video("a.mp4")},
                               .caption = "c", .source_root = source(), .publish_mode = "now"});
  EXPECT_EQ(testing::read_file(incoming / "clips_a_20250310_120000.pointer.txt"), dir.string());
  EXPECT_TRUE(logs.contains("WARNING batch_store create_batch: symlink failed ("));
  EXPECT_TRUE(logs.contains("), using pointer file"));
  // A failed link does not undo the batch; its folder is still complete with its record.
  EXPECT_TRUE(fs::exists(dir / "job.json"));
}

}  // namespace
}  // namespace zentrel::batch_store
