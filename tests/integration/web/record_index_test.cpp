// The listing kept between polls, over real batch folders that change between refreshes: what it
// answers must always be what reading every record afresh answers.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "batch_store/resend.h"
#include "support/fake_time.h"
#include "support/test_root.h"
#include "uploader/diagnostics_names.h"
#include "web/context.h"
#include "web/error_categories.h"
#include "web/monitoring.h"
#include "web/record_index.h"

namespace zentrel::web {
namespace {

namespace fs = std::filesystem;
using batch_store::Job;
using batch_store::JobStatus;
using batch_store::VideoItem;
using batch_store::VideoStatus;
using namespace std::chrono_literals;

// Stamps access and modification time alike. AT_SYMLINK_NOFOLLOW makes a path that is a link stamp
// the link itself, not the folder behind it. A failed assertion leaves only this helper; the
// calling test goes on.
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  // The nanosecond count is split into whole seconds and the rest: 1500000000 ns becomes 1 s and
  // 500000000 ns.
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class RecordIndexTest : public ::testing::Test {
 protected:
  testing::TestRoot root;
  testing::FakeTime fake;  // 2025-03-10 12:00:00 in the schedule zone
  AppContext context = make_app_context(fake.seams());
  batch_store::Store store = context.store();
  // Counts the batches made by the running test; account and folder time derive from it, so the
  // order of the batch() calls matters to the expected listings.
  int made = 0;

  // A batch in the area (or linked into it from elsewhere) with videos of the given statuses;
  // a failed video carries an error text and a screenshot.
  fs::path batch(const std::string& area, const std::string& job_id, std::vector<VideoStatus> statuses,
                 JobStatus status = JobStatus::pending, bool linked = false) {
    Job job;
    job.job_id = job_id;
    // The remainder spreads batches over three accounts: made = 0, 1, 2, 3 gives codes 100, 101,
    // 102, 100, so the fourth batch shares the first one's account and by_account has something to
    // group.
    job.account_name = "acc " + std::to_string(made % 3);
    job.container_code = 100 + made % 3;
    job.created_at = "2025-03-" + std::to_string(8 + made % 3) + "T10:00:00";
    job.status = status;
    const fs::path entry = area_dir(context.folders, area) / job_id;
    // A linked batch keeps its files under "elsewhere" and has only a symbolic link in the area,
    // while the returned path is the area entry in both cases.
    const fs::path folder = linked ? root.scratch() / "elsewhere" / job_id : entry;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      VideoItem v;
      v.filename = std::to_string(i) + ".mp4";
      v.caption = "#fyp";
      v.status = statuses[i];
      if (v.status == VideoStatus::failed) {
        // The index picks the text, so a batch whose videos 0 and 1 both failed carries two
        // different errors.
        v.error = i % 2 ? "captcha/risk: slider" : "ContentRestricted: flagged";
        const fs::path shot = folder / "_shots" / uploader::diagnostics::video_folder_name(i, v.filename) / "01_step.png";
        root.write(shot.lexically_relative(root.scratch()), "png");
      }
      job.videos.push_back(v);
    }
    // An existing folder is no error here, which lets a test call batch() again with the same id
    // to replace a record. With linked = true that second call would throw, because the link
    // already exists.
    fs::create_directories(folder);
    batch_store::write_job(job, folder);
    if (linked) fs::create_directory_symlink(folder, entry);
    // Stamped last, since writing into a folder moves its modification time. Each batch is 10 s
    // newer than the one before: the first lies 1000 s back, the second 990, the third 980.
    set_mtime(entry, fake.clock.now() - std::chrono::seconds(1000 - 10 * made));
    ++made;
    return entry;
  }

  // Every answer of the listings, as text.
  std::vector<std::string> answers(const Listing& listing) {
    // One instant serves all the views, so they describe the same moment.
    const auto now = fake.clock.now();
    return {dump_json(by_account(listing, now)), by_date(listing, std::nullopt, now),
            by_date(listing, "2025-03-09", now), dump_json(overview(listing, "all", now)),
            dump_json(tasks_list(listing))};
  }

  // The fresh index starts with nothing remembered and so has to read every record. Nothing on
  // disk changes between the two refreshes, so a difference comes from what the kept index
  // remembered. The answers are compared as texts, so order and formatting count too.
  void expect_same_as_fresh(RecordIndex& kept, const char* when) {
    RecordIndex fresh(store);
    EXPECT_EQ(answers(kept.refresh()), answers(fresh.refresh())) << when;
  }

  static long long get_resent(const Listing& listing, const std::string& job_id) {
    for (const auto& b : listing)
      if (b.summary->job_id() == job_id) return b.summary->resent;
    // ADD_FAILURE rather than FAIL, which returns without a value and would not compile in a
    // function that returns one. The -1 then also fails the caller's comparison with a real count.
    ADD_FAILURE() << job_id << " not listed";
    return -1;
  }

  // Keeps the listing's order, so comparing the result checks the sorting as well as the statuses.
  static std::vector<std::string> statuses_of(const Listing& listing) {
    std::vector<std::string> out;
    for (const auto& b : listing) out.push_back(std::string(b.summary->job_id()) + ":" + b.summary->status);
    return out;
  }
};

// Rewriting job.json in place with the same size leaves only its modification time to notice.
TEST_F(RecordIndexTest, ReadsAgainWhatChangedAndForgetsWhatWentAway) {
  const fs::path a = batch("incoming", "A", {VideoStatus::pending});
  const fs::path b = batch("incoming", "B", {VideoStatus::pending}, JobStatus::pending, /*linked=*/true);
  const fs::path c = batch("done", "C", {VideoStatus::done}, JobStatus::done);
  RecordIndex index(store);
  // Newest entry first, across both areas: C was stamped 980 s back, B 990 and A 1000.
  EXPECT_EQ(statuses_of(index.refresh()), (std::vector<std::string>{"C:done", "B:pending", "A:pending"}));

  std::string text = testing::read_file(a / "job.json");
  const auto at = text.find("\"status\": \"pending\"");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 19 characters long, so the file size stays the same. Only the first match is
  // replaced, the batch's own status, as the next listing shows.
  text.replace(at, 19, "\"status\": \"running\"");
  {
    // The inner block closes the stream before the time is set; a flush after that would stamp the
    // file anew. Writing in place adds no folder entry, so A keeps its position in the listing.
    std::ofstream out(a / "job.json", std::ios::binary | std::ios::trunc);
    out << text;
  }
  // An explicit time makes the change certain to show, even if both writes fell within one tick of
  // the file system's clock.
  set_mtime(a / "job.json", fake.clock.now() + 5s);
  EXPECT_EQ(statuses_of(index.refresh()), (std::vector<std::string>{"C:done", "B:pending", "A:running"}));

  fs::remove_all(c);
  // Deletes the folder behind the link and leaves the link dangling. remove_all on b itself would
  // take away only the link.
  fs::remove_all(fs::read_symlink(b));
  EXPECT_EQ(statuses_of(index.refresh()), (std::vector<std::string>{"B:source_missing", "A:running"}));
  EXPECT_EQ(index.size(), 1u);  // the vanished batch is made on the spot, never remembered
  fs::remove(b);
  EXPECT_EQ(statuses_of(index.refresh()), (std::vector<std::string>{"A:running"}));

  // An unreadable record is left out until it is readable again.
  root.write(a.lexically_relative(root.scratch()) / "job.json", "{broken");
  EXPECT_TRUE(index.refresh().empty());
  // The folder still stands, so this call just writes a readable record over the broken one.
  batch("incoming", "A", {VideoStatus::done}, JobStatus::done);
  EXPECT_EQ(statuses_of(index.refresh()), (std::vector<std::string>{"A:done"}));
}

// Callers asked together share a walk; a caller asked after a walk began never gets its listing,
// which may predate what the caller must see.
TEST_F(RecordIndexTest, CallersAskedTogetherShareAWalkAndLaterOnesWalkAgain) {
  batch("incoming", "A", {VideoStatus::pending});
  RecordIndex index(store);
  // Both tickets are taken before any walk, so the walk made for the first also satisfies the
  // second.
  const RecordIndex::Ticket first = index.ticket(), second = index.ticket();
  EXPECT_EQ(statuses_of(index.refresh(first)), (std::vector<std::string>{"A:pending"}));
  EXPECT_EQ(index.walks(), 1u);
  EXPECT_EQ(statuses_of(index.refresh(second)), (std::vector<std::string>{"A:pending"}));
  EXPECT_EQ(index.walks(), 1u) << "asked before the walk began: its listing serves";

  // Taken after the first walk began, so that walk cannot serve it and the count must go up to 2.
  const RecordIndex::Ticket after = index.ticket();
  batch("incoming", "A", {VideoStatus::done}, JobStatus::done);
  set_mtime(area_dir(context.folders, "incoming") / "A" / "job.json", fake.clock.now() + 5s);
  EXPECT_EQ(statuses_of(index.refresh(after)), (std::vector<std::string>{"A:done"}));
  EXPECT_EQ(index.walks(), 2u);
  // Without a ticket from earlier, refresh() asks at this very moment and so walks again, though
  // nothing changed.
  EXPECT_EQ(statuses_of(index.refresh()), (std::vector<std::string>{"A:done"}));
  EXPECT_EQ(index.walks(), 3u);
}

// One kept index lives through all the stages and meets a new one at each, so a remembered record
// that outlived its change shows up in some view. Both areas hold a plain folder and a linked one.
TEST_F(RecordIndexTest, AnswersEqualThoseOfReadingEveryRecordAfresh) {
  const fs::path p = batch("incoming", "P", {VideoStatus::pending, VideoStatus::pending});
  const fs::path r = batch("incoming", "R", {VideoStatus::done, VideoStatus::running, VideoStatus::pending},
                           JobStatus::running, /*linked=*/true);
  const fs::path f = batch("done", "F", {VideoStatus::failed, VideoStatus::failed, VideoStatus::done, VideoStatus::cancelled},
                           JobStatus::failed);
  const fs::path l = batch("done", "L", {VideoStatus::failed, VideoStatus::done}, JobStatus::failed, /*linked=*/true);
  batch("incoming", "Q", {VideoStatus::pending}, JobStatus::pending);
  RecordIndex kept(store);
  expect_same_as_fresh(kept, "at first");

  // What the worker and the dashboard do between two polls.
  batch_store::mark_video(r, 1, {.status = VideoStatus::failed, .attempts = 2, .error = "no post-success hint within 120000 ms"},
                          fake.clock);
  // The final check looks for this cancel request on P, so the test stops here if it was not
  // accepted.
  ASSERT_TRUE(batch_store::request_cancel(p, fake.clock));
  batch_store::finalize_batch(store, r, JobStatus::failed);
  fs::remove_all(area_dir(context.folders, "incoming") / "Q");
  batch("incoming", "N", {VideoStatus::pending, VideoStatus::pending, VideoStatus::pending});
  expect_same_as_fresh(kept, "after changes");

  // Failed videos sent again: the batch's resent.json appears, then grows in place (the same
  // modification time: only its size tells), in a folder and behind a link.
  const auto resent_row = [](const std::string& name) {
    return "{\"filename\": \"" + name + "\", \"to_job_id\": \"N\", \"to_filename\": \"" + name + "\", \"at\": \"x\"}";
  };
  root.write(f.lexically_relative(root.scratch()) / batch_store::RESENT_FILE, "[" + resent_row("0.mp4") + "]");
  // root.write takes a path relative to the scratch folder, so the link is resolved first to the
  // folder that really holds the batch.
  root.write(fs::read_symlink(l).lexically_relative(root.scratch()) / batch_store::RESENT_FILE, "[" + resent_row("0.mp4") + "]");
  expect_same_as_fresh(kept, "after a resend");
  EXPECT_EQ(get_resent(kept.refresh(), "F"), 1);
  set_mtime(f / batch_store::RESENT_FILE, fake.clock.now());
  root.write(f.lexically_relative(root.scratch()) / batch_store::RESENT_FILE,
             "[" + resent_row("0.mp4") + ", " + resent_row("1.mp4") + "]");
  set_mtime(f / batch_store::RESENT_FILE, fake.clock.now());
  expect_same_as_fresh(kept, "after a second resend");
  EXPECT_EQ(get_resent(kept.refresh(), "F"), 2);
  EXPECT_EQ(get_resent(kept.refresh(), "L"), 1);

  const Json tasks = Json::parse(dump_json(tasks_list(kept.refresh())));
  bool saw_cancel = false;
  // Accumulates over all tasks, so P may stand anywhere in the list.
  for (const auto& t : tasks["tasks"]) saw_cancel |= t["job_id"] == "P" && t["cancel_requested"] == true;
  EXPECT_TRUE(saw_cancel) << tasks.dump();
}

// The per-day view keeps each video's values in a compact text; written out, every video object
// must say what its record says.
TEST_F(RecordIndexTest, PerDayVideosSayWhatTheirRecordsSay) {
  const fs::path f = batch("done", "F", {VideoStatus::failed, VideoStatus::done, VideoStatus::failed, VideoStatus::pending},
                           JobStatus::failed);
  // The record is read back, altered and written again, so the same Job object later supplies the
  // expected values.
  Job job = batch_store::read_job(f, fake.clock);
  job.videos[0].product_id = "1729384756";
  job.videos[0].note = "";  // an empty text is not a null
  job.videos[1].posted_url = "https://www.tiktok.com/@shop/video/1";
  job.videos[1].scheduled_at = "2025-03-09T08:00";
  // Quotes and a line break must be escaped in the answer, or parsing it would fail or give
  // another text.
  job.videos[1].note = "moved \"by hand\"\n";
  job.videos[2].error.reset();  // failed without a text: category "none", no screenshot looked for
  batch_store::write_job(job, f);

  const Json answer = Json::parse(by_date(RecordIndex(store).refresh(), std::nullopt, fake.clock.now()));
  ASSERT_EQ(answer["dates"].size(), 1u) << answer.dump();
  const Json& videos = answer["dates"][0]["batches"][0]["videos"];
  // Guards the loop below, which indexes the answer by the record's positions.
  ASSERT_EQ(videos.size(), job.videos.size());
  // Only an unset value becomes null; video 0's empty note stays "".
  const auto nullable = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  for (std::size_t i = 0; i < job.videos.size(); ++i) {
    const VideoItem& v = job.videos[i];
    const bool failed = v.status == VideoStatus::failed;
    const std::string category = failed ? categorize_error(v.error) : "none";
    // Whole objects are compared, so a field missing from the answer or added to it fails as well.
    Json expected = Json::object();
    expected["filename"] = v.filename;
    expected["product_id"] = nullable(v.product_id);
    expected["status"] = std::string(batch_store::to_string(v.status));
    expected["attempts"] = v.attempts;
    expected["scheduled_at"] = nullable(v.scheduled_at);
    expected["error"] = nullable(v.error);
    expected["error_category"] = category;
    expected["posted_url"] = nullable(v.posted_url);
    expected["note"] = nullable(v.note);
    expected["screenshot_url"] =
        failed ? nullable(detail::_video_screenshot_url(context.folders, "done", "F", i, v.filename, category)) : Json(nullptr);
    EXPECT_EQ(videos[i], expected) << "video " << i;
  }
  // The expected address comes from the program's own function, so null on both sides would pass
  // the loop; this makes sure a real address was compared.
  EXPECT_TRUE(videos[0]["screenshot_url"].is_string()) << "the fixture's failed video has a screenshot";
}

}  // namespace
}  // namespace zentrel::web
