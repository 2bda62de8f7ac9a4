// Diagnostics bundles built from batches on disk, read back with Python's zipfile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <nlohmann/json.hpp>

#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "base/log.h"
#include "shell/launcher.h"
#include "support/store.h"
#include "support/fake_time.h"
#include "support/test_root.h"
#include "support/zip_contents.h"
#include "web/bundles.h"
#include "web/monitoring.h"

namespace zentrel::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using batch_store::Job;
using batch_store::VideoItem;
using batch_store::VideoStatus;
using testing::inspect_zip_bytes;
using testing::member_names;
using Names = std::vector<std::string>;

// Sets access and modification time to the same instant, on the entry named by the path itself. It
// returns void because ASSERT_EQ needs that; a failed assertion leaves just this helper, and the
// calling test runs on.
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  // The nanosecond count is split into whole seconds and a remainder: 1500000000 ns becomes tv_sec
  // 1 and tv_nsec 500000000. A time before the epoch would give a negative remainder, so callers
  // pass later times.
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  // AT_SYMLINK_NOFOLLOW matters because batch() stamps a symlink. Without it the time would land
  // on the folder behind the link and the entry would keep the real time of its creation.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The same seed gives the same bytes on each run, and random bytes hardly shrink under
// compression, so an image made here takes up about n bytes in the zip. The limit tests count on
// that.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class Bundles : public ::testing::Test {
 protected:
  testing::TestRoot root;
  // Batch ages are counted back from this clock, and the app-log tests pass the same clock as the
  // bundle's now, so the window edges don't depend on the real time.
  testing::FakeTime fake;

  // A linked batch in the done area with the given videos; returns the batch folder.
  fs::path batch(const std::string& job_id, std::vector<std::pair<std::string, VideoStatus>> videos,
                 std::chrono::seconds age) {
    Job job;
    job.job_id = job_id;
    job.account_name = "账号";
    job.container_code = 7;
    job.created_at = "2025-03-10T08:00:00";
    for (auto& [name, st] : videos) {
      VideoItem v;
      v.filename = name;
      v.caption = "c";
      v.status = st;
      job.videos.push_back(v);
    }
    // The files live under src in the scratch folder, and the done area gets just a symlink to
    // them. The builders are handed the link while the tests write through the real folder.
    const fs::path folder = root.scratch() / "src" / job_id;
    fs::create_directories(folder);
    batch_store::write_job(job, folder);
    const fs::path entry = area_dir(testing::configured_folders(), "done") / job_id;
    fs::create_directory_symlink(folder, entry);
    // The age goes on the link, after it exists. Files that put() adds later change the real
    // folder and leave the link's own time alone, so the age given here holds for the rest of the
    // test.
    set_mtime(entry, fake.clock.now() - age);
    return folder;
  }
  // Turns the absolute batch folder back into a path below the scratch root, as root.write gets it
  // elsewhere: scratch/src/B with "_failed/notes.txt" becomes "src/B/_failed/notes.txt". The
  // folder must therefore lie under root.scratch().
  fs::path put(const fs::path& folder, const std::string& rel, const std::string& content) {
    return root.write(folder.lexically_relative(root.scratch()) / rel, content);
  }
};

TEST_F(Bundles, BatchBundleMembersInOrderWithLogTails) {
  const fs::path b = batch("B_20250310_080000", {{"a.mp4", VideoStatus::failed}}, 10s);
  put(b, "_shots/00_a.mp4/01_loaded.png", "png");
  put(b, "_shots/00_a.mp4/_dom/01_loaded.json", "{}");
  put(b, "_shots/00_a.mp4/_dom/01_loaded.html", "<p>");
  put(b, "_shots/01_b.mp4/02.png", "png2");
  // The video and notes.txt below are there to be left out: of the _failed folder, the expected
  // list holds just the .error.txt file.
  put(b, "_failed/a.mp4", "video");
  put(b, "_failed/a.mp4.error.txt", "ContentRestricted: flagged");
  put(b, "_failed/notes.txt", "x");
  // 200002 code points, most of them two bytes long; the tail keeps the last 200000.
  std::string long_log = "AB";
  // In bytes the log is 2 + 2 * 199999 + 1 = 400001 long, so a tail counted in bytes instead of
  // code points would keep about half of what is expected.
  for (int i = 0; i < 199999; ++i) long_log += "é";
  long_log += "Z";
  const fs::path app_log = root.write("logs/app.log", long_log);
  const fs::path worker_log = root.write("logs/zrl_worker.log", "bad \xff byte");

  // The third log does not exist. It must neither fail the build nor leave an empty member behind.
  const std::string zip = detail::_build_log_bundle(area_dir(testing::configured_folders(), "done") / "B_20250310_080000",
                                            {app_log, worker_log, root.scratch() / "logs/missing.log"});
  auto members = inspect_zip_bytes(zip, 1 << 22);
  // The order is part of the check: the record, the screenshots by path, the error text, then the
  // logs in the order passed. Digits sort before the underscore, so 01_loaded.png comes ahead of
  // _dom, and .html ahead of .json.
  EXPECT_EQ(member_names(members),
            (Names{"job.json", "_shots/00_a.mp4/01_loaded.png", "_shots/00_a.mp4/_dom/01_loaded.html",
                   "_shots/00_a.mp4/_dom/01_loaded.json", "_shots/01_b.mp4/02.png", "_failed/a.mp4.error.txt",
                   "worker.log.tail__app.log", "worker.log.tail__zrl_worker.log"}));
  EXPECT_EQ(members[0].text, testing::read_file(b / "job.json"));
  EXPECT_EQ(members[5].text, "ContentRestricted: flagged");
  EXPECT_EQ(members[6].code_points, 200000u);
  // Two bytes are one "é". Dropping exactly "A" and "B" leaves the tail starting on a whole
  // character.
  EXPECT_EQ(members[6].text.substr(0, 2), "é");
  EXPECT_EQ(members[6].text.back(), 'Z');
  // The byte FF can't occur in UTF-8, so it is replaced by U+FFFD, whose encoding is the three
  // bytes EF BF BD.
  EXPECT_EQ(members[7].text, "bad \xEF\xBF\xBD byte");
  // PNG data is already compressed and is stored as it is, while the other members are deflated.
  // The substr call needs names of at least four characters, which the list above ensures.
  for (const auto& m : members) EXPECT_EQ(m.deflated, m.name.substr(m.name.size() - 4) != ".png") << m.name;
}

// A log outside our own folders is read only when nobody else could have put it there or changed
// it; anything else is left out of the bundle as a missing file is.
TEST_F(Bundles, PlantedLogFilesAreLeftOut) {
  const fs::path b = batch("B_20250310_080000", {{"a.mp4", VideoStatus::done}}, 10s);
  const fs::path logs = root.scratch() / "logs";
  const fs::path own = root.write("logs/own.log", "ours");
  ::chmod(own.c_str(), 0600);
  // This file is not a candidate itself. It is reached through link.log, so what gets refused
  // there is the link.
  const fs::path planted = root.write("logs/planted.log", "FORGED");
  fs::create_symlink(planted, logs / "link.log");
  const fs::path open_to_all = root.write("logs/open.log", "FORGED");
  ::chmod(open_to_all.c_str(), 0666);
  // Mode 0620 gives write permission to the group but not to others, which tests the group bit
  // apart from the 0666 case.
  const fs::path group_writable = root.write("logs/group.log", "FORGED");
  ::chmod(group_writable.c_str(), 0620);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
  // reader that opened it like a regular file would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((logs / "fifo.log").c_str(), 0600), 0);
  std::vector<fs::path> candidates = {logs / "link.log", open_to_all, group_writable, logs / "fifo.log", own};
  // Giving a file to another user takes root, so this case is added just in runs that have it. The
  // 0644 mode leaves ownership as the sole ground for refusal.
  if (::geteuid() == 0) {
    const fs::path foreign = root.write("logs/foreign.log", "FORGED");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ::chmod(foreign.c_str(), 0644);
    candidates.push_back(foreign);
  }
  // The direct read has to report the refusal as an exception. The bundle built below gets the
  // same files and must swallow it.
  for (const auto& f : candidates)
    if (f != own) EXPECT_THROW(read_tail_replacing(f, 100), UntrustedLogFile) << f;

  // own.log comes after the four refused files, so its presence shows that a refusal skips one
  // file and doesn't end the loop over the logs.
  const std::string zip = detail::_build_log_bundle(area_dir(testing::configured_folders(), "done") / "B_20250310_080000", candidates);
  auto members = inspect_zip_bytes(zip, 1 << 20);
  EXPECT_EQ(member_names(members), (Names{"job.json", "worker.log.tail__own.log"}));
  for (const auto& m : members) EXPECT_EQ(m.text.find("FORGED"), std::string::npos) << m.name;
}

TEST_F(Bundles, TailCutsOnCodePoints) {
  EXPECT_EQ(tail_code_points("abc", 5), "abc");
  // The text has four code points in eight bytes. Keeping two leaves "频b", which is four bytes.
  EXPECT_EQ(tail_code_points("a视频b", 2), "频b");
  EXPECT_EQ(tail_code_points("a视频b", 0), "");
}

TEST_F(Bundles, TailReadFromTheEndEqualsTheTailOfTheWholeText) {
  // Four-, three- and two-byte characters, stray continuation bytes and a cut lead byte, so that the
  // read window starts at every kind of byte for some n.
  std::string text;
  // One round is 16 bytes, 800 in all. The literal is split before "b" because b is a hex digit
  // and would otherwise be read as part of the \x80 escape. The changing digit makes neighbouring
  // rounds differ, so a tail that is off by a whole round is noticed.
  for (int i = 0; i < 50; ++i) text += std::string("a\xF0\x9F\x98\x80é中\x80\x80" "b\xE4\xB8") + char('0' + i % 10);
  const fs::path file = root.write("logs/mixed.log", text);
  const std::string whole = read_text_replacing(file);
  // The slow way, decoding the whole file and then cutting, is the reference for the windowed
  // read. The loop stops at the first n that differs and prints it.
  for (std::size_t n = 0; n < 400; ++n)
    ASSERT_EQ(read_tail_replacing(file, n), tail_code_points(whole, n)) << n;
  EXPECT_THROW(read_tail_replacing(root.scratch() / "logs/none.log", 5), fs::filesystem_error);
}

TEST(AppLogRotation, RotatesBySizeKeepsTheCountAndTheBundleReadsTheRecentRotatedFiles) {
  shell::Settings settings = testing::default_settings();
  // The checks below show the meaning of the pair: no file over 4000 bytes, and two rotated files
  // beside the current one. The settings must be in place before the root is made, since
  // load_config() reads them from there.
  settings.logging = {4000, 2};
  testing::TestRoot root{settings};
  const fs::path logs = root.scratch() / "logs";
  fs::create_directories(logs);
  shell::log_to_rotating_file(logs / "app.log", shell::read_logging_settings(shell::load_config()));
  // Each message has at least 67 characters, so 200 of them come to 13690 bytes even without the
  // line prefix. Three files of 4000 hold 12000, so the oldest lines must have been dropped by the
  // end.
  for (int i = 0; i < 200; ++i) log::get("web")->info("line {} {}", i, std::string(60, 'x'));
  // Takes the file sink away before the files are examined, then puts stderr in its place so that
  // later logging does not go into this root.
  log::clear_sinks();
  log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());

  for (const char* name : {"app.log", "app.1.log", "app.2.log"}) {
    ASSERT_TRUE(fs::exists(logs / name)) << name;
    EXPECT_LE(fs::file_size(logs / name), 4000u) << name;
  }
  EXPECT_FALSE(fs::exists(logs / "app.3.log"));
  EXPECT_NE(testing::read_file(logs / "app.log").find("line 199 "), std::string::npos);

  // The real clock is needed here, because the rotated files carry the times at which they were
  // really written.
  const auto now = std::chrono::system_clock::now();
  // The current app.log is not part of the result, and the most recently rotated file comes first.
  // The caller puts app.log in front itself, as done below.
  EXPECT_EQ(rotated_logs_within(logs / "app.log", now, WINDOW_SECONDS),
            (std::vector<fs::path>{logs / "app.1.log", logs / "app.2.log"}));
  // A rotated file last written before the window is left out.
  fs::last_write_time(logs / "app.2.log", fs::file_time_type::clock::now() - std::chrono::hours(25));
  const auto recent = rotated_logs_within(logs / "app.log", now, WINDOW_SECONDS);
  EXPECT_EQ(recent, std::vector<fs::path>{logs / "app.1.log"});
  std::vector<fs::path> files{logs / "app.log"};
  files.insert(files.end(), recent.begin(), recent.end());
  // With no batch rows the bundle is just meta.json and the log tails, in the order the files were
  // passed.
  auto names = member_names(inspect_zip_bytes(detail::_build_app_log_bundle({}, files, now)));
  EXPECT_EQ(names, (Names{"meta.json", "app.log.tail__app.log", "app.log.tail__app.1.log"}));
}

TEST_F(Bundles, AppLogBundleOrderWindowAndImageLimit) {
  // An older batch whose first video failed, and a newer one whose videos succeeded.
  const fs::path failed = batch("Fail_20250310_080000", {{"f.mp4", VideoStatus::failed}, {"g.mp4", VideoStatus::done}},
                                2h);
  put(failed, "_failed/f.mp4.error.txt", "boom");
  put(failed, "_shots/00_f.mp4/_dom/07.html", "<div>");
  put(failed, "_shots/00_f.mp4/07_post.png", noise(20000, 1));
  put(failed, "_shots/01_g.mp4/01.jpg", noise(1000, 2));
  put(failed, "_shots/00_f.mp4/clip.webm", "not taken");
  const fs::path fresh = batch("New_20250310_100000", {{"d.mp4", VideoStatus::done}}, 1h);
  // The upper-case extension still has to count as an image: were it taken for a text file, it
  // would show up among the records in the list below.
  put(fresh, "_shots/00_d.mp4/a_big.PNG", noise(30000, 3));
  put(fresh, "_shots/00_d.mp4/b_small.jpeg", noise(5000, 4));
  put(fresh, "_shots/00_d.mp4/_dom/01.json", "{\"a\": 1}");
  put(fresh, "_shots/00_d.mp4/notes.txt", "n");
  // The window edge: just under a day is in, just over is out.
  batch("Edge_20250309_120000", {}, 86399s);
  batch("Old_20250309_110000", {}, 86401s);

  const fs::path app_log = root.write("logs/app.log", "0123456789abcdef");
  const auto rows = batch_store::list_all_batches({testing::configured_folders(), fake.seams()});
  AppLogBundleLimits limits;
  limits.app_log_max = 10;
  // The limit lets the image order show. The failed video's 20000 bytes go first, 30000 more would
  // pass 45000 and are skipped, then 5000 and 1000 still fit. With the newest batch first, the
  // 30000 would go in and the 20000 would not.
  limits.zip_max = 45000;
  const std::string zip = detail::_build_app_log_bundle(rows, {app_log, root.scratch() / "logs/none.log"},
                                                fake.clock.now(), limits);
  auto members = inspect_zip_bytes(zip);
  EXPECT_EQ(member_names(members),
            (Names{"meta.json", "app.log.tail__app.log",
                   "batches/New_20250310_100000/job.json",
                   "batches/New_20250310_100000/_shots/00_d.mp4/_dom/01.json",
                   "batches/New_20250310_100000/_shots/00_d.mp4/notes.txt",
                   "batches/Fail_20250310_080000/job.json",
                   "batches/Fail_20250310_080000/_failed/f.mp4.error.txt",
                   "batches/Fail_20250310_080000/_shots/00_f.mp4/_dom/07.html",
                   "batches/Edge_20250309_120000/job.json",
                   // Images: the failed video's first, then the others in the order met (newest
                   // batch first); the big one does not fit, the smaller ones after it still do.
                   "batches/Fail_20250310_080000/_shots/00_f.mp4/07_post.png",
                   "batches/New_20250310_100000/_shots/00_d.mp4/b_small.jpeg",
                   "batches/Fail_20250310_080000/_shots/01_g.mp4/01.jpg"}));
  EXPECT_EQ(members[1].text, "6789abcdef");
  EXPECT_EQ(members[2].text, testing::read_file(fresh / "job.json"));
  EXPECT_EQ(members[9].size, 20000u);

  // ordered_json keeps the keys as written in the file. The plain json type sorts them by name,
  // and the order check below would then say nothing about the bundle.
  auto meta = nlohmann::ordered_json::parse(members[0].text);
  Names keys;
  for (auto& [k, v] : meta.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Names{"version", "hostname", "platform", "uploaded_at", "kind", "window_hours", "cutoff"}));
  EXPECT_EQ(meta["version"], "1.0.0");
  EXPECT_EQ(meta["kind"], "app-log");
  EXPECT_EQ(meta["window_hours"], 24);
  // Position 1 is right after the opening brace, so this also fixes version as the first key.
  EXPECT_EQ(members[0].text.find("\n  \"version\": \"1.0.0\""), 1u);  // two-space indentation
  // A date and time to the second take 19 characters, and a point with six digits makes 26. The
  // cutoff has no fraction.
  EXPECT_EQ(meta["uploaded_at"].get<std::string>().size(), 26u);    // with microseconds
  EXPECT_EQ(meta["cutoff"].get<std::string>().size(), 19u);
}

TEST_F(Bundles, ImagesStopOnceTheLimitIsReached) {
  const fs::path b = batch("F_20250310_080000", {{"f.mp4", VideoStatus::failed}}, 1h);
  put(b, "_shots/00_f.mp4/1.png", noise(6000, 5));
  // Ten bytes is tiny on purpose. An image that merely failed to fit would let smaller ones
  // follow, but once the limit is passed even this one stays out.
  put(b, "_shots/00_f.mp4/2.png", noise(10, 6));
  // Everything before the images already passes the limit: the records still go in, no image does.
  AppLogBundleLimits limits;
  limits.zip_max = 100;
  auto names = member_names(inspect_zip_bytes(detail::_build_app_log_bundle(batch_store::list_all_batches({testing::configured_folders(), fake.seams()}), {},
                                                                    fake.clock.now(), limits)));
  EXPECT_EQ(names, (Names{"meta.json", "batches/F_20250310_080000/job.json"}));
}

TEST(BuildOffLoop, RunsOnAnotherThreadAndCarriesFailures) {
  boost::asio::io_context io;
  // io.run() below is called on this same thread, so its id stands for the loop's thread.
  const auto loop_thread = std::this_thread::get_id();
  auto ok = boost::asio::co_spawn(io, build_off_loop([&] {
                                    return std::string(std::this_thread::get_id() == loop_thread ? "same" : "other");
                                  }),
                                  boost::asio::use_future);
  // The return type is spelled out because a lambda that just throws would be deduced as returning
  // void.
  auto bad = boost::asio::co_spawn(io, build_off_loop([]() -> std::string { throw std::runtime_error("unreadable"); }),
                                   boost::asio::use_future);
  // Returns once both coroutines have finished, so the get() calls below don't wait.
  io.run();
  EXPECT_EQ(ok.get(), "other");
  // The message is checked as well as the type, to show that the exception crosses threads
  // unchanged; EXPECT_THROW would check the type alone.
  try {
    bad.get();
    FAIL() << "expected the failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unreadable");
  }
}

}  // namespace
}  // namespace zentrel::web
