/*
 * Sets up what a worker test needs and reads back what the worker left: settings go into a private
 * root's configuration, batches are laid out as folders with a job and small files, and a context
 * joins them to the fake clock and scripted uploads. Test coroutines run on a loop in the calling
 * thread, while the simulated hub has a second thread for the whole program and is reached by
 * posting to its loop and waiting. Settings are read when a context is built, so configure() has
 * to come first.
 */
#include "worker_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/async_semaphore.h"
#include "batch_store/queue.h"
#include "shell/config.h"
#include "worker/account_loop.h"
#include "support/store.h"
#include "sim/hubstudio_sim.h"

namespace zentrel::testing {

namespace {

// The HubStudio stand-in on a loop and thread of its own, shared by every test of the program and
// stopped (with every browser it started) when the program's tests end.
class HubHost : public ::testing::Environment {
 public:
  // Starts the hub on the first call. The work guard comes before the thread, because run() would
  // return at once on a loop with nothing to do. The check of sim_ takes no lock, so calls are
  // expected from one thread at a time.
  std::string base_url() {
    if (!sim_) {
      guard_.emplace(io_.get_executor());
      thread_ = std::thread([this] { io_.run(); });
      on_loop([this] {
        sim_ = std::make_unique<sim::HubStudioSim>(io_.get_executor());
        sim_->start();
      });
    }
    return sim_->base_url();
  }

  void fail_next_start(const std::string& msg) {
    // Called only for its side effect: the hub has to exist before it can be told to fail.
    base_url();
    on_loop([this, msg] { sim_->fail("/api/v1/browser/start", 1, msg, 1); });
  }

  size_t running_browsers() {
    base_url();
    size_t n = 0;
    on_loop([this, &n] { n = sim_->running_browsers(); });
    return n;
  }

  // The hub is destroyed on its own loop while that loop still runs; only then are the guard
  // dropped, the loop stopped and the thread joined. If no test started the hub, there is no
  // thread to join.
  void TearDown() override {
    if (!sim_) return;
    on_loop([this] { sim_.reset(); });
    guard_.reset();
    io_.stop();
    thread_.join();
  }

 private:
  template <class F>
  void on_loop(F f) {
    // Blocks until the loop has run f, which is why capturing locals by reference works. Calling
    // it from the loop's own thread would wait forever.
    std::promise<void> done;
    boost::asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().get();
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::thread thread_;
  std::unique_ptr<sim::HubStudioSim> sim_;
};

// Registered during static initialisation, before the tests run; GoogleTest owns the object and
// deletes it.
HubHost* const hub_host = static_cast<HubHost*>(::testing::AddGlobalTestEnvironment(new HubHost));

shell::Settings settings_for(const WorkerConfig& c) {
  shell::Settings s = default_settings();
  s.video_extensions = {".mp4"};
  // The argument of value_or is evaluated either way, so the hub starts even when the test names
  // another address.
  s.hubstudio.base_url = c.hub_url.value_or(hub_base_url());
  s.hubstudio.timeout_seconds = 30;
  s.hubstudio.preserve_focus = false;
  s.tiktok.schedule.enabled = false;
  // Cleared first, so nothing from the default music settings remains when a test leaves music
  // off.
  s.tiktok.music = {};
  s.tiktok.music.enabled = c.music_enabled;
  if (c.music_enabled) s.tiktok.music.name = c.music_name;
  s.worker.poll_interval_seconds = c.poll_seconds;
  s.worker.max_concurrent_accounts = c.max_accounts;
  s.worker.videos_per_account_concurrent = c.videos_concurrent;
  s.worker.attempt_deadline_seconds = c.attempt_deadline;
  s.worker.max_posts_per_account_per_day = c.daily_cap;
  s.retry.max_attempts = c.max_attempts;
  s.retry.cooldown_seconds = c.cooldown;
  s.schedule.inter_video_delay_seconds = c.inter_video;
  s.auth.enabled = c.auth;
  if (c.auth) {
    s.auth.base_url = c.auth_url;
    s.auth.fallback_url = c.auth_url;
    s.auth.watchdog_interval_seconds = c.watchdog_interval;
  }
  s.web.reset();
  return s;
}

// Sets an entry's own modification time (a link's, not its target's).
void set_entry_time(const fs::path& p, std::chrono::seconds since_epoch) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(since_epoch.count());
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

std::string hub_base_url() { return hub_host->base_url(); }
void hub_fail_next_start(const std::string& msg) { hub_host->fail_next_start(msg); }
size_t hub_running_browsers() { return hub_host->running_browsers(); }

// Gives each test a written configuration from the start; a test needing other values calls
// configure() again.
WorkerTest::WorkerTest() { configure(WorkerConfig{}); }

void WorkerTest::TearDown() {
  EXPECT_EQ(hub_running_browsers(), 0u) << "every browser started for a batch is stopped";
}

void WorkerTest::configure(const WorkerConfig& cfg) {
  root_.write_config(settings_for(cfg));
  // Has to follow the write, so that the next load takes the new file and not settings cached
  // earlier.
  shell::reset_caches();
}

fs::path WorkerTest::make_batch(const std::string& stem, int64_t container_code, const std::vector<VideoSpec>& videos,
                                const BatchOptions& opts) {
  const int n = ++batches_made_;
  // The counter keeps names apart within a test even for equal stems: the third batch with stem
  // "Stop" becomes "Stop_20250310_120003".
  const std::string name = fmt::format("{}_20250310_1200{:02d}", stem, n);
  const fs::path entry = incoming() / name;
  const fs::path folder = opts.linked ? root_.scratch() / "sources" / name : entry;
  fs::create_directories(folder);
  bs::Job job;
  job.job_id = name;
  job.account_name = "acct " + std::to_string(container_code);
  job.container_code = container_code;
  job.created_at = "2025-03-10T12:00:00";
  job.status = opts.status;
  job.skip_music = opts.skip_music;
  job.music_name = opts.music_name;
  job.content_check = opts.content_check;
  for (const auto& v : videos) {
    bs::VideoItem item;
    item.filename = v.filename;
    item.caption = "caption of " + v.filename;
    item.product_id = bs::parse_product_id(v.filename);
    item.scheduled_at = v.scheduled_at;
    item.status = v.status;
    job.videos.push_back(item);
    // Without file_present the video is listed in the job but has no file on disk.
    if (v.file_present) root_.write(fs::relative(folder / v.filename, root_.scratch()), "video bytes");
  }
  bs::write_job(job, folder);
  // Linked last, so a linked batch shows up in incoming only once its job and videos are in place.
  if (opts.linked) fs::create_directory_symlink(folder, entry);
  // Comes after all writes, since adding files to a real folder changes its modification time.
  // Batches get 1700000010, 1700000020 and so on, which keeps their order clear however fast they
  // are made.
  set_entry_time(entry, std::chrono::seconds(1700000000 + n * 10));
  return entry;
}

fs::path WorkerTest::incoming() const { return configured_folders().incoming_dir(); }
fs::path WorkerTest::done() const { return configured_folders().done_dir(); }

std::vector<std::string> WorkerTest::ledger_events(const std::string& batch_id, const std::string& filename) const {
  // A read-only open does not create the database, so this throws if no ledger file exists yet; a
  // video without events gives an empty list.
  SQLite::Database db(bs::posting_ledger_path().string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "SELECT event FROM ledger_events WHERE batch_id = ? AND filename = ? ORDER BY id");
  q.bind(1, batch_id);
  q.bind(2, filename);
  std::vector<std::string> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

// Each call opens the ledger file anew and reads the current settings, while the health record is
// shared by all contexts of the test. The uploader factory points into uploads_, so a context must
// not outlive the fixture.
worker::BatchContext WorkerTest::batch_context() {
  worker::BatchContext c{configured_folders(), std::make_shared<bs::PostingLedger>(bs::posting_ledger_path()),
                         time_.seams(), uploads_.factory()};
  c.settings = worker::read_batch_settings(shell::load_config());
  c.health = health_;
  return c;
}

boost::asio::awaitable<void> WorkerTest::account_loop(int64_t container_code, base::Interruption stop,
                                                     std::shared_ptr<base::AsyncSemaphore> permits) {
  // The default semaphore needs the executor this coroutine runs on, so it can only be made here
  // and not by the caller. Its single permit is enough for one loop.
  if (!permits) permits = std::make_shared<base::AsyncSemaphore>(co_await boost::asio::this_coro::executor, 1);
  co_await worker::account_loop(permits, container_code, batch_context(), worker_settings(), std::move(stop));
}

bs::Store WorkerTest::store() { return {configured_folders(), time_.seams()}; }

shell::WorkerSettings WorkerTest::worker_settings() const { return shell::read_worker_settings(shell::load_config()); }

// Looks under sources first, because a linked batch keeps its files there wherever its entry is.
// The done path is returned unchecked, so an unknown name also yields a path there.
fs::path WorkerTest::folder_of(const std::string& batch_name) const {
  const fs::path beside = root_.scratch() / "sources" / batch_name;
  if (fs::is_directory(beside)) return beside;
  if (fs::is_directory(incoming() / batch_name)) return incoming() / batch_name;
  return done() / batch_name;
}

bs::Job WorkerTest::job_of(const std::string& batch_name) const { return bs::read_job(folder_of(batch_name), time_.clock); }

// A missing area gives an empty list, as the error code keeps the iterator from throwing. Sorting
// is needed because directory order is unspecified.
std::vector<std::string> WorkerTest::entries(const fs::path& area) const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(area, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::exception_ptr WorkerTest::run(boost::asio::awaitable<void> work) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  bool ended = false;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
    failure = e;
    ended = true;
  });
  io.run();
  // The loop also returns when the coroutine is suspended with nothing left to wake it; this check
  // tells that apart from a normal end, which leaves failure null as well.
  EXPECT_TRUE(ended);
  return failure;
}

std::vector<int64_t> WorkerTest::pauses() const {
  std::vector<int64_t> out;
  // The cast drops fractions, so a request of 1500 ms is listed as 1.
  for (auto d : time_.sleeper.requests()) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  return out;
}

}  // namespace zentrel::testing
