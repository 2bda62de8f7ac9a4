// The intake endpoints over loopback HTTP on real folders.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <date/date.h>

#include "base/schedule_zone.h"
#include "base/seams.h"
#include "base/clock.h"
#include "batch_store/ledger.h"
#include "batch_store/queue.h"
#include "support/processes.h"
#include "sim/hubstudio_sim.h"
#include "web_fixture.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::WebServer;
using testing::web_config;

// Works only for answers whose detail is a plain string, as the 400, 403 and 409 checks expect.
// The 422 answers carry an array there, on which get<std::string>() throws, so those tests read
// detail[0]["loc"] themselves.
std::string detail(const net::HttpResponse& r) { return r.json()["detail"].get<std::string>(); }

// The content is nothing but size copies of 'x', so two files of equal size have the same SHA-256
// and files of different sizes do not. Tests that depend on posted, queued or repeated content
// pick their sizes for this; changing a size can turn fresh content into a repeat. The temporary
// stream closes at the end of its statement, so the file is complete on return.
fs::path make_file(const fs::path& p, size_t size = 10) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  return p;
}

// Encodes byte by byte, so a multi-byte UTF-8 character becomes several escapes. The slash stays
// as it is, which keeps paths readable in the query. The loop variable is unsigned because isalnum
// and the shift below need a value that is not negative.
std::string pct(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

// Reads the real clock at each call, so the result is relative to the moment of the test. The text
// must carry no timezone offset, as the submission refuses one.
std::string mx_in(std::chrono::minutes ahead) {
  return base::format_iso_seconds(base::real_seams().schedule_now() + ahead);
}

// GoogleTest builds a new fixture object for each test, so each TEST_F gets its own server with
// the default test configuration. Tests that need other settings use plain TEST and construct
// their own WebServer.
class IntakeTest : public ::testing::Test {
 protected:
  WebServer web{web_config()};
};

TEST_F(IntakeTest, ScanGroupsVideosByFolderAndSkipsBatchFolders) {
  fs::path root = web.home() / "videos";
  make_file(root / "a.mp4");
  make_file(root / "B.MP4", 1572864);  // capital extension, 1.5 MiB
  make_file(root / ".hidden.mp4");     // hidden names are scanned
  make_file(root / "notes.txt");
  make_file(root / "set_1234" / "c.mov");                       // ends in "_" and four digits: scanned
  make_file(root / "Shop_acc_20260101_120000" / "done.mp4");    // a batch folder: skipped
  make_file(root / "deep" / "inner" / "e.mp4");                 // two levels down: not listed
  fs::create_directories(root / "empty");

  // The blanks around the path and the leading ~ are deliberate: the scan succeeds only if the
  // server trims the text and expands the home folder.
  auto r = web.post("/api/scan", {{"path", "  ~/videos  "}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  // The server answers with resolved paths. The home folder may itself be reached through a
  // symlink, so the expected values are built from the canonical root.
  fs::path resolved = fs::canonical(root);
  EXPECT_EQ(j["root"], resolved.string());
  // The four are .hidden.mp4, B.MP4, a.mp4 and c.mov. The text file, the batch folder's video and
  // the one two levels down do not count, and the folder without videos gets no group.
  EXPECT_EQ(j["count"], 4);
  ASSERT_EQ(j["groups"].size(), 2u) << j.dump();
  EXPECT_EQ(j["groups"][0]["folder"], ".");
  Json names = Json::array();
  for (const auto& it : j["groups"][0]["items"]) names.push_back(it["filename"]);
  // Names come in byte order, not alphabetical order without regard to case: '.' is 0x2E, 'B' is
  // 0x42 and 'a' is 0x61.
  EXPECT_EQ(names, Json::array({".hidden.mp4", "B.MP4", "a.mp4"}));
  // 1572864 bytes divided by 1048576 is exactly 1.5, so the comparison needs no tolerance.
  EXPECT_EQ(j["groups"][0]["items"][1]["size_mb"], 1.5);
  EXPECT_EQ(j["groups"][0]["items"][1]["path"], (resolved / "B.MP4").string());
  EXPECT_EQ(j["groups"][1]["folder"], "set_1234");
  EXPECT_EQ(j["groups"][1]["items"][0]["path"], (resolved / "set_1234" / "c.mov").string());
}

TEST_F(IntakeTest, ScanRefusesMissingPathsAndFiles) {
  fs::path file = make_file(web.home() / "one.mp4");
  auto r = web.post("/api/scan", {{"path", (web.home() / "gone").string()}});
  EXPECT_EQ(r.status, 400);
  // The missing folder has no canonical form of its own, so the expected text resolves the
  // existing home and appends the last part.
  EXPECT_EQ(detail(r), "path not found: " + (fs::canonical(web.home()) / "gone").string());
  r = web.post("/api/scan", {{"path", file.string()}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r), "not a directory: " + fs::canonical(file).string());
  // A body without the field fails on its shape, before any path is looked at: 422 instead of 400,
  // with the place of the error in loc.
  r = web.post("/api/scan", Json::object());
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.json()["detail"][0]["loc"], Json::array({"body", "path"}));
}

TEST_F(IntakeTest, ListDirsFindsTheNearestExistingFolder) {
  fs::path home = fs::canonical(web.home());
  fs::create_directories(home / "clips" / "b");
  fs::create_directories(home / "clips" / "a");
  fs::create_directories(home / "clips" / ".cache");
  make_file(home / "clips" / "file.mp4");
  fs::create_directory_symlink(home / "clips" / "a", home / "clips" / "link");

  struct Case {
    std::string path;
    fs::path expect;
  };
  // A file leads to the folder that holds it, and a path with missing parts climbs until something
  // exists: for vanished/deeper that takes two steps up to clips.
  const Case cases[] = {
      {(home / "clips" / "file.mp4").string(), home / "clips"},
      {(home / "clips" / "vanished" / "deeper").string(), home / "clips"},
      {"", web.home()},
      {"~/clips", home / "clips"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = web.post("/api/list-dirs", {{"path", c.path}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["path"], c.expect.string());
    EXPECT_EQ(r.json()["parent"], c.expect.parent_path().string());
  }
  auto clips = web.post("/api/list-dirs", {{"path", (home / "clips").string()}}).json();
  // The list leaves out the hidden .cache and the plain file.mp4, and keeps the symlink because it
  // points to a folder. Names are compared in sorted order, although b was created before a.
  EXPECT_EQ(clips["dirs"], Json::array({"a", "b", "link"}));

  // The root is checked apart from the cases above because parent_path() of "/" is "/" again,
  // while the endpoint must answer null so that a caller knows it can go no higher.
  auto top = web.post("/api/list-dirs", {{"path", "/"}}).json();
  EXPECT_EQ(top["path"], "/");
  EXPECT_TRUE(top["parent"].is_null());
}

TEST_F(IntakeTest, FileIsServedWithRangesOnlyInsideHome) {
  fs::path home = fs::canonical(web.home());
  make_file(home / "v" / "clip.mp4", 1000);
  // The neighbour's full path begins with the full text of the home path. A check that compared
  // only leading characters, without the separator after them, would take it for a part of home.
  fs::path sibling = home.parent_path() / (home.filename().string() + "-evil");
  make_file(sibling / "secret.mp4");
  fs::path outside = make_file(home.parent_path() / "outside" / "x.mp4");
  // The link lies inside home but its target does not, so the request is refused only if the
  // location is judged after symlinks are resolved.
  fs::create_symlink(outside, home / "v" / "escape.mp4");

  auto q = [](const fs::path& p) { return "/api/file?path=" + pct(p.string()); };
  auto r = web.get(q(home / "v" / "clip.mp4"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 1000u);
  // rfind with position 0 tests for a prefix, so parameters after the media type are allowed.
  EXPECT_EQ(r.header("Content-Type").rfind("video/mp4", 0), 0u) << r.header("Content-Type");

  // Both ends of a byte range are inclusive, so 100-199 is 100 bytes; the number after the slash
  // in Content-Range is the size of the whole file.
  r = web.get(q(home / "v" / "clip.mp4"), {{"Range", "bytes=100-199"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body.size(), 100u);
  EXPECT_EQ(r.header("Content-Range"), "bytes 100-199/1000");

  for (const fs::path& refused : {sibling / "secret.mp4", home / "v" / "escape.mp4", fs::path("/etc/passwd")}) {
    SCOPED_TRACE(refused.string());
    r = web.get(q(refused));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(detail(r), "path outside HOME");
  }
  // Inside home, a missing file and a folder both answer 404. The 403 above therefore speaks of
  // the location alone.
  for (const fs::path& missing : {home / "v" / "nope.mp4", home / "v"}) {
    r = web.get(q(missing));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(detail(r), "Not Found");
  }
  // The tilde is sent as it is, so this endpoint has to expand it before it decides whether the
  // path lies inside home.
  EXPECT_EQ(web.get("/api/file?path=~/v/clip.mp4").status, 200);
}

// The common body for account 7001 in schedule mode; tests overwrite or erase fields for their
// case. The files need not exist, which lets a test submit a missing one. The caption on each item
// is there to show that it has no effect: the created job carries another.
Json submission(const std::vector<fs::path>& videos, const fs::path& source_root) {
  Json items = Json::array();
  for (const auto& v : videos) items.push_back({{"path", v.string()}, {"caption", "ignored"}});
  return {{"container_code", 7001}, {"account_name", "Shop A"}, {"items", items},
          {"source_root", source_root.string()}, {"publish_mode", "schedule"}};
}

TEST_F(IntakeTest, SubmitChecksItemsAndTheFirstTime) {
  fs::path src = web.home() / "drop";
  fs::path v1 = make_file(src / "1729384756_blue.mp4");
  fs::path v2 = make_file(src / "clip.mp4");

  Json body = submission({}, src);
  auto r = web.post("/api/submit", body);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r), "no items");

  // One missing file is enough to refuse the whole submission, including the video that does
  // exist.
  body = submission({v1, src / "gone.mp4"}, src);
  r = web.post("/api/submit", body);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r), "missing: " + (src / "gone.mp4").string());

  body = submission({v1, v2}, src);
  // One minute short of the required hour. The next test takes 61 minutes, so the two enclose the
  // limit.
  body["first_schedule_at"] = mx_in(std::chrono::minutes(59));
  r = web.post("/api/submit", body);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r).rfind("排程时间太近：", 0), 0u) << detail(r);
  // Only the fixed text between the two times is compared, since the times themselves depend on
  // when the test runs.
  EXPECT_NE(detail(r).find("（墨西哥城时间），请选择至少1小时后的时间（最早 "), std::string::npos);

  body["first_schedule_at"] = "next tuesday";
  r = web.post("/api/submit", body);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r), "bad first_schedule_at: Invalid isoformat string: 'next tuesday'");

  // The date is far enough ahead to pass the one-hour rule, so the offset alone causes the
  // refusal.
  body["first_schedule_at"] = "2030-01-01T10:00:00+00:00";
  r = web.post("/api/submit", body);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r), "first_schedule_at must be naive (no timezone offset)");

  EXPECT_TRUE(fs::exists(v1) && fs::exists(v2)) << "refusals leave the videos where they are";

  // The body still holds the time with an offset, so the 422 also shows that the shape of the body
  // is checked before the time is.
  body.erase("container_code");
  r = web.post("/api/submit", body);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.json()["detail"][0]["loc"], Json::array({"body", "container_code"}));
}

TEST_F(IntakeTest, SubmitSixtyOneMinutesAheadCreatesTheBatch) {
  fs::path src = web.home() / "drop";
  fs::path v1 = make_file(src / "1729384756_blue.mp4");
  fs::path v2 = make_file(src / "clip.mp4");
  Json body = submission({v1, v2}, src);
  // The extra minute absorbs the time that passes between building this text and the server's own
  // reading of the clock.
  body["first_schedule_at"] = mx_in(std::chrono::minutes(61));
  body["caption"] = "";
  auto r = web.post("/api/submit", body);
  ASSERT_EQ(r.status, 200) << r.body;
  fs::path batch = r.json()["path"].get<std::string>();
  // The folder's name and the job id are the same string, so either one leads to the other.
  EXPECT_EQ(batch.filename().string(), r.json()["job_id"].get<std::string>());
  EXPECT_EQ(batch.parent_path(), fs::canonical(web.home()));  // beside the source folder
  ASSERT_TRUE(fs::exists(batch / "job.json"));
  Json job = Json::parse(testing::read_file(batch / "job.json"));
  EXPECT_EQ(job["status"], "pending");
  EXPECT_EQ(job["container_code"], 7001);
  ASSERT_EQ(job["videos"].size(), 2u);
  EXPECT_EQ(job["videos"][0]["caption"], "#fyp <b>") << "an empty caption takes the configured one";
  EXPECT_FALSE(job["videos"][0]["scheduled_at"].is_null());
  // Submitting moves the videos into the batch folder and does not copy them, so the original path
  // is gone.
  EXPECT_FALSE(fs::exists(v1));
}

// A new batch of an account keeps the low end of the interval (25 minutes) away from the account's
// times planned before: those of its queued batch and its scheduled post in the ledger. The preview
// says which time moved and why; ignore_spacing, or another account, plans as before.
TEST_F(IntakeTest, ANewBatchKeepsAwayFromTheAccountsTimesPlannedBefore) {
  // Reads the planned times back from the job.json on disk, so the checks cover what was stored
  // and not only what was answered. It fits scheduled batches only: a null scheduled_at makes
  // get<std::string>() throw.
  const auto times_of = [](const fs::path& batch) {
    std::vector<base::LocalTime> out;
    const Json job = Json::parse(testing::read_file(batch / "job.json"));
    for (const auto& v : job["videos"])
      out.push_back(*base::parse_local_datetime(v["scheduled_at"].get<std::string>()));
    return out;
  };
  const fs::path src = web.home() / "first";
  Json body = submission({make_file(src / "a.mp4", 10), make_file(src / "b.mp4", 11)}, src);
  body["first_schedule_at"] = mx_in(std::chrono::minutes(90));
  auto r = web.post("/api/submit", body);
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<base::LocalTime> taken = times_of(r.json()["path"].get<std::string>());
  // A post the platform holds for later, an hour after the queued batch.
  batch_store::LedgerEvent posted;
  posted.event = batch_store::LEDGER_POSTED;
  posted.container_code = 7001;
  posted.batch_id = "earlier";
  posted.filename = "01_x.mp4";
  // Formatted to the minute, like the times it is compared with later. An hour after the last
  // queued time T still leaves room for one video between the two, from T+25 to T+35 minutes.
  posted.scheduled_at = base::format_iso_minutes(taken.back() + std::chrono::hours(1));
  posted.at = mx_in(std::chrono::minutes(0));
  batch_store::PostingLedger(batch_store::posting_ledger_path()).append(posted);
  // From here on taken.back() is the ledger's post and taken.front() the queued batch's first
  // time, so the loop below meets one clash from each source.
  taken.push_back(*base::parse_local_datetime(*posted.scheduled_at));
  // The two tests together mean a distance below 25 minutes in either direction. With 10:00 taken,
  // 10:20 fails, as 20 and -20 are both below 25, while 10:25 passes.
  const auto apart = [&](const std::vector<base::LocalTime>& times) {
    for (const auto& t : times)
      for (const auto& x : taken)
        if (t - x < std::chrono::minutes(25) && x - t < std::chrono::minutes(25)) return false;
    return true;
  };
  const auto preview_times = [](const Json& p) {
    std::vector<base::LocalTime> out;
    for (const auto& t : p["times"]) out.push_back(*base::parse_local_datetime(t.get<std::string>()));
    return out;
  };

  // Asks for a first time that is exactly a taken one. That is why planned and near must both
  // equal the requested time, and moved_to the first time in the answer.
  for (const base::LocalTime& clash : {taken.front(), taken.back()}) {
    const std::string first = base::format_iso_minutes(clash);
    Json p = web.post("/api/preview-schedule", {{"count", 3}, {"first_schedule_at", first}, {"container_code", 7001}}).json();
    EXPECT_TRUE(apart(preview_times(p))) << p.dump();
    ASSERT_FALSE(p["moved"].empty()) << p.dump();
    EXPECT_EQ(p["moved"][0]["index"], 0);
    EXPECT_EQ(p["moved"][0]["planned"], first);
    EXPECT_EQ(p["moved"][0]["near"], first);
    EXPECT_EQ(p["moved"][0]["moved_to"], p["times"][0]);
    // Three requests that must keep the clashing time: spacing switched off, an account without
    // planned times, and no account at all, where there is nothing to compare with.
    for (const Json& plain : {Json({{"count", 3}, {"first_schedule_at", first}, {"container_code", 7001}, {"ignore_spacing", true}}),
                              Json({{"count", 3}, {"first_schedule_at", first}, {"container_code", 7002}}),
                              Json({{"count", 3}, {"first_schedule_at", first}})}) {
      const Json q = web.post("/api/preview-schedule", plain).json();
      EXPECT_EQ(q["times"][0], first) << plain.dump();
      EXPECT_TRUE(q["moved"].empty()) << plain.dump();
    }
  }

  const fs::path again = web.home() / "second";
  // Sizes 12 and 13 differ from the queued 10 and 11. Equal sizes would be equal content, which
  // the submission can refuse as already queued before spacing matters.
  body = submission({make_file(again / "c.mp4", 12), make_file(again / "d.mp4", 13)}, again);
  body["first_schedule_at"] = base::format_iso_minutes(taken.front());
  r = web.post("/api/submit", body);
  ASSERT_EQ(r.status, 200) << r.body;
  // The submission has to apply the same spacing as the preview, so its stored times are held to
  // the same rule.
  EXPECT_TRUE(apart(times_of(r.json()["path"].get<std::string>())));

  const fs::path alone = web.home() / "third";
  body = submission({make_file(alone / "e.mp4", 14)}, alone);
  body["first_schedule_at"] = base::format_iso_minutes(taken.front());
  body["ignore_spacing"] = true;
  r = web.post("/api/submit", body);
  ASSERT_EQ(r.status, 200) << r.body;
  // With spacing ignored, the one video gets exactly the taken time, so two posts of the account
  // may share a minute when the caller asks for it.
  EXPECT_EQ(times_of(r.json()["path"].get<std::string>()), std::vector<base::LocalTime>{taken.front()});
}

TEST_F(IntakeTest, SubmitNowIgnoresAMalformedFirstTime) {
  fs::path src = web.home() / "drop";
  Json body = submission({make_file(src / "a.mp4")}, src);
  body["publish_mode"] = "now";
  // The same kind of text is refused with 400 in schedule mode. In now mode it is not needed, and
  // the video is stored with a null time.
  body["first_schedule_at"] = "not a time";
  auto r = web.post("/api/submit", body);
  ASSERT_EQ(r.status, 200) << r.body;
  Json job = Json::parse(testing::read_file(fs::path(r.json()["path"].get<std::string>()) / "job.json"));
  EXPECT_TRUE(job["videos"][0]["scheduled_at"].is_null());
}

// Twin submissions within one second, from same-named folders in different parents: two batches with
// two ids, both queued.
TEST_F(IntakeTest, TwinSubmissionsInOneSecondGetTwoQueuedBatches) {
  std::vector<std::string> ids;
  for (const char* parent : {"A", "B"}) {
    // Folder name, file name and account are the same in both rounds; only the parent folder
    // differs, so an id built from those and the second alone would collide.
    const fs::path clips = web.home() / parent / "clips";
    Json body = submission({make_file(clips / "v.mp4")}, clips);
    body["publish_mode"] = "now";
    auto r = web.post("/api/submit", body);
    ASSERT_EQ(r.status, 200) << r.body;
    ids.push_back(r.json()["job_id"].get<std::string>());
  }
  EXPECT_NE(ids[0], ids[1]);
  const Json tasks = web.get("/api/tasks").json();
  std::vector<std::string> queued;
  for (const auto& t : tasks["tasks"])
    if (t["area"] == "incoming" && t["status"] == "pending") queued.push_back(t["job_id"].get<std::string>());
  // The order of the task list does not matter here, but ids stays in submission order. The
  // equality below therefore also requires that the second id sorts after the first.
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, ids);
}

// Less free room than store.min_free_mb on the batch's or the data root's file system: refused with
// 507 before anything moves.
TEST(IntakeRoomTest, SubmissionRefusedWhenTheDiskIsNearlyFull) {
  // The store section is appended to the YAML text of the usual settings. The limit is far above
  // what a disk holds, so the refusal does not depend on the machine running the test.
  WebServer web{testing::ConfigText{shell::settings_yaml(web_config()) + "store:\n  min_free_mb: 1000000000000\n"}};
  const fs::path src = web.home() / "drop";
  const fs::path video = make_file(src / "a.mp4");
  Json body = submission({video}, src);
  body["publish_mode"] = "now";
  auto r = web.post("/api/submit", body);
  EXPECT_EQ(r.status, 507) << r.body;
  EXPECT_NE(detail(r).find("磁盘空间不足"), std::string::npos) << detail(r);
  EXPECT_TRUE(fs::exists(video));
  // The single entry left in home is the drop folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(web.home()), fs::directory_iterator()), 1) << "no batch folder made";
}

TEST_F(IntakeTest, PreviewPlansTimesAndRefusesBadFirstTimes) {
  // No container_code is given, so no account's planned times can shift the result. The requested
  // 14:02 comes back as 14:05.
  auto r = web.post("/api/preview-schedule", {{"count", 3}, {"first_schedule_at", "2031-05-04T14:02"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["enabled"], true);
  EXPECT_EQ(j["interval_minutes"], Json::array({25, 35}));
  ASSERT_EQ(j["times"].size(), 3u);
  EXPECT_EQ(j["times"][0], "2031-05-04T14:05");

  r = web.post("/api/preview-schedule", {{"count", 1}, {"first_schedule_at", "soon"}});
  EXPECT_EQ(r.status, 400);
  // The preview answers with the bare message, while the submission adds the parser's reason after
  // it.
  EXPECT_EQ(detail(r), "bad first_schedule_at");
  // A trailing Z counts as a timezone offset, just as +00:00 does for the submission.
  r = web.post("/api/preview-schedule", {{"count", 1}, {"first_schedule_at", "2031-05-04T14:02Z"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r), "first_schedule_at must be naive (no timezone offset)");
  EXPECT_EQ(web.post("/api/preview-schedule", {{"count", "x"}}).status, 422);
}

TEST(IntakeConfigTest, PreviewWithScheduleDisabledAndMusicFromConfiguration) {
  shell::Settings settings = web_config();
  settings.tiktok.schedule.enabled = false;
  settings.tiktok.music.enabled = true;
  settings.tiktok.music.name = "Song A";
  WebServer web{settings};
  // With scheduling disabled the first time is not judged at all: the unreadable text still gets
  // 200 and an empty plan.
  auto r = web.post("/api/preview-schedule", {{"count", 2}, {"first_schedule_at", "garbage"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), Json({{"enabled", false}, {"times", Json::array()}}));

  r = web.get("/api/music-favorites?container_code=5");
  ASSERT_EQ(r.status, 200);
  // No favourites were set, so the list offered consists of the default music alone.
  EXPECT_EQ(r.json(), Json({{"enabled", true}, {"default", "Song A"}, {"favorites", Json::array({"Song A"})}}));
  EXPECT_EQ(web.get("/api/music-favorites?container_code=abc").status, 422);
  // A favourites list written empty in the file offers the default music too.
  std::string yaml = shell::settings_yaml(settings);
  const std::string name_line = "    name: \"Song A\"\n";
  // This must stop the test when the line is absent. npos plus the line's 19 characters wraps
  // round to 18, and the insert below would then cut into the start of the text.
  ASSERT_NE(yaml.find(name_line), std::string::npos) << yaml;
  yaml.insert(yaml.find(name_line) + name_line.size(), "    favorites: []\n");
  // A second server beside the first one; the page checks that follow go to the first again.
  WebServer empty_list{testing::ConfigText{yaml}};
  EXPECT_EQ(empty_list.get("/api/music-favorites").json()["favorites"], Json::array({"Song A"}));

  auto page = web.get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("data-music-name=\"Song A\""), std::string::npos);
  // The configured caption holds a tag, which must be escaped or it would become markup inside the
  // attribute.
  EXPECT_NE(page.body.find("data-default-caption=\"#fyp &lt;b&gt;\""), std::string::npos) << "escaped";
  EXPECT_NE(page.body.find("data-default-scan=\"" + (web.home() / "Videos").string() + "\""), std::string::npos);
}

// The list of dashboard modules is read from the source tree while the test runs, so a file added
// to that folder without a preload link in the page fails here. ZENTREL_SOURCE_DIR has to be set
// for this, as getenv otherwise returns null.
TEST_F(IntakeTest, PagesVersionAndStaticFiles) {
  auto page = web.get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("data-music-name=\"\""), std::string::npos) << "music disabled: no name";
  EXPECT_EQ(web.get("/login").status, 200);
  EXPECT_EQ(web.get("/api/version").json(), Json({{"version", "1.0.0"}}));
  // The script is a module: the page loads it so, and a browser runs a module only when it comes
  // with a JavaScript type; its imports resolve below /static.
  EXPECT_NE(page.body.find("<script type=\"module\" src=\"/static/app.js\">"), std::string::npos);
  // Every module is asked for with the page, not one import level after another.
  for (const auto& module : fs::directory_iterator(fs::path(std::getenv("ZENTREL_SOURCE_DIR")) / "src/static/dashboard"))
    EXPECT_NE(page.body.find("<link rel=\"modulepreload\" href=\"/static/dashboard/" + module.path().filename().string() + "\">"),
              std::string::npos)
        << module.path();
  EXPECT_NE(page.body.find("data-home=\"" + fs::weakly_canonical(web.home()).string() + "\""), std::string::npos);
  auto js = web.get("/static/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(js.body.find("from \"./dashboard/submit.js\""), std::string::npos);
  auto submit = web.get("/static/dashboard/submit.js");
  EXPECT_EQ(submit.status, 200);
  EXPECT_NE(submit.body.find("/api/submit"), std::string::npos);
  // A path that climbs out of the static folder is answered as not found.
  EXPECT_EQ(web.get("/static/../config/publish.yaml").status, 404);
}

TEST_F(IntakeTest, HubStudioNotListening) {
  auto r = web.get("/api/hubstudio-status");
  // A hub that cannot be reached is a normal answer of this endpoint: status 200, with connected
  // false and the reason in error.
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["connected"], false);
  EXPECT_EQ(r.json()["base_url"], "http://127.0.0.1:9");
  EXPECT_FALSE(r.json()["error"].get<std::string>().empty());
}

TEST(IntakeHubStudioTest, AccountsAndStatusFromTheStandIn) {
  testing::LoopThread loop;
  // The simulator runs on the loop's thread, so it is created, changed and destroyed through
  // loop.run and not directly from the test's thread.
  auto hub = loop.run([&] {
    auto h = std::make_unique<sim::HubStudioSim>(loop.executor());
    // The second code is sent as the string "1002" and must come out of the accounts endpoint as a
    // number. The entries without a last IP test that it becomes null.
    h->set_environments({
        {{"containerCode", 1001}, {"containerName", "Shop A"}, {"lastUsedIp", "1.2.3.4"}, {"lastCountry", "MX"}},
        {{"containerCode", "1002"}, {"containerName", ""}},
        {{"containerCode", 1003}, {"containerName", "Shop C"}},
        {{"containerCode", 1004}, {"containerName", "Shop D"}},
    });
    h->start();
    return h;
  });
  WebServer web{web_config(hub->base_url())};

  auto st = web.get("/api/hubstudio-status").json();
  // The count covers all four environments, while the sample stops after three names.
  EXPECT_EQ(st, Json({{"connected", true}, {"base_url", hub->base_url()}, {"env_count", 4},
                      {"sample_names", Json::array({"Shop A", "", "Shop C"})}}));

  auto acc = web.get("/api/accounts");
  ASSERT_EQ(acc.status, 200) << acc.body;
  auto list = acc.json()["accounts"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], Json({{"container_code", 1001}, {"name", "Shop A"}, {"last_ip", "1.2.3.4"}, {"last_country", "MX"}}));
  EXPECT_EQ(list[1]["container_code"], 1002);
  EXPECT_EQ(list[1]["name"], "env_1002");
  EXPECT_TRUE(list[1]["last_ip"].is_null());

  // From here the hub refuses its environment list. Accounts passes that on as 502 with the hub's
  // own message, and status turns to not connected although the hub still listens.
  loop.run([&] { hub->fail("/api/v1/env/list", 5, "not signed in"); });
  auto refused = web.get("/api/accounts");
  EXPECT_EQ(refused.status, 502);
  EXPECT_NE(refused.json()["detail"].get<std::string>().find("not signed in"), std::string::npos) << refused.body;
  EXPECT_EQ(web.get("/api/hubstudio-status").json()["connected"], false);
  // Destroys the simulator on its own thread while the loop is still running; left to the end of
  // the test, it would be destroyed on the test's thread.
  loop.run([&] { hub.reset(); });
}

}  // namespace
}  // namespace zentrel

namespace zentrel {
namespace {

TEST_F(IntakeTest, SubmitRefusesContentAlreadyPostedOnTheAccountUnlessRepeatsAreAllowed) {
  fs::path src = web.home() / "drop";
  fs::path seen = make_file(src / "again.mp4", 64);
  fs::path fresh = make_file(web.home() / "drop2" / "new.mp4", 65);
  batch_store::LedgerEvent posted;
  posted.event = batch_store::LEDGER_POSTED;
  posted.container_code = 7001;
  posted.batch_id = "old_batch";
  // The recorded name differs from the submitted again.mp4, so only the SHA-256 can link the two.
  posted.filename = "renamed_since.mp4";
  posted.sha256 = batch_store::sha256_file(seen);
  posted.at = "2025-03-10T12:05:00";
  batch_store::PostingLedger(batch_store::posting_ledger_path()).append(posted);

  Json body = submission({seen, fresh}, src);
  body["publish_mode"] = "now";
  auto r = web.post("/api/submit", body);
  ASSERT_EQ(r.status, 409) << r.body;
  EXPECT_NE(detail(r).find("again.mp4：这个视频已经在这个账号发布过（2025-03-10T12:05:00）"), std::string::npos) << detail(r);
  // The answer names just the video that causes the refusal, not the one submitted with it.
  EXPECT_EQ(detail(r).find("new.mp4"), std::string::npos);
  EXPECT_TRUE(fs::exists(seen) && fs::exists(fresh)) << "a refusal moves nothing";

  Json other = submission({fresh}, fresh.parent_path());
  other["publish_mode"] = "now";
  r = web.post("/api/submit", other);
  EXPECT_EQ(r.status, 200) << "only content seen posted is refused: " << r.body;

  body = submission({seen}, src);
  body["publish_mode"] = "now";
  // Allows the very content refused above, under the same account and with the ledger unchanged.
  body["allow_repeat"] = true;
  r = web.post("/api/submit", body);
  EXPECT_EQ(r.status, 200) << r.body;
}

// What the ledger and the submission itself know of each video's content on the account, as the
// pre-flight warns of it and the submission refuses (posted, queued) or warns (the rest).
TEST_F(IntakeTest, PreflightAndSubmitReportPostedQueuedUnknownAndRepeatedContent) {
  const fs::path src = web.home() / "drop";
  // Content waiting in an earlier batch of the account, recorded as that batch is made.
  const fs::path waiting = make_file(web.home() / "earlier" / "first.mp4", 70);
  Json earlier = submission({waiting}, waiting.parent_path());
  earlier["publish_mode"] = "now";
  auto r = web.post("/api/submit", earlier);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string earlier_id = r.json()["job_id"].get<std::string>();
  const fs::path earlier_dir = r.json()["path"].get<std::string>();
  batch_store::PostingLedger ledger(batch_store::posting_ledger_path());
  // The video was moved and renamed with its position in front, so its hash is taken from the
  // batch folder.
  const std::string queued_sha = batch_store::sha256_file(earlier_dir / "01_first.mp4");
  // The content is recorded apart from the answer to the submission, hence the wait. Going on too
  // early would make queued.mp4 look like fresh content.
  ASSERT_TRUE(testing::eventually([&] { return !ledger.content_history(7001, queued_sha).queued.empty(); },
                                  std::chrono::seconds(10)))
      << "the new batch's content is recorded";

  const fs::path posted = make_file(src / "posted.mp4", 71);
  // The size of 70 repeats that of first.mp4, which makes this the content already waiting in the
  // earlier batch.
  const fs::path queued = make_file(src / "queued.mp4", 70);
  const fs::path unknown = make_file(src / "unknown.mp4", 72);
  const fs::path twice_a = make_file(src / "twice_a.mp4", 73);
  const fs::path twice_b = make_file(src / "twice_b.mp4", 73);
  const fs::path fresh = make_file(src / "fresh.mp4", 74);
  batch_store::LedgerEvent e;
  e.container_code = 7001;
  e.batch_id = "Old_20250301_080000";
  e.at = "2025-03-01T08:30:00";
  e.event = batch_store::LEDGER_POSTED;
  e.filename = "01_posted.mp4";
  e.sha256 = batch_store::sha256_file(posted);
  ledger.append(e);
  // The same event object is reused, so account, batch and time carry over. A click with no posted
  // event for that content is what makes its outcome unknown.
  e.event = batch_store::LEDGER_CLICKED;
  e.filename = "02_unknown.mp4";
  e.sha256 = batch_store::sha256_file(unknown);
  ledger.append(e);

  const std::vector<fs::path> files = {posted, queued, unknown, twice_a, twice_b, fresh};
  // One row for each entry of files, in the same order. Of the two equal videos only the second is
  // reported, since the first is not yet a repeat when it is met.
  const std::vector<std::vector<std::string>> expected = {
      {"already_posted"}, {"already_queued"}, {"unknown_outcome"}, {}, {"duplicate_in_submission"}, {}};
  Json paths = Json::array();
  for (const auto& f : files) paths.push_back(f.string());
  r = web.post("/api/preflight", {{"container_code", 7001}, {"paths", paths}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json answer = r.json();
  EXPECT_TRUE(answer["ok"].get<bool>()) << "warnings only";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::string> codes;
    for (const auto& p : answer["files"][i]["problems"]) {
      codes.push_back(p["code"].get<std::string>());
      EXPECT_FALSE(p["blocking"].get<bool>());
    }
    EXPECT_EQ(codes, expected[i]) << files[i].filename();
  }
  EXPECT_NE(r.body.find("批次 " + earlier_id), std::string::npos) << "the queued warning names the batch";
  r = web.post("/api/preflight", {{"container_code", 7002}, {"paths", paths}});
  EXPECT_EQ(r.json()["files"][0]["problems"].size(), 0u) << "another account knows nothing of it";

  // The submission refuses what is posted or queued, and lists the warnings with it.
  Json body = submission(files, src);
  // The posted and queued videos cause the 409. The unknown and repeated ones would only warn, but
  // they are listed as well, so one answer shows everything.
  body["publish_mode"] = "now";
  r = web.post("/api/submit", body);
  ASSERT_EQ(r.status, 409) << r.body;
  for (const char* name : {"posted.mp4", "queued.mp4", "unknown.mp4", "twice_b.mp4"})
    EXPECT_NE(detail(r).find(name), std::string::npos) << name << "\n" << detail(r);
  EXPECT_EQ(detail(r).find("fresh.mp4"), std::string::npos);
  EXPECT_TRUE(fs::exists(posted)) << "a refusal moves nothing";

  // Once the earlier batch gives up on its video, nothing of it waits any more.
  ASSERT_TRUE(batch_store::request_cancel(earlier_dir, base::system_clock()));
  body = submission({queued, unknown}, src);
  body["publish_mode"] = "now";
  r = web.post("/api/submit", body);
  ASSERT_EQ(r.status, 200) << r.body;
  // Exactly one warning, and it belongs to unknown.mp4. The queued content therefore passes
  // without a remark after the cancel, and an unknown outcome alone does not stop a submission.
  ASSERT_EQ(r.json()["warnings"].size(), 1u) << r.body;
  EXPECT_EQ(r.json()["warnings"][0]["code"], "unknown_outcome");
  EXPECT_EQ(r.json()["warnings"][0]["filename"], "unknown.mp4");
}

}  // namespace
}  // namespace zentrel
