// The monitoring endpoints over batches made on disk for each test, called through the router.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "batch_store/job.h"
#include "net/router.h"
#include "shell/config.h"
#include "support/fake_time.h"
#include "support/temp_dir.h"
#include "support/test_root.h"
#include "batch_store/account_holds.h"
#include "support/ledger_events.h"
#include "web/context.h"
#include "web/hold_routes.h"
#include "web/error_categories.h"
#include "web/monitoring.h"
#include "web/monitoring_routes.h"
#include "worker/health.h"

namespace zentrel::web {
namespace {

namespace fs = std::filesystem;
using batch_store::Job;
using batch_store::JobStatus;
using batch_store::VideoItem;
using batch_store::VideoStatus;

// A pending video has had no attempt; every other status gets one, cancelled included. The order
// of videos in a batch matters, since screenshot folders are named by a video's position: the
// first video, r.mp4, has the folder 00_r.mp4.
VideoItem video(const std::string& name, VideoStatus status, std::optional<std::string> error = std::nullopt) {
  VideoItem v;
  v.filename = name;
  v.caption = "#fyp";
  v.status = status;
  v.error = std::move(error);
  v.attempts = status == VideoStatus::pending ? 0 : 1;
  return v;
}

// Sets a path's own modification time (a link's own, not its target's).
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  // The time is split into whole seconds and the nanoseconds left over, as timespec wants them.
  // The remainder is in the range 0 to 999999999 for times from 1970 on, which the fake clock's
  // 2025 dates keep to.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  // A failed ASSERT here returns from this helper only. The test that called it is marked failed
  // but runs on, so its later messages about ages can be mere consequences of this one.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// googletest builds a new fixture for each test, so batches, clock, ledger and health never carry
// over from one test to the next. Member order counts: the context is initialised from the fake
// clock's seams, so fake must be declared before it, and the constructor body registers routes on
// a router and context that already exist.
class Monitoring : public ::testing::Test {
 protected:
  testing::TestRoot root;
  testing::FakeTime fake;  // 2025-03-10 12:00:00 in the schedule zone
  net::Router router;
  AppContext context = make_app_context(fake.seams());

  Monitoring() { register_monitoring_routes(router, context); }

  // Ages are measured back from the fake clock, which moves only when a test advances it. That is
  // why the tests can expect exact values such as 301 seconds ago instead of a range.
  std::chrono::system_clock::time_point now() const { return fake.clock.now(); }

  // A batch folder in the area (or beside it, linked into it), its entry modified `age` ago.
  fs::path batch(const std::string& area, const std::string& job_id, long long code, const std::string& account,
                 const std::string& created_at, std::vector<VideoItem> videos,
                 JobStatus status = JobStatus::running, std::chrono::seconds age = std::chrono::seconds(10),
                 bool linked = false) {
    Job job;
    job.job_id = job_id;
    job.account_name = account;
    job.container_code = code;
    job.created_at = created_at;
    job.status = status;
    job.videos = std::move(videos);
    // The entry is what stands in the area under the job's id; the folder is where the record and
    // screenshots really are. They are the same path unless the batch is linked, and then the
    // entry is a symlink to the folder in the scratch directory.
    const fs::path entry = area_dir(context.folders, area) / job_id;
    const fs::path folder = linked ? root.scratch() / "elsewhere" / job_id : entry;
    fs::create_directories(folder);
    batch_store::write_job(job, folder);
    if (linked) fs::create_directory_symlink(folder, entry);
    // Times are set last because writing the record and creating the link stamp files with the
    // real clock. Both the record and the entry get the same age, so a test that wants them to
    // differ changes one afterwards.
    set_mtime(folder / "job.json", now() - age);
    set_mtime(entry, now() - age);
    // Callers get the real folder, not the link, so they can write screenshots there or touch
    // job.json directly.
    return folder;
  }

  // Runs one request to its end on an io_context of its own. run() returns once the handler has no
  // work left, so the future is ready when get() is called, and an exception thrown in the handler
  // is rethrown there into the test.
  net::Response call(const std::string& method, const std::string& target, net::HeaderList headers = {}) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, router.handle(net::Request::make(method, target, {}, std::move(headers))),
                                     boost::asio::use_future);
    io.run();
    return fut.get();
  }
  // The status is checked with EXPECT, so a wrong status is reported together with the body and
  // parsing still goes on. The body must be JSON even for a 404 or 422; a 304 has no body, so
  // tests for it use call() instead.
  Json get_json(const std::string& target, int status = 200) {
    auto r = call("GET", target);
    EXPECT_EQ(r.status, status) << target << ": " << r.body;
    return Json::parse(r.body);
  }
};

// The dashboard builds its category badges from this answer: every name the classifier gives, in
// its order, with a label and advice.
TEST_F(Monitoring, FailureCategoriesCoverEveryCategoryName) {
  Json j = get_json("/api/failure-categories");
  // Names are gathered in the order of the answer, so the one comparison at the end catches a
  // missing, an extra and a misplaced category alike.
  std::vector<std::string> names;
  for (const auto& c : j["categories"]) {
    names.push_back(c["name"].get<std::string>());
    EXPECT_FALSE(c["label"].get<std::string>().empty()) << c.dump();
    EXPECT_TRUE(c["hint"].is_string()) << c.dump();
    EXPECT_TRUE(c["color"].is_string()) << c.dump();
  }
  EXPECT_EQ(names, error_category_names());
}

// A linked batch's entry keeps the time the dashboard made it; progress shows in its record.
TEST_F(Monitoring, ARecentWriteOfALinkedBatchsRecordIsActivity) {
  using namespace std::chrono_literals;
  // The link and the record both start 3600 seconds old, well past the point where a running batch
  // counts as stuck.
  const fs::path folder = batch("incoming", "Long_20250310_090000", 5, "long", "2025-03-10T09:00:00",
                                {video("a.mp4", VideoStatus::done), video("b.mp4", VideoStatus::running)},
                                JobStatus::running, 3600s, true);
  // Only the record is made fresh; the link stays an hour old. The 10 seconds expected below can
  // therefore come from nowhere but the record.
  set_mtime(folder / "job.json", now() - 10s);

  Json j = get_json("/api/by-account");
  ASSERT_EQ(j["accounts"].size(), 1u);
  EXPECT_EQ(j["accounts"][0]["badge"], "running");
  EXPECT_EQ(j["accounts"][0]["last_activity_seconds_ago"], 10);

  // With the record at 400 seconds and the link at 3600, the newer of the two is still beyond the
  // 300 seconds that a running batch may be quiet.
  set_mtime(folder / "job.json", now() - 400s);
  EXPECT_EQ(get_json("/api/by-account")["accounts"][0]["badge"], "stuck");
}

// A poll that sends back the tag it holds is answered 304 with no body while nothing changed; a
// record written, a new batch, the turn of the minute, another query and a change of the health the
// overview carries each bring a full answer again.
TEST_F(Monitoring, PollsAreAnsweredNotModifiedUntilSomethingChanges) {
  using namespace std::chrono_literals;
  const fs::path folder = batch("incoming", "Clips_20250310_110000", 7, "clips", "2025-03-10T11:00:00",
                                {video("a.mp4", VideoStatus::running)});
  auto poll = [&](const std::string& target, const std::string& tag) {
    return call("GET", target, {{"If-None-Match", tag}});
  };
  for (const std::string target :
       {"/api/by-account", "/api/by-date?date=2025-03-10", "/api/days", "/api/overview", "/api/tasks"}) {
    const net::Response first = call("GET", target);
    ASSERT_EQ(first.status, 200) << target;
    const std::string tag = first.header("ETag");
    // The tags are weak ones, with the W/ prefix, and the polls send them back whole, prefix and
    // quotes included.
    ASSERT_TRUE(tag.starts_with("W/\"")) << target << ": " << tag;
    const net::Response again = poll(target, tag);
    EXPECT_EQ(again.status, 304) << target;
    EXPECT_TRUE(again.body.empty()) << target;
    EXPECT_EQ(again.header("ETag"), tag) << target;
    // If-None-Match may hold several tags, and one match is enough for a 304. The tag that matches
    // is put second here, so a check of the first entry alone would fail.
    EXPECT_EQ(poll(target, "\"other\", " + tag).status, 304) << target << ": a list naming it";
    EXPECT_EQ(poll(target, "W/\"other\"").status, 200) << target;
  }

  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // The changes build on each other: each runs on the state the one before it left, and is polled
  // with the tag that state gave. The first alters no byte of the record, only its time from 10
  // seconds ago to 1. The last touches nothing on disk and moves the clock from 12:00 to 12:01.
  const Change changes[] = {
      {"a record written", [&] { set_mtime(folder / "job.json", now() - 1s); }},
      {"a new batch",
       [&] {
         batch("done", "More_20250310_100000", 8, "more", "2025-03-10T10:00:00", {video("b.mp4", VideoStatus::done)},
               JobStatus::done);
       }},
      {"the minute turned", [&] { fake.clock.advance(60s); }},
  };
  std::string tag = call("GET", "/api/by-account").header("ETag");
  for (const Change& c : changes) {
    c.make();
    const net::Response r = poll("/api/by-account", tag);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_NE(r.header("ETag"), tag) << c.what;
    tag = r.header("ETag");
    // The new tag must hold as well: polled again with no further change, it gives a 304. A tag
    // that differed on every call would pass the checks above but not this one.
    EXPECT_EQ(poll("/api/by-account", tag).status, 304) << c.what;
  }

  // This tag is taken after all the changes to disk and clock, so between it and the last poll
  // only the health differs.
  const std::string overview_tag = call("GET", "/api/overview").header("ETag");
  EXPECT_EQ(poll("/api/overview?date=all", overview_tag).status, 200) << "another query";
  context.health->note_hub_unreachable("connection refused", now());
  const net::Response after_outage = poll("/api/overview", overview_tag);
  EXPECT_EQ(after_outage.status, 200) << "the health changed";
  EXPECT_EQ(Json::parse(after_outage.body)["health"]["hubstudio"]["reachable"], false);
}

// Held accounts reach the overview (with their count in the health, and a new tag) and are lifted
// one or several at a time; a lift request the schema refuses changes nothing.
TEST_F(Monitoring, HeldAccountsAreListedInTheOverviewAndLifted) {
  // The fixture registers the monitoring routes only, so the hold routes are added to the same
  // router here.
  register_hold_routes(router, context);
  // The test writes holds through its own object over the ledger's database. The routes see them
  // because they work from the context that owns that ledger.
  batch_store::AccountHolds holds(context.ledger->database());
  const net::Response before = call("GET", "/api/overview");
  EXPECT_EQ(Json::parse(before.body)["holds"], Json::array());
  EXPECT_EQ(Json::parse(before.body)["health"]["held_accounts"], 0);
  holds.hold({41, "tienda", "login_required", "login required: redirected", "2025-03-10T11:00:00", "B41"});
  holds.hold({42, "", "captcha", "captcha/risk: slider", "2025-03-10T11:30:00", "B42"});

  // The poll carries the tag from before the holds, so a 200 shows that holds count towards the
  // tag although no batch has changed.
  const net::Response held = call("GET", "/api/overview", {{"If-None-Match", before.header("ETag")}});
  ASSERT_EQ(held.status, 200) << "a new hold is news";
  const Json overview = Json::parse(held.body);
  EXPECT_EQ(overview["health"]["held_accounts"], 2);
  ASSERT_EQ(overview["holds"].size(), 2u);
  // The hold of 11:30 comes before the one of 11:00, though it was written second. An account
  // without a name stays in the list with empty text, known by its container code.
  EXPECT_EQ(overview["holds"][0], Json({{"container_code", 42}, {"account_name", ""}, {"category", "captcha"},
                                        {"error", "captcha/risk: slider"}, {"held_at", "2025-03-10T11:30:00"},
                                        {"batch_id", "B42"}}));
  EXPECT_EQ(get_json("/api/holds")["holds"], overview["holds"]);

  const auto lift = [&](const std::string& body) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(
        io, router.handle(net::Request::make("POST", "/api/holds/lift", body, {{"Content-Type", "application/json"}})),
        boost::asio::use_future);
    io.run();
    return fut.get();
  };
  // Four ways to miss the schema: no list at all, a bare number for the list, text in place of a
  // number inside it, and an array where an object belongs. The check after the loop shows both
  // holds still in place.
  for (const char* refused : {R"({})", R"({"container_codes": 41})", R"({"container_codes": ["x41"]})", "[41]"})
    EXPECT_EQ(lift(refused).status, 422) << refused;
  EXPECT_EQ(holds.held_codes(), (std::set<int64_t>{41, 42}));
  // Code 43 is not held. That is no error: the request still succeeds, and the answer lists only
  // the codes that were really lifted.
  const net::Response lifted = lift(R"({"container_codes": [41, 42, 43]})");
  ASSERT_EQ(lifted.status, 200) << lifted.body;
  EXPECT_EQ(Json::parse(lifted.body)["lifted"], Json::array({41, 42}));
  EXPECT_EQ(get_json("/api/overview")["health"]["held_accounts"], 0);
}

// With a daily cap, the overview names the accounts that reached it today (by the ledger's posts of
// the schedule-zone day); without one it names none.
TEST_F(Monitoring, OverviewNamesTheAccountsAtTheirDailyCap) {
  // The posts sit on the edges of the day. Account 41 has two on the 10th, the first a second
  // after midnight. Account 42 also has two, but one falls a second before midnight on the 9th.
  // Account 43 has one at the very start of the 11th. Only 41 has two posts today.
  for (const auto& [code, at] : std::vector<std::pair<long long, std::string>>{
           {41, "2025-03-10T00:00:01"}, {41, "2025-03-10T11:59:00"}, {42, "2025-03-10T09:00:00"},
           {42, "2025-03-09T23:59:59"}, {43, "2025-03-11T00:00:00"}})
    context.ledger->append(testing::ledger_event(batch_store::LEDGER_POSTED, code, "B", "v.mp4", "aa", at));
  // With no cap set the answer still has the daily_cap object, with a cap of 0 and an empty list,
  // so a reader need not test for a missing key.
  EXPECT_EQ(get_json("/api/overview")["daily_cap"], Json({{"cap", 0}, {"accounts", Json::array()}}));

  // The cap is changed first and a second router is registered after it, so the routes asked below
  // have had the cap from the start. call() always uses the fixture's own router, which is why
  // this request is run by hand.
  context.batch_settings.worker.max_posts_per_account_per_day = 2;
  net::Router capped;
  register_monitoring_routes(capped, context);
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, capped.handle(net::Request::make("GET", "/api/overview")), boost::asio::use_future);
  io.run();
  EXPECT_EQ(Json::parse(fut.get().body)["daily_cap"],
            Json({{"cap", 2}, {"accounts", Json::array({Json({{"container_code", 41}, {"posts", 2}})})}}));
}

TEST_F(Monitoring, OverviewCarriesTheWorkersHealth) {
  context.health->note_hub_unreachable("HubStudio unreachable: connection refused", fake.clock.now());
  // The health is copied out before the hub is noted as reachable again, so the checks on h
  // describe the outage, while the fresh request further down shows the recovery.
  Json h = get_json("/api/overview")["health"];
  context.health->note_hub_reachable();
  ASSERT_TRUE(h.is_object()) << h.dump();
  EXPECT_EQ(h["hubstudio"]["reachable"], false);
  EXPECT_EQ(h["hubstudio"]["error"], "HubStudio unreachable: connection refused");
  EXPECT_EQ(h["last_error"]["message"], "HubStudio unreachable: connection refused");
  EXPECT_TRUE(h["session"]["valid"].is_boolean());
  EXPECT_TRUE(h["worker"]["running"].is_boolean());
  EXPECT_EQ(get_json("/api/overview")["health"]["hubstudio"]["reachable"], true);
  // The whole object is compared: while records can be written it holds that one flag and nothing
  // else. The batch, error and disk fields appear only during a failure, as the next part shows.
  EXPECT_EQ(get_json("/api/overview")["health"]["records"], Json({{"writable", true}}));

  // The values are the batch, the error text, whether the disk is full and the free megabytes, in
  // the order the answer names them below.
  context.health->note_records_unwritable({"Clips_20250310_120001", "write: No space left on device", true, 12},
                                          fake.clock.now());
  const Json records = get_json("/api/overview")["health"]["records"];
  context.health->note_records_writable("Clips_20250310_120001");
  EXPECT_EQ(records, Json({{"writable", false},
                           {"batch", "Clips_20250310_120001"},
                           {"error", "write: No space left on device"},
                           {"disk_full", true},
                           {"free_mb", 12}}));
}

TEST_F(Monitoring, ByAccountBadgesCountsAndOrder) {
  using namespace std::chrono_literals;
  // This batch was touched most recently of all, 5 seconds ago, yet its account is expected last:
  // the badge decides the order before activity does.
  batch("incoming", "Idle_20250310_100000", 3, "idle", "2025-03-10T10:00:00", {}, JobStatus::done, 5s);
  batch("incoming", "Run_20250310_110000", 2, "runner", "2025-03-10T11:00:00",
        {video("a.mp4", VideoStatus::running)}, JobStatus::running, 300s);
  // The 301 seconds here and the 300 of the runner above pin the limit: at exactly 300 a running
  // batch is still running, one second more and it is stuck.
  batch("incoming", "Stuck_20250310_110000", 1, "stuck", "2025-03-10T11:00:00",
        {video("a.mp4", VideoStatus::running), video("b.mp4", VideoStatus::cancelled)}, JobStatus::running, 301s);
  // Account 4: two batches; the newer listing row has no name, the older one does.
  batch("done", "Old_20250309_090000", 4, "tienda", "2025-03-09T09:00:00",
        {video("a.mp4", VideoStatus::done), video("b.mp4", VideoStatus::failed, "product not found: 1234567890")},
        JobStatus::failed, 4000s);
  batch("done", "New_20250310_090000", 4, "", "2025-03-10T09:00:00",
        {video("c.mp4", VideoStatus::failed), video("d.mp4", VideoStatus::pending)}, JobStatus::failed, 3000s);

  Json j = get_json("/api/by-account");
  EXPECT_EQ(j["now"], "2025-03-10T12:00:00");
  auto& accs = j["accounts"];
  // Five batches give four accounts, because the two batches of container 4 are merged into one
  // row.
  ASSERT_EQ(accs.size(), 4u);
  // Account 4's pending video is in a finished batch: it waits for a resend, not in the queue, so
  // the account needs a resend and sorts before running; idle last.
  std::vector<std::string> badges;
  for (auto& a : accs) badges.push_back(a["badge"]);
  EXPECT_EQ(badges, (std::vector<std::string>{"stuck", "needs_resend", "running", "idle"}));

  EXPECT_EQ(accs[0]["container_code"], 1);
  EXPECT_EQ(accs[0]["last_activity_seconds_ago"], 301);
  EXPECT_EQ(accs[0]["total"], 2);  // the cancelled video counts only in total
  EXPECT_EQ(accs[0]["running"], 1);
  EXPECT_EQ(accs[2]["last_activity_seconds_ago"], 300);

  auto& t = accs[1];
  EXPECT_EQ(t["account_name"], "tienda");
  // Account 4 over both batches: a is done, b and c failed, and d is pending in a batch that has
  // ended. So the total is 4, done 1, failed 2, and d counts as unsent instead of pending.
  // needs_resend is failed plus unsent, 2 + 1 = 3.
  EXPECT_EQ(t["total"], 4);
  EXPECT_EQ(t["done"], 1);
  EXPECT_EQ(t["failed"], 2);
  EXPECT_EQ(t["pending"], 0);
  EXPECT_EQ(t["unsent"], 1);
  EXPECT_EQ(t["needs_resend"], 3);
  // Here a failure without error text is counted under "none": c.mp4 has no text, while b.mp4 is
  // sorted by its "product not found".
  EXPECT_EQ(t["fail_categories"], Json::parse(R"({"none": 1, "product_not_found": 1})"));
  // The two batches are 4000 and 3000 seconds old; the account takes the more recent activity.
  EXPECT_EQ(t["last_activity_seconds_ago"], 3000);
  ASSERT_EQ(t["batches"].size(), 2u);
  EXPECT_EQ(t["batches"][0]["job_id"], "New_20250310_090000");
  EXPECT_EQ(t["batches"][0]["area"], "done");
  EXPECT_EQ(t["batches"][0]["fail_categories"], Json::parse(R"({"none": 1})"));
  EXPECT_EQ(t["batches"][1]["fail_categories"], Json::parse(R"({"product_not_found": 1})"));

  // A batch without videos still gives its account a row. All its counts are zero, but it has a
  // time of last activity.
  EXPECT_EQ(accs[3]["total"], 0);
  EXPECT_FALSE(accs[3]["last_activity"].is_null());

  // The page's form: the same accounts, totals and order, and of the batches only those still
  // queued or publishing (each account's count of all of them kept).
  batch("incoming", "Queued_20250310_113000", 4, "tienda", "2025-03-10T11:30:00", {video("e.mp4", VideoStatus::pending)},
        JobStatus::pending, 5s);
  const Json full = get_json("/api/by-account");
  const Json page = get_json("/api/by-account?only_unfinished=true");
  ASSERT_EQ(page["accounts"].size(), full["accounts"].size());
  std::vector<std::string> kept;
  // Rows are compared by index, so the page's form must keep the full form's order as well as its
  // content.
  for (std::size_t i = 0; i < full["accounts"].size(); ++i) {
    Json f = full["accounts"][i], p = page["accounts"][i];
    EXPECT_EQ(f["batches_total"], f["batches"].size());
    Json unfinished = Json::array();
    for (const auto& b : f["batches"])
      if (b["status"] == "pending" || b["status"] == "running") unfinished.push_back(b);
    EXPECT_EQ(p["batches"], unfinished) << f["container_code"];
    for (const auto& b : p["batches"]) kept.push_back(b["job_id"]);
    // With the batch lists removed, everything else must be equal, including batches_total. That
    // proves the page's form still counts the batches it leaves out.
    f.erase("batches");
    p.erase("batches");
    EXPECT_EQ(p, f);
  }
  // Sorted because the batches were gathered in the order of the accounts, which follows the
  // badges and is not what this check is about.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"Queued_20250310_113000", "Run_20250310_110000", "Stuck_20250310_110000"}));
  // Both forms come from the same state, so the query itself must be part of the tag. Otherwise a
  // tag from one form could bring a 304 for the other.
  EXPECT_NE(call("GET", "/api/by-account?only_unfinished=true").header("ETag"), call("GET", "/api/by-account").header("ETag"));
  get_json("/api/by-account?only_unfinished=maybe", 422);
}

TEST_F(Monitoring, ByAccountFailedOnlyAccountNeedsResendBeforeRunning) {
  using namespace std::chrono_literals;
  batch("incoming", "Run_20250310_110000", 2, "runner", "2025-03-10T11:00:00",
        {video("a.mp4", VideoStatus::running)}, JobStatus::running, 10s);
  batch("done", "Fail_20250310_090000", 5, "x", "2025-03-10T09:00:00",
        {video("a.mp4", VideoStatus::failed, "captcha/risk: slider")}, JobStatus::failed, 500s);
  Json j = get_json("/api/by-account");
  // The failed batch is 500 seconds old and the running one 10, so the order comes from the badge
  // and not from recent activity. A finished batch is also never stuck, however long it has been
  // quiet.
  EXPECT_EQ(j["accounts"][0]["badge"], "needs_resend");
  EXPECT_EQ(j["accounts"][1]["badge"], "running");
}

TEST_F(Monitoring, ByDateGroupsDaysVideosAndScreenshots) {
  using namespace std::chrono_literals;
  const fs::path a = batch("incoming", "A_20250310_080000", 1, "", "2025-03-10T08:00:00",
                           {video("r.mp4", VideoStatus::failed, "ContentRestricted: flagged"),
                            video("o.mp4", VideoStatus::failed, "TimeoutError: click"),
                            video("n.mp4", VideoStatus::failed), video("c.mp4", VideoStatus::cancelled),
                            video("d.mp4", VideoStatus::done)},
                           JobStatus::cancelled, 10s, /*linked=*/true);
  // The restricted video's folder: the named screenshot wins over a newer one.
  root.write(a.lexically_relative(root.scratch()) / "_shots/00_r.mp4/06c_content_restricted_1.png", "png");
  // The named screenshot is set 100 seconds into the past, while 09_later.png keeps the real time
  // of its writing, later than the fake clock's 2025. Choosing by age alone would take the wrong
  // file.
  set_mtime(a / "_shots/00_r.mp4/06c_content_restricted_1.png", now() - 100s);
  root.write(a.lexically_relative(root.scratch()) / "_shots/00_r.mp4/09_later.png", "png");
  // The other video's folder: the newest PNG, ignoring hidden and non-PNG files.
  const auto shots_o = a.lexically_relative(root.scratch()) / "_shots/01_o.mp4";
  // Three of these are newer than 02_late.png: the hidden file, the one ending in upper-case PNG
  // and the JSON file. None of them may be chosen, so the answer is 02_late.png at 20 seconds,
  // ahead of 01_loaded.png at 50.
  for (auto [name, age] : {std::pair{"01_loaded.png", 50s}, {"02_late.png", 20s}, {".hidden.png", 1s},
                           {"03_note.PNG", 2s}, {"zz.json", 1s}}) {
    root.write(shots_o / name, "x");
    set_mtime(a / "_shots/01_o.mp4" / name, now() - age);
  }
  batch("incoming", "B_20250310_110000", 2, "acc b", "2025-03-10T11:00:00", {video("x.mp4", VideoStatus::pending)},
        JobStatus::pending, 5s);
  batch("done", "C_20250308_110000", 2, "acc b", "2025-03-08T11:00:00", {video("x.mp4", VideoStatus::done)},
        JobStatus::done, 20s);
  batch("done", "D_20250311_110000", 2, "acc b", "2025-03-11T11:00:00", {}, JobStatus::pending, 30s);
  // Neither the creation time nor the job id gives a date, so this batch falls under the day
  // "unknown".
  batch("done", "E_unknown", 2, "acc b", "", {}, JobStatus::done, 40s);

  Json j = get_json("/api/by-date");
  EXPECT_EQ(j["today"], "2025-03-10");
  std::vector<std::string> days;
  for (auto& g : j["dates"]) days.push_back(g["date"]);
  // Today comes first, then the other days in descending text order, where "unknown" sorts above
  // the digits. By activity the 8th, 20 seconds old, would have come before the 11th at 30.
  EXPECT_EQ(days, (std::vector<std::string>{"2025-03-10", "unknown", "2025-03-11", "2025-03-08"}));

  auto& today = j["dates"][0];
  ASSERT_EQ(today["batches"].size(), 2u);
  EXPECT_EQ(today["batches"][0]["job_id"], "B_20250310_110000");
  auto& ba = today["batches"][1];
  EXPECT_EQ(ba["account_name"], "1");  // no name: the container code as text
  EXPECT_EQ(ba["totals"], Json::parse(R"({"done": 1, "failed": 3, "running": 0, "pending": 0, "cancelled": 1})"));
  // Unlike by-account, this view leaves out failures without a text: three videos failed, but
  // n.mp4 has no error and adds no "none" entry. The counts can therefore sum to less than the
  // failed total.
  EXPECT_EQ(ba["fail_categories"], Json::parse(R"({"content_restricted": 1, "other": 1})"));
  // The day adds up its batches: everything in A plus the single pending video of B.
  EXPECT_EQ(today["totals"], Json::parse(R"({"done": 1, "failed": 3, "running": 0, "pending": 1, "cancelled": 1})"));
  EXPECT_EQ(today["fail_categories"], ba["fail_categories"]);

  auto& vids = ba["videos"];
  EXPECT_EQ(vids[0]["error_category"], "content_restricted");
  // The address names the area, the batch and the path below _shots, but not _shots itself. The 00
  // is the video's position in the batch.
  EXPECT_EQ(vids[0]["screenshot_url"], "/shots/incoming/A_20250310_080000/00_r.mp4/06c_content_restricted_1.png");
  EXPECT_EQ(vids[1]["screenshot_url"], "/shots/incoming/A_20250310_080000/01_o.mp4/02_late.png");
  EXPECT_EQ(vids[2]["error_category"], "none");
  EXPECT_TRUE(vids[2]["screenshot_url"].is_null());  // no diagnostics folder
  EXPECT_EQ(vids[3]["error_category"], "none");
  EXPECT_TRUE(vids[4]["screenshot_url"].is_null());
  EXPECT_EQ(vids[4]["status"], "done");

  // The served screenshot is the file itself, through the link to the batch folder.
  auto shot = call("GET", vids[1]["screenshot_url"].get<std::string>());
  EXPECT_EQ(shot.status, 200);
  // rfind with position 0 tests for a prefix, so parameters after the media type would not fail
  // the check.
  EXPECT_EQ(shot.header("content-type").rfind("image/png", 0), 0u) << shot.header("content-type");

  Json one_day = get_json("/api/by-date?date=2025-03-08");
  ASSERT_EQ(one_day["dates"].size(), 1u);
  EXPECT_EQ(one_day["dates"][0]["date"], "2025-03-08");

  // The days alone, in the same order with the same totals, and no batch in them; each day's
  // batches are what by-date answers for that day.
  Json summary = get_json("/api/days");
  ASSERT_EQ(summary["dates"].size(), j["dates"].size());
  for (std::size_t i = 0; i < j["dates"].size(); ++i) {
    const Json& full = j["dates"][i];
    const Json& only = summary["dates"][i];
    EXPECT_EQ(only["date"], full["date"]);
    EXPECT_EQ(only["totals"], full["totals"]) << full["date"];
    EXPECT_EQ(only["fail_categories"], full["fail_categories"]) << full["date"];
    EXPECT_EQ(only["batches_total"], full["batches"].size()) << full["date"];
    EXPECT_FALSE(only.contains("batches"));
    // The loop passes every day's own label back as the date, "unknown" included, so the filter
    // has to accept that label too.
    EXPECT_EQ(get_json("/api/by-date?date=" + full["date"].get<std::string>())["dates"][0], full);
  }
  // Each category maps to the container codes that failed with it. The failure without a text is
  // left out here as well.
  EXPECT_EQ(summary["fail_accounts"], Json::parse(R"({"content_restricted": [1], "other": [1]})"));
  EXPECT_EQ(summary["today"], "2025-03-10");

  // One account's days: its batches alone are counted.
  Json of_b = get_json("/api/days?container_code=2");
  std::vector<std::string> b_days;
  for (auto& g : of_b["dates"]) b_days.push_back(g["date"]);
  EXPECT_EQ(b_days, (std::vector<std::string>{"2025-03-10", "unknown", "2025-03-11", "2025-03-08"}));
  // The "cancelled" key is absent when nothing was cancelled. The objects are compared whole, so a
  // zero under that key would fail; account 1's totals above do carry it.
  EXPECT_EQ(of_b["dates"][0]["totals"], Json::parse(R"({"done": 0, "failed": 0, "running": 0, "pending": 1})"));
  EXPECT_EQ(of_b["dates"][0]["batches_total"], 1);
  EXPECT_EQ(of_b["fail_accounts"], Json::object());
  // An account with no batches is not an error: the answer is a 200 with an empty list. A code
  // that is not a number is refused.
  EXPECT_EQ(get_json("/api/days?container_code=77")["dates"], Json::array());
  EXPECT_EQ(call("GET", "/api/days?container_code=two").status, 422);
}

// A record that carries its failure's category is shown by it, not by what its text happens to
// contain; a record of an older run, with only the text, is sorted by the text.
TEST_F(Monitoring, TheStoredCategoryDecidesAndOlderRecordsFallBackToTheirText) {
  using namespace std::chrono_literals;
  const std::string dialog = "attempt 1: PublishError: unknown dialog blocking post (attempt 1). Dialog heading: "
                             "\"Risk notice\". See 06d_unknown_dialog_1.png + .html in the batch _shots dir.";
  VideoItem typed = video("t.mp4", VideoStatus::failed, dialog);
  // Both videos carry the same error text and only this one a stored category, so any difference
  // in how they are shown comes from the category alone.
  typed.category = base::FailureCategory::unknown_dialog;
  const fs::path folder = batch("incoming", "K_20250310_090000", 5, "acc k", "2025-03-10T09:00:00",
                                {typed, video("u.mp4", VideoStatus::failed, dialog)}, JobStatus::failed);
  for (const char* shot : {"_shots/00_t.mp4/06d_unknown_dialog_1.png", "_shots/00_t.mp4/09_later.png"})
    root.write(folder.lexically_relative(root.scratch()) / shot, "png");
  // The dialog's screenshot is made the older one, so it can be chosen only by its name, through
  // the stored category.
  set_mtime(folder / "_shots/00_t.mp4/06d_unknown_dialog_1.png", now() - 100s);

  Json day = get_json("/api/by-date")["dates"][0]["batches"][0];
  EXPECT_EQ(day["videos"][0]["error_category"], "unknown_dialog");
  EXPECT_EQ(day["videos"][0]["screenshot_url"],
            "/shots/incoming/K_20250310_090000/00_t.mp4/06d_unknown_dialog_1.png");
  EXPECT_EQ(day["videos"][1]["error_category"], "captcha");  // the rules' reading of "Risk"
  EXPECT_EQ(day["fail_categories"], Json::parse(R"({"unknown_dialog": 1, "captcha": 1})"));
  // The two views must agree on the counts, so the stored category has to win in by-account too.
  EXPECT_EQ(get_json("/api/by-account")["accounts"][0]["fail_categories"], day["fail_categories"]);
}

TEST_F(Monitoring, ScreenshotUrlEncodesSegments) {
  const fs::path a = batch("incoming", "A_20250310_080000", 1, "x", "2025-03-10T08:00:00",
                           {video("视频 #1.mp4", VideoStatus::failed, "boom")});
  root.write(a.lexically_relative(root.scratch()) / "_shots/00_视频 #1.mp4/01 a%.png", "x");
  auto url = detail::_video_screenshot_url(context.folders, "incoming", "A_20250310_080000", 0, "视频 #1.mp4", "other");
  ASSERT_TRUE(url);
  // Each part of the path is encoded by its UTF-8 bytes: the two Chinese characters take three
  // bytes each, a space becomes %20, # becomes %23 and % becomes %25. The slashes between the
  // parts stay as they are.
  EXPECT_EQ(*url, "/shots/incoming/A_20250310_080000/00_%E8%A7%86%E9%A2%91%20%231.mp4/01%20a%25.png");
  // Fetching the address shows that the route decodes it back to the same file name.
  EXPECT_EQ(call("GET", *url).status, 200);
}

TEST_F(Monitoring, ShotsRouteStaysInsideTheShotsFolder) {
  const fs::path a = batch("incoming", "A_20250310_080000", 1, "x", "2025-03-10T08:00:00", {}, JobStatus::done,
                           std::chrono::seconds(10), /*linked=*/true);
  root.write(a.lexically_relative(root.scratch()) / "_shots/00_v.mp4/01.png", "x");
  const fs::path secret = root.write("secret.png", "secret");
  // Both links have existing targets outside the shots folder, so a 404 for them comes from where
  // they lead and not from a missing file.
  fs::create_symlink(secret, a / "_shots/00_v.mp4/evil.png");
  fs::create_directory_symlink(root.scratch(), a / "_shots/escape");

  // The batch folder is itself reached through a link and its screenshot is served. Links are thus
  // not refused as such; what counts is whether the file lies within that batch's shots folder.
  EXPECT_EQ(call("GET", "/shots/incoming/A_20250310_080000/00_v.mp4/01.png").status, 200);
  // The cases are a linked file, a step up to the batch's record, a path that ends at a folder,
  // encoded dots and slashes, a linked folder, a missing file and the wrong area. Each gets the
  // same body, so the answer does not tell which case it was.
  for (const char* target : {"/shots/incoming/A_20250310_080000/00_v.mp4/evil.png",
                             "/shots/incoming/A_20250310_080000/../job.json",
                             "/shots/incoming/A_20250310_080000/00_v.mp4/..",
                             "/shots/incoming/A_20250310_080000/%2E%2E%2F%2E%2E/job.json",
                             "/shots/incoming/A_20250310_080000/escape/secret.png",
                             "/shots/incoming/A_20250310_080000/00_v.mp4/missing.png",
                             "/shots/done/A_20250310_080000/00_v.mp4/01.png"}) {
    auto r = call("GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, R"({"detail":"Not Found"})") << target;
  }
}

TEST_F(Monitoring, OverviewScopes) {
  using namespace std::chrono_literals;
  batch("incoming", "A_20250310_080000", 1, "a", "2025-03-10T08:00:00",
        {video("1.mp4", VideoStatus::running), video("2.mp4", VideoStatus::cancelled)}, JobStatus::running);
  batch("incoming", "B_20250310_090000", 2, "b", "2025-03-10T09:00:00", {video("1.mp4", VideoStatus::pending)},
        JobStatus::pending);
  // This batch was touched just as recently as the others but was created on the 9th, so it shows
  // that the overview's day is the day of creation and not of the last write.
  batch("done", "C_20250309_090000", 2, "b", "2025-03-09T09:00:00", {video("1.mp4", VideoStatus::done)},
        JobStatus::source_missing);

  Json today = get_json("/api/overview");
  EXPECT_EQ(today["accounts_total"], 2);
  // Only account 1 has something running; the pending batch of account 2 does not make it active.
  EXPECT_EQ(today["accounts_active"], 1);
  // There is no source_missing key here, as today has no such batch; over all days the key appears
  // with its count. The other four statuses are listed even at zero.
  EXPECT_EQ(today["batches"], Json::parse(R"({"pending": 1, "running": 1, "done": 0, "failed": 0})"));
  EXPECT_EQ(today["batches_total"], 2);
  EXPECT_EQ(today["videos"],
            Json::parse(R"({"total": 3, "pending": 1, "running": 1, "done": 0, "failed": 0, "cancelled": 1})"));
  EXPECT_EQ(today["date"], "2025-03-10");
  EXPECT_EQ(today["today"], "2025-03-10");

  Json all = get_json("/api/overview?date=all");
  EXPECT_EQ(all["batches_total"], 3);
  EXPECT_EQ(all["batches"]["source_missing"], 1);
  EXPECT_EQ(all["videos"]["total"], 4);
  EXPECT_EQ(all["date"], "all");

  // A day without batches is a valid question: the answer has status 200, zero counts and the date
  // that was asked for.
  Json empty = get_json("/api/overview?date=2024-01-01");
  EXPECT_EQ(empty["accounts_total"], 0);
  EXPECT_EQ(empty["batches_total"], 0);
  EXPECT_EQ(empty["videos"]["total"], 0);
  EXPECT_EQ(empty["date"], "2024-01-01");
}

TEST_F(Monitoring, TasksTaskAndCancel) {
  batch("incoming", "P_20250310_080000", 1, "a", "2025-03-10T08:00:00",
        {video("1.mp4", VideoStatus::done), video("2.mp4", VideoStatus::pending)}, JobStatus::pending);
  batch("done", "D_20250310_070000", 1, "a", "2025-03-10T07:00:00", {}, JobStatus::done,
        std::chrono::seconds(100));
  const fs::path gone = area_dir(context.folders, "incoming") / "Gone_20250310_060000";
  // The link's target is never made, which stands for a batch whose source folder has vanished.
  // Its time can still be set because set_mtime works on the link itself.
  fs::create_directory_symlink(root.scratch() / "vanished", gone);
  set_mtime(gone, now() - std::chrono::seconds(200));

  Json tasks = get_json("/api/tasks");
  // The batches are 10, 100 and 200 seconds old and come back in that order, so the dangling link
  // is last.
  ASSERT_EQ(tasks["tasks"].size(), 3u);
  EXPECT_EQ(tasks["tasks"][2]["status"], "source_missing");
  auto& p = tasks["tasks"][0];
  EXPECT_EQ(p["job_id"], "P_20250310_080000");
  EXPECT_EQ(p["account"], "a");
  EXPECT_EQ(p["total"], 2);
  EXPECT_EQ(p["done"], 1);
  EXPECT_EQ(p["path"], (area_dir(context.folders, "incoming") / "P_20250310_080000").string());

  Json task = get_json("/api/task/incoming/P_20250310_080000");
  EXPECT_EQ(task["job"]["job_id"], "P_20250310_080000");
  EXPECT_EQ(task["job"]["videos"].size(), 2u);
  // The vanished batch is in the list but has no record to show, so asking for it alone gives a
  // 404.
  EXPECT_EQ(get_json("/api/task/incoming/Gone_20250310_060000", 404)["detail"], "not found");
  EXPECT_EQ(get_json("/api/task/incoming/..", 404)["detail"], "not found");

  auto ok = call("POST", "/api/task/incoming/P_20250310_080000/cancel");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Json::parse(ok.body), Json::parse(R"({"ok": true, "job_id": "P_20250310_080000"})"));
  // The record is read back from disk: the cancel leaves a request in the batch's record for
  // others to act on.
  EXPECT_TRUE(batch_store::read_job(area_dir(context.folders, "incoming") / "P_20250310_080000", fake.clock).cancel_requested);

  // Any area text other than "incoming" looks in the done folder.
  auto finished = call("POST", "/api/task/anything/D_20250310_070000/cancel");
  // A 409, not a 404, shows that the batch was found in the done folder; it is refused because it
  // has already ended.
  EXPECT_EQ(finished.status, 409);
  EXPECT_EQ(Json::parse(finished.body)["detail"], "batch already finalized");
  auto missing = call("POST", "/api/task/incoming/Nope/cancel");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Json::parse(missing.body)["detail"], "not found: incoming/Nope");
}

}  // namespace
}  // namespace zentrel::web
