// One batch's page, sending failed videos again, the week calendar and the intake pre-flight, over
// loopback HTTP on real folders and a real posting ledger.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "base/schedule_zone.h"
#include "base/seams.h"
#include "batch_store/job.h"
#include "batch_store/ledger.h"
#include "support/ledger_events.h"
#include "support/processes.h"
#include "web_fixture.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
namespace bs = batch_store;
using Json = nlohmann::ordered_json;
using testing::WebServer;
using testing::web_config;

// Tests that lay out job records, video files and ledger events on disk, call the web routes over
// HTTP, then check both the JSON answers and the folders. A batch sits in the incoming or done
// area, and the ledger recognises a video by its content hash, so files are written before they
// are hashed. The resend tests follow files out of a finished batch into a new one under incoming.
// The calendar tests place posts by schedule time, ledger time or batch creation, and the
// pre-flight test sets the report beside what submit then accepts.
std::string detail(const net::HttpResponse& r) { return r.json()["detail"].get<std::string>(); }

// Creates missing parent folders first. The stream is a temporary, closed at the end of its
// statement, so the content is on disk before the path is returned and can be hashed at once.
// Binary mode keeps the bytes as given.
fs::path make_file(const fs::path& p, const std::string& content = "video bytes") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

// Builds a record and no file. The product id is parsed from the name: "1729384756_01_blue.mp4"
// gives 1729384756. A pending video has 0 attempts and the other states 2; a done one also gets a
// posted URL.
bs::VideoItem video(const std::string& name, bs::VideoStatus status, std::optional<std::string> error = std::nullopt) {
  bs::VideoItem v;
  v.filename = name;
  v.caption = "#resend caption";
  v.product_id = bs::parse_product_id(name);
  v.status = status;
  v.attempts = status == bs::VideoStatus::pending ? 0 : 2;
  v.error = std::move(error);
  if (status == bs::VideoStatus::done) v.posted_url = "https://www.tiktok.com/@shop/video/1";
  return v;
}

// Appends straight to the ledger file at posting_ledger_path(), to stand for history from before
// the test's requests.
void ledger_event(const char* event, long long code, const std::string& batch, const std::string& filename,
                  const std::string& sha, const std::string& at) {
  bs::PostingLedger(bs::posting_ledger_path()).append(testing::ledger_event(event, code, batch, filename, sha, at));
}

// Gives a test a running web server and the two folders under its data root where batches are
// looked up. Tests write into these folders directly and let the routes find the result.
class BatchPages : public ::testing::Test {
 protected:
  WebServer web{web_config()};
  fs::path incoming() const { return web.root().root() / "data" / "incoming"; }
  fs::path done() const { return web.root().root() / "data" / "done"; }

  // Writes the job record into a folder named after the job id, the same id the URLs carry, and
  // returns that folder. Video files are left to the test, so a record without its file is easy to
  // set up. The account name is fixed, so two accounts differ by their container code alone.
  fs::path batch(const fs::path& area, const std::string& job_id, bs::JobStatus status, std::vector<bs::VideoItem> videos,
                 long long code = 7001, const std::string& created_at = "2025-03-10T09:00:00") {
    bs::Job job;
    job.job_id = job_id;
    job.account_name = "tienda uno";
    job.container_code = code;
    job.created_at = created_at;
    job.status = status;
    job.videos = std::move(videos);
    job.music_name = "Song A";
    job.content_check = false;
    const fs::path dir = area / job_id;
    fs::create_directories(dir);
    bs::write_job(job, dir);
    return dir;
  }
};

TEST_F(BatchPages, DetailShowsSettingsVideosCategoriesAndEveryScreenshotOfAVideo) {
  const std::string id = "Publish_tienda_20250310_090000";
  const fs::path dir = batch(incoming(), id, bs::JobStatus::running,
                             {video("1729384756_01_blue.mp4", bs::VideoStatus::done),
                              video("02_clip.mp4", bs::VideoStatus::failed, "content restricted: see 06c_content_restricted_1.png"),
                              video("03_next.mp4", bs::VideoStatus::pending)});
  // The folder name joins 01, the video's zero-based position in the batch, to its filename
  // 02_clip.mp4.
  const fs::path shots = dir / "_shots" / "01_02_clip.mp4";
  make_file(shots / "06c_content_restricted_1.png", "png");
  make_file(shots / "01_after upload.png", "png");
  // A dot file is left out of the list: of the four files made here, two are expected back.
  make_file(shots / ".partial.png", "png");
  make_file(shots / "06c_content_restricted_1.html", "<html>");  // DOM digests are not thumbnails

  auto r = web.get("/api/task/incoming/" + id + "/detail");
  ASSERT_EQ(r.status, 200) << r.body;
  Json d = r.json();
  EXPECT_EQ(d["settings"]["caption"], "#resend caption");
  EXPECT_EQ(d["settings"]["music_name"], "Song A");
  EXPECT_EQ(d["settings"]["content_check"], false);
  EXPECT_EQ(d["settings"]["product_ids"], Json::array({"1729384756"}));
  EXPECT_TRUE(d["cancellable"].get<bool>());
  ASSERT_EQ(d["videos"].size(), 3u);
  EXPECT_EQ(d["videos"][0]["posted_url"], "https://www.tiktok.com/@shop/video/1");
  const Json& failed = d["videos"][1];
  EXPECT_EQ(failed["error_category"], "content_restricted");
  EXPECT_EQ(failed["attempts"], 2);
  ASSERT_EQ(failed["screenshots"].size(), 2u) << failed.dump();
  // The later shot was written first, so this order comes from the names and not from creation.
  // The label is the name without .png.
  EXPECT_EQ(failed["screenshots"][0]["label"], "01_after upload");
  EXPECT_EQ(failed["screenshots"][1]["label"], "06c_content_restricted_1");
  // The URLs are served by the screenshot route, a blank in a name included.
  for (const auto& shot : failed["screenshots"]) {
    auto img = web.get(shot["url"].get<std::string>());
    EXPECT_EQ(img.status, 200) << shot.dump();
    EXPECT_EQ(img.body, "png");
  }
  EXPECT_EQ(d["videos"][2]["screenshots"], Json::array());

  // A cancel already asked for: no second button.
  ASSERT_EQ(web.post("/api/task/incoming/" + id + "/cancel", Json::object()).status, 200);
  EXPECT_FALSE(web.get("/api/task/incoming/" + id + "/detail").json()["cancellable"].get<bool>());

  EXPECT_EQ(web.get("/api/task/incoming/Publish_none_20250310_090000/detail").status, 404);
  EXPECT_EQ(web.get("/api/task/done/" + id + "/detail").status, 404) << "the area decides where to look";
}

TEST_F(BatchPages, DetailOfABatchWhoseFolderVanishedShowsItsTombstone) {
  const std::string id = "Src_tienda_20250310_090000";
  fs::create_directories(incoming());
  // The link's target is not created, so the batch is listed by name but its folder cannot be
  // read. The parent has to exist before the link can be made.
  fs::create_directory_symlink(web.root().scratch() / "gone" / id, incoming() / id);
  auto r = web.get("/api/task/incoming/" + id + "/detail");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["status"], "source_missing");
  EXPECT_FALSE(r.json()["cancellable"].get<bool>());
}

// A finished batch with four failed videos: one fresh, one whose Post click has no known outcome,
// one whose content was already posted on the account by another batch, one whose file is gone.
class Resend : public BatchPages {
 protected:
  const std::string id = "Publish_tienda_uno_20250310_090000";
  fs::path dir;
  fs::path failed_dir;

  // Sets up one case per failed video. 01_blue has no ledger event; 02_clip has a click but no
  // posted event; 03_seen has its hash posted under another batch and filename, so content alone
  // links them; 04_lost gets no file. 05_ok is done, to show that published videos stay out of a
  // resend.
  void SetUp() override {
    dir = batch(done(), id, bs::JobStatus::failed,
                {video("1729384756_01_blue.mp4", bs::VideoStatus::failed, "post button not enabled within 180s"),
                 video("02_clip.mp4", bs::VideoStatus::failed, "no post-success hint within 60s"),
                 video("03_seen.mp4", bs::VideoStatus::failed, "other"),
                 video("04_lost.mp4", bs::VideoStatus::failed, "other"),
                 video("05_ok.mp4", bs::VideoStatus::done)});
    failed_dir = dir / "_failed";
    make_file(failed_dir / "1729384756_01_blue.mp4", "blue");
    make_file(failed_dir / "1729384756_01_blue.mp4.error.txt", "post button not enabled within 180s");
    make_file(failed_dir / "02_clip.mp4", "clip");
    make_file(failed_dir / "03_seen.mp4", "seen");
    // The hash is taken from the file itself, so the file must be written before this event.
    ledger_event(bs::LEDGER_CLICKED, 7001, id, "02_clip.mp4", bs::sha256_file(failed_dir / "02_clip.mp4"),
                 "2025-03-10T09:40:00");
    ledger_event(bs::LEDGER_POSTED, 7001, "Other_batch_20250301_080000", "01_seen_before.mp4",
                 bs::sha256_file(failed_dir / "03_seen.mp4"), "2025-03-01T08:30:00");
  }

  std::string path(const std::string& tail = "") const { return "/api/task/done/" + id + "/resend" + tail; }
  // The incoming folder may not exist before the first resend. With the error code, iterating it
  // then gives an empty list instead of an exception.
  std::vector<fs::path> incoming_batches() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(incoming(), ec)) out.push_back(e.path());
    return out;
  }
};

TEST_F(Resend, PreviewJudgesEachFailedVideoWithTheLedgerAndMovesNothing) {
  auto r = web.get(path());
  ASSERT_EQ(r.status, 200) << r.body;
  Json p = r.json();
  // Keyed by filename, so the order of the answer does not matter. Comparing the whole map also
  // shows that 05_ok.mp4 is not offered.
  std::map<std::string, std::string> states;
  for (const auto& v : p["videos"]) states[v["filename"].get<std::string>()] = v["state"].get<std::string>();
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"1729384756_01_blue.mp4", "ready"},
                                                         {"02_clip.mp4", "unknown"},
                                                         {"03_seen.mp4", "posted"},
                                                         {"04_lost.mp4", "gone"}}));
  EXPECT_EQ(p["caption"], "#resend caption");
  EXPECT_EQ(p["music_name"], "Song A");
  EXPECT_TRUE(fs::exists(failed_dir / "1729384756_01_blue.mp4"));
  EXPECT_TRUE(incoming_batches().empty());
}

TEST_F(Resend, MakesANewBatchOfTheReadyVideosWithTheSameSettingsAndNotesWhereTheyWent) {
  // The account's failed videos still to be sent again, as the polled listing says (the first poll
  // fills its cache, so the later ones show that the note of a resend is noticed).
  const auto old_batch_counts = [&] {
    const Json listing = web.get("/api/by-account").json();
    for (const auto& a : listing["accounts"])
      for (const auto& b : a["batches"])
        if (b["job_id"] == id) return std::make_tuple(a["failed"].get<int>(), a["needs_resend"].get<int>(), b["resent"].get<int>());
    return std::make_tuple(-1, -1, -1);
  };
  EXPECT_EQ(old_batch_counts(), std::make_tuple(4, 4, 0));
  auto r = web.post(path(), {{"publish_mode", "now"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string new_id = r.json()["job_id"].get<std::string>();
  EXPECT_EQ(r.json()["moved"], Json::array({"1729384756_01_blue.mp4"}));
  // The three left behind are 02_clip, 03_seen and 04_lost.
  EXPECT_EQ(r.json()["left"].size(), 3u);

  const fs::path new_dir = incoming() / new_id;
  // Reads the record from disk rather than trusting the answer, to see what the new batch really
  // carries over.
  const bs::Job job = bs::read_job(new_dir, *base::real_seams().clock);
  EXPECT_EQ(job.container_code, 7001);
  EXPECT_EQ(job.account_name, "tienda uno");
  EXPECT_EQ(job.music_name, std::optional<std::string>("Song A"));
  EXPECT_FALSE(job.content_check);
  ASSERT_EQ(job.videos.size(), 1u);
  EXPECT_EQ(job.videos[0].filename, "1729384756_01_blue.mp4") << "numbered once, not twice";
  EXPECT_EQ(job.videos[0].product_id, std::optional<std::string>("1729384756"));
  EXPECT_EQ(job.videos[0].caption, "#resend caption");
  // Publishing now leaves the video without a schedule time.
  EXPECT_FALSE(job.videos[0].scheduled_at.has_value());
  std::ifstream moved(new_dir / "1729384756_01_blue.mp4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "blue");
  // Its content now waits in the new batch, as a submission's does, so a later one is told.
  bs::PostingLedger ledger(bs::posting_ledger_path());
  const std::string blue_sha = bs::sha256_file(new_dir / "1729384756_01_blue.mp4");
  // The queued event may reach the ledger after the response does, so it is polled for up to ten
  // seconds rather than read once.
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto queued = ledger.content_history(7001, blue_sha).queued;
        return queued.size() == 1 && queued[0].batch_id == new_id;
      },
      std::chrono::seconds(10)))
      << "the resent video is recorded as queued in " << new_id;

  // The refused and flagged files stay; the old record is unchanged and says where the video went.
  EXPECT_FALSE(fs::exists(failed_dir / "1729384756_01_blue.mp4"));
  EXPECT_TRUE(fs::exists(failed_dir / "02_clip.mp4"));
  EXPECT_TRUE(fs::exists(failed_dir / "03_seen.mp4"));
  Json d = web.get("/api/task/done/" + id + "/detail").json();
  EXPECT_EQ(d["status"], "failed");
  EXPECT_EQ(d["videos"][0]["status"], "failed");
  EXPECT_EQ(d["videos"][0]["resent_to"]["job_id"], new_id);
  EXPECT_TRUE(d["videos"][1]["resent_to"].is_null());
  // The failed count stays at 4, as the old record keeps its statuses; one video sent on leaves 4
  // - 1 = 3 to resend.
  EXPECT_EQ(old_batch_counts(), std::make_tuple(4, 3, 1));

  // The flagged video goes only when the operator includes it; then nothing is left to send.
  r = web.post(path(), {{"publish_mode", "now"}});
  EXPECT_EQ(r.status, 409) << r.body;
  r = web.post(path(), {{"publish_mode", "now"}, {"include_unknown", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["moved"], Json::array({"02_clip.mp4"}));
  // The new batch numbers its videos from one again, so 02_clip.mp4 becomes 01_clip.mp4.
  EXPECT_EQ(bs::read_job(incoming() / r.json()["job_id"].get<std::string>(), *base::real_seams().clock).videos[0].filename,
            "01_clip.mp4");
  EXPECT_EQ(web.get("/api/task/done/" + id + "/detail").json()["resent"].size(), 2u);
  // Two of four were sent on. The other two, already posted and without a file, still count as
  // needing a resend although this route does not send them.
  EXPECT_EQ(old_batch_counts(), std::make_tuple(4, 2, 2));
}

// A failure whose category says a retry does not mend it (the product is not in the shop, the
// content is restricted) is held back with the category's advice, and goes only when the operator
// ticks it.
TEST_F(BatchPages, AFailureARetryDoesNotMendIsSentAgainOnlyWhenAskedFor) {
  const std::string job_id = "Publish_tienda_dos_20250310_090000";
  const fs::path folder = batch(done(), job_id, bs::JobStatus::failed,
                                {video("1729384756_01_nope.mp4", bs::VideoStatus::failed, "product not found: 1729384756"),
                                 video("02_flagged.mp4", bs::VideoStatus::failed, "ContentRestricted: see 07.png"),
                                 video("03_odd.mp4", bs::VideoStatus::failed, "something odd")});
  // The name doubles as the content, so the three hashes differ and no file passes for a copy of
  // another.
  for (const char* name : {"1729384756_01_nope.mp4", "02_flagged.mp4", "03_odd.mp4"})
    make_file(folder / "_failed" / name, name);
  const std::string at = "/api/task/done/" + job_id + "/resend";

  const Json plan = web.get(at).json();
  // A list here, not a map: the plan is expected in the order of the batch's videos. An error text
  // that fits no known category counts as ready.
  std::vector<std::string> states;
  for (const auto& v : plan["videos"]) states.push_back(v["state"].get<std::string>());
  EXPECT_EQ(states, (std::vector<std::string>{"not_retryable", "not_retryable", "ready"}));
  // The two phrases looked for say that the product is not in the shop and that a retry is no use.
  EXPECT_NE(plan["videos"][0]["note"].get<std::string>().find("商品不在店铺"), std::string::npos) << plan.dump();
  EXPECT_NE(plan["videos"][0]["note"].get<std::string>().find("重试没有用"), std::string::npos) << plan.dump();
  EXPECT_EQ(plan["counts"]["not_retryable"], 2);
  EXPECT_EQ(plan["counts"]["ready"], 1);

  auto r = web.post(at, {{"publish_mode", "now"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["moved"], Json::array({"03_odd.mp4"}));
  EXPECT_TRUE(fs::exists(folder / "_failed" / "1729384756_01_nope.mp4")) << "held back";
  // The one ready video left with the first request, so the same request now finds two held-back
  // videos and is refused.
  r = web.post(at, {{"publish_mode", "now"}});
  EXPECT_EQ(r.status, 409) << "nothing left that a retry mends";
  // include_not_retryable is a flag of its own, apart from include_unknown, and releases both
  // held-back videos at once.
  r = web.post(at, {{"publish_mode", "now"}, {"include_not_retryable", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["moved"], Json::array({"1729384756_01_nope.mp4", "02_flagged.mp4"}));
}

// A batch stopped by the sign-in page at its second video: the first was published, the second
// failed and kept its file in place, the last two were never tried. Every unpublished video is
// counted as still to send and goes in one resend; afterwards each says where it went.
TEST_F(BatchPages, AStoppedBatchSendsEveryVideoItDidNotPublish) {
  const std::string job_id = "Publish_tienda_uno_20250311_090000";
  // The category is set on the record as well as the error text, since this failure is the one
  // that stopped the batch.
  bs::VideoItem stopped = video("02_b.mp4", bs::VideoStatus::failed, "login required: redirected to sign-in");
  stopped.category = base::FailureCategory::login_required;
  const fs::path folder = batch(done(), job_id, bs::JobStatus::failed,
                                {video("01_a.mp4", bs::VideoStatus::done), stopped,
                                 video("03_c.mp4", bs::VideoStatus::pending), video("04_d.mp4", bs::VideoStatus::pending)});
  // These files lie in the batch folder itself and not in _failed, so a resend has to look in both
  // places.
  for (const char* name : {"02_b.mp4", "03_c.mp4", "04_d.mp4"}) make_file(folder / name, name);
  make_file(folder / "_done" / "01_a.mp4", "a");
  const std::string at = "/api/task/done/" + job_id + "/resend";

  const Json account = web.get("/api/by-account").json()["accounts"][0];
  // Unsent counts the two videos that were not tried; needs_resend adds the failed one, 2 + 1 = 3.
  EXPECT_EQ(account["unsent"], 2);
  EXPECT_EQ(account["pending"], 0) << "nothing waits in the queue";
  EXPECT_EQ(account["needs_resend"], 3);
  EXPECT_EQ(account["badge"], "needs_resend");

  Json plan = web.get(at).json();
  EXPECT_EQ(plan["counts"]["ready"], 3) << plan.dump();
  auto r = web.post(at, {{"publish_mode", "now"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["moved"], Json::array({"02_b.mp4", "03_c.mp4", "04_d.mp4"}));
  const fs::path new_dir = incoming() / r.json()["job_id"].get<std::string>();
  EXPECT_EQ(bs::read_job(new_dir, *base::real_seams().clock).videos.size(), 3u);
  // Numbering restarts and closes the gap left by the published first video: 02_b.mp4 becomes
  // 01_b.mp4, and so on.
  for (const char* name : {"01_b.mp4", "02_c.mp4", "03_d.mp4"}) EXPECT_TRUE(fs::exists(new_dir / name)) << name;

  // The same plan asked for again: the three files have left, so they count as gone, and the note
  // says which batch each was resent to.
  plan = web.get(at).json();
  EXPECT_EQ(plan["counts"]["gone"], 3);
  EXPECT_NE(plan["videos"][1]["note"].get<std::string>().find("重发到批次 " + r.json()["job_id"].get<std::string>()),
            std::string::npos)
      << plan.dump();
  EXPECT_EQ(web.get("/api/by-account").json()["accounts"][0]["needs_resend"], 0);
}

TEST_F(Resend, ANewFirstTimeIsCheckedAndPlansTheNewBatch) {
  const auto now = base::real_seams().schedule_now();
  // Thirty minutes ahead is under the required lead time; the message looked for says that the
  // schedule time is too near.
  auto r = web.post(path(), {{"first_schedule_at", base::format_iso_seconds(now + std::chrono::minutes(30))}});
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(detail(r).find("排程时间太近"), std::string::npos) << detail(r);
  EXPECT_TRUE(fs::exists(failed_dir / "1729384756_01_blue.mp4")) << "a refusal moves nothing";

  // Midnight today plus two days and ten hours lies between 34 and 58 hours ahead, whatever the
  // time of day, so it clears the lead time. Minute precision makes the text equal to the stored
  // schedule time.
  const std::string first = base::format_iso_minutes(date::floor<date::days>(now) + date::days{2} + std::chrono::hours(10));
  r = web.post(path(), {{"first_schedule_at", first}});
  ASSERT_EQ(r.status, 200) << r.body;
  const bs::Job job = bs::read_job(incoming() / r.json()["job_id"].get<std::string>(), *base::real_seams().clock);
  // A single video is ready, so it takes the first time itself.
  EXPECT_EQ(job.videos[0].scheduled_at, std::optional<std::string>(first));
}

TEST_F(Resend, AFailedCreationPutsTheFilesBackInFailed) {
  // Every batch name of the next minute is taken, so creation fails after the files were gathered.
  const auto now = base::real_seams().schedule_now();
  // A batch name ends in a stamp with seconds. Taking 70 consecutive ones leaves room for the
  // request to arrive late and still collide.
  for (int s = 0; s < 70; ++s)
    fs::create_directories(incoming() / ("Publish_tienda_uno_" + base::format_stamp(now + std::chrono::seconds(s))));
  auto r = web.post(path(), {{"publish_mode", "now"}});
  ASSERT_EQ(r.status, 500) << r.body;
  EXPECT_NE(detail(r).find("batch dir already exists"), std::string::npos) << detail(r);
  EXPECT_TRUE(fs::exists(failed_dir / "1729384756_01_blue.mp4"));
  std::size_t entries = 0;
  // The moved file must be back beside its error text and the two videos that stayed: 2 + 2 = 4
  // entries.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(failed_dir)) ++entries;
  EXPECT_EQ(entries, 4u) << "three videos and one error text, no staging folder left";
}

TEST_F(Resend, OnlyFinishedBatchesAndOwnPagesMaySendAgain) {
  // A batch that is still running is refused for the preview as well as for the resend, even with
  // a failed video in it.
  batch(incoming(), "Publish_tienda_uno_20250310_100000", bs::JobStatus::running,
        {video("01_a.mp4", bs::VideoStatus::failed, "x")});
  EXPECT_EQ(web.get("/api/task/incoming/Publish_tienda_uno_20250310_100000/resend").status, 409);
  EXPECT_EQ(web.post("/api/task/incoming/Publish_tienda_uno_20250310_100000/resend", Json::object()).status, 409);
  // A foreign Origin is refused although the same body would be accepted from an own page; the
  // file check shows that nothing moved.
  auto r = web.post(path(), {{"publish_mode", "now"}}, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(fs::exists(failed_dir / "1729384756_01_blue.mp4"));
  // An array where a boolean belongs is a malformed request and gets 422, apart from the 409 of a
  // valid request with nothing to send.
  EXPECT_EQ(web.post(path(), {{"include_unknown", Json::array()}}).status, 422);
}

TEST_F(BatchPages, CalendarShowsTheWeeksPostsPerAccountWithTheirState) {
  bs::VideoItem scheduled = video("01_a.mp4", bs::VideoStatus::pending);
  scheduled.scheduled_at = "2025-03-12T10:05";
  // The week from Monday the 10th ends before midnight on the 17th: this post, at that very
  // minute, belongs to the next week, while 23:55 on the 16th below is still inside.
  bs::VideoItem next_week = video("02_b.mp4", bs::VideoStatus::pending);
  next_week.scheduled_at = "2025-03-17T00:00";
  bs::VideoItem failed = video("03_c.mp4", bs::VideoStatus::failed, "captcha seen");
  failed.scheduled_at = "2025-03-16T23:55";
  batch(done(), "Publish_zeta_20250310_090000", bs::JobStatus::failed, {scheduled, next_week, failed}, 8002);
  // Published at once: its time is the ledger's.
  batch(done(), "Publish_alfa_20250309_090000", bs::JobStatus::done, {video("01_now.mp4", bs::VideoStatus::done)}, 7001,
        "2025-03-09T23:50:00");
  // The batch was created at 23:50 on the 9th, in the week before. The ledger's 00:10 on the 10th
  // is what brings the post into this week.
  ledger_event(bs::LEDGER_POSTED, 7001, "Publish_alfa_20250309_090000", "01_now.mp4", "abc", "2025-03-10T00:10:00");

  auto r = web.get("/api/calendar?week_start=2025-03-10");
  ASSERT_EQ(r.status, 200) << r.body;
  Json c = r.json();
  EXPECT_EQ(c["days"].front(), "2025-03-10");
  EXPECT_EQ(c["days"].back(), "2025-03-16");
  EXPECT_EQ(c["prev"], "2025-03-03");
  // Both accounts carry the same name and stay separate by container code. 7001 comes first
  // although its batch was written second.
  ASSERT_EQ(c["accounts"].size(), 2u) << c.dump();
  EXPECT_EQ(c["accounts"][0]["account_name"], "tienda uno");
  const Json& alfa = c["accounts"][0]["posts"];
  ASSERT_EQ(alfa.size(), 1u);
  EXPECT_EQ(alfa[0]["at"], "2025-03-10T00:10");
  EXPECT_EQ(alfa[0]["kind"], "published");
  const Json& zeta = c["accounts"][1]["posts"];
  ASSERT_EQ(zeta.size(), 2u) << "the post of the next week is left out";
  EXPECT_EQ(zeta[0]["at"], "2025-03-12T10:05");
  EXPECT_EQ(zeta[0]["status"], "pending");
  EXPECT_EQ(zeta[1]["status"], "failed");
  EXPECT_EQ(zeta[1]["error_category"], "captcha");
  EXPECT_EQ(zeta[1]["job_id"], "Publish_zeta_20250310_090000");

  // In this week just the post at 00:00 on the 17th falls due, so the first account listed is
  // 8002; one without posts in the week takes no place.
  EXPECT_EQ(web.get("/api/calendar?week_start=2025-03-17").json()["accounts"][0]["posts"].size(), 1u);
  // The text has the form of a date, but February has no 30th.
  EXPECT_EQ(web.get("/api/calendar?week_start=2025-02-30").status, 400);
  // Without a start, the week is this week's, from Monday.
  Json now_week = web.get("/api/calendar").json();
  EXPECT_EQ(now_week["days"].size(), 7u);
  // Dates written year first compare as text in calendar order, so these two lines check that
  // today lies in the half-open range from week_start to next.
  EXPECT_LE(now_week["week_start"].get<std::string>(), now_week["today"].get<std::string>());
  EXPECT_GT(now_week["next"].get<std::string>(), now_week["today"].get<std::string>());
}

// Posts without a schedule time lie between their batch's creation and now, so weeks after this one
// hold only scheduled posts; a batch made today still shows in this week.
TEST_F(BatchPages, CalendarAroundTodayKeepsScheduledAndUnscheduledPostsWhereTheyFall) {
  // Creation time is now in the schedule's zone, so both batches fall in the week that the
  // calendar calls the current one.
  const std::string now = base::format_iso_seconds(base::to_schedule_local(std::chrono::system_clock::now()));
  const Json this_week = web.get("/api/calendar").json();
  // The week's bounds are taken from the server's answer, so the test does not repeat the
  // calendar's own arithmetic.
  const std::string next_week = this_week["next"].get<std::string>();
  bs::VideoItem ahead = video("02_later.mp4", bs::VideoStatus::pending);
  ahead.scheduled_at = next_week + "T08:30";
  batch(incoming(), "Publish_hoy_mixed", bs::JobStatus::pending, {video("01_now.mp4", bs::VideoStatus::pending), ahead},
        7001, now);
  batch(done(), "Publish_hoy_done", bs::JobStatus::done, {video("01_done.mp4", bs::VideoStatus::done)}, 8002, now);

  struct Case {
    std::string query;
    std::vector<std::string> posts;  // "job_id/filename/kind", in the answer's order
  };
  // The mixed batch is split over two weeks: its unscheduled video shows now, its scheduled one
  // next week. The done video has no ledger event and still shows in the week of its batch. The
  // week before is empty.
  const Case cases[] = {
      {"", {"Publish_hoy_mixed/01_now.mp4/immediate", "Publish_hoy_done/01_done.mp4/published"}},
      {"?week_start=" + next_week, {"Publish_hoy_mixed/02_later.mp4/scheduled"}},
      {"?week_start=" + this_week["prev"].get<std::string>(), {}},
  };
  for (const Case& c : cases) {
    auto r = web.get("/api/calendar" + c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json answer = r.json();
    std::vector<std::string> posts;
    for (const auto& account : answer["accounts"])
      for (const auto& p : account["posts"])
        posts.push_back(p["job_id"].get<std::string>() + "/" + p["filename"].get<std::string>() + "/" +
                        p["kind"].get<std::string>());
    // Both sides are sorted, so the comparison covers which posts appear and not the order they
    // come in.
    std::sort(posts.begin(), posts.end());
    std::vector<std::string> expected = c.posts;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(posts, expected) << "week " << c.query;
  }
}

// First checks the report, file by file and for the caption, then submits some of the same files
// to show that blocking problems are refused and warnings are not.
TEST_F(BatchPages, PreflightReportsProblemsPerFileAndSubmitRefusesWhatWouldCertainlyFail) {
  const fs::path src = web.home() / "drop";
  // Contents of their own: the same content twice would be reported as well.
  const fs::path good = make_file(src / "1729384756_good.mp4", "good");
  const fs::path empty = make_file(src / "empty.mp4", "");
  // Nine digits, one fewer than the ten of the good file, give a warning; the 21 digits of the
  // next file are blocking.
  const fs::path short_id = make_file(src / "123456789_short.mp4", "short");
  const fs::path long_id = make_file(src / "123456789012345678901_long.mp4", "long");
  // A folder with a video's name: the path exists, but it cannot be read as a file.
  const fs::path folder = src / "folder.mp4";
  fs::create_directories(folder);
  const fs::path posted = make_file(src / "posted.mp4", "posted before");
  const fs::path numbered = make_file(src / "01_numbered.mp4", "numbered");
  // Recorded under another batch and filename, so the match can come from the content hash alone.
  ledger_event(bs::LEDGER_POSTED, 7001, "Old_20250301_080000", "01_x.mp4", bs::sha256_file(posted), "2025-03-01T08:30:00");

  Json paths = Json::array();
  // This order is the order of the expected table below, which is matched by index.
  for (const auto& p : {good, empty, short_id, long_id, folder, posted, numbered}) paths.push_back(p.string());
  auto r = web.post("/api/preflight", {{"container_code", 7001}, {"caption", std::string(2201, 'a')}, {"paths", paths}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_FALSE(j["ok"].get<bool>());
  EXPECT_EQ(j["caption"]["length"], 2201);
  ASSERT_EQ(j["caption"]["problems"].size(), 1u);
  struct Expect {
    std::string code;
    bool blocking;
  };
  // One row per path, in request order. An empty row means that no problem may be reported, which
  // the size check enforces.
  const std::vector<std::vector<Expect>> expected = {
      {}, {{"empty", true}}, {{"product_id", false}}, {{"product_id", true}}, {{"unreadable", true}}, {{"already_posted", false}},
      {} /* a numbering prefix is no product id cut short */};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& problems = j["files"][i]["problems"];
    ASSERT_EQ(problems.size(), expected[i].size()) << j["files"][i].dump();
    for (std::size_t k = 0; k < expected[i].size(); ++k) {
      EXPECT_EQ(problems[k]["code"], expected[i][k].code) << i;
      EXPECT_EQ(problems[k]["blocking"], expected[i][k].blocking) << i;
    }
  }
  // Before an account is chosen, a copy within the submission is found all the same.
  const fs::path copy = src / "1729384756_copy.mp4";
  // Identical bytes under another name. The first file stays without a problem and the second one
  // is flagged, so the order of the paths decides which counts as the copy.
  fs::copy_file(good, copy);
  r = web.post("/api/preflight", {{"paths", Json::array({good.string(), copy.string()})}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json()["files"][0]["problems"].empty()) << r.body;
  ASSERT_EQ(r.json()["files"][1]["problems"].size(), 1u) << r.body;
  EXPECT_EQ(r.json()["files"][1]["problems"][0]["code"], "duplicate_in_submission");
  fs::remove(copy);

  // A caption of exactly 2,200 characters (not bytes) passes.
  std::string caption;
  // In UTF-8 this letter takes two bytes, so the caption is 2,200 characters but 4,400 bytes; a
  // limit on bytes would refuse it.
  for (int i = 0; i < 2200; ++i) caption += "é";
  r = web.post("/api/preflight", {{"caption", caption}, {"paths", Json::array({good.string()})}});
  EXPECT_TRUE(r.json()["ok"].get<bool>()) << r.body;

  // Wraps each path in an object, the shape submit expects, with the account and publish mode held
  // fixed so that files and caption are what varies.
  auto submit = [&](const std::vector<fs::path>& files, const std::string& cap) {
    Json items = Json::array();
    for (const auto& f : files) items.push_back({{"path", f.string()}});
    return web.post("/api/submit", {{"container_code", 7001}, {"account_name", "tienda uno"}, {"items", items},
                                    {"caption", cap}, {"publish_mode", "now"}});
  };
  // One good file among two blocking ones: the whole submission is refused, and the message names
  // both bad files instead of stopping at the first.
  r = submit({good, empty, long_id}, "#ok");
  ASSERT_EQ(r.status, 400) << r.body;
  EXPECT_NE(detail(r).find("empty.mp4"), std::string::npos) << detail(r);
  EXPECT_NE(detail(r).find("123456789012345678901_long.mp4"), std::string::npos) << detail(r);
  EXPECT_TRUE(fs::exists(good)) << "a refusal moves nothing";
  // One character over the limit is enough for a refusal, even with a file that has no problem.
  r = submit({good}, std::string(2201, 'a'));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(detail(r).find("2200"), std::string::npos) << detail(r);
  // Comes last, as the refusals above need the good file still in its place. The nine-digit name
  // was reported as not blocking, so it goes through.
  EXPECT_EQ(submit({good, short_id}, "#ok").status, 200) << "a warning does not block";
}

}  // namespace
}  // namespace zentrel
