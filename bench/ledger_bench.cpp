// The posting ledger at the size of years of work: 1,000,000 videos of 450 accounts, two events
// each (the click and its outcome), in the program's database.
//
// - BM_first_lookup: the resident memory of this process before the ledger is opened and after
//   its first look-up (the database is made by a child process, so its making weighs nothing here);
// - BM_lookup_*: one look-up by video, by content (posted, unknown, queued) and of an account's
//   history, against reading one row by its key;
// - BM_ping_during_preflight: the latency of a trivial route on the server's loop while pre-flights
//   of 20 videos on an account with history run on the same loop, one after another;
// - BM_import_text_ledger: the one-time import of a text ledger of 160,000 videos;
// - BM_append: one committed event, against appending a line to a file and fsync-ing it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "batch_store/ledger.h"
#include "batch_store/ledger_rows.h"
#include "bench_util.h"
#include "platform/process_memory.h"
#include "net/http_client.h"
#include "net/router.h"
#include "server_thread.h"
#include "shell/config.h"
#include "shell/locations.h"
#include "support/temp_dir.h"
#include "support/test_root.h"
#include "web/context.h"
#include "web/detail_routes.h"

namespace zentrel::bench {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;
using Clock = std::chrono::steady_clock;

constexpr int VIDEOS = 1'000'000;
constexpr int ACCOUNTS = 450;
constexpr int VIDEOS_PER_BATCH = 10;
constexpr int IMPORT_VIDEOS = 160'000;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The video numbered n: its account, batch, name and content.
int64_t account_of(int n) { return 1000 + n % ACCOUNTS; }
std::string batch_of(int n) { return fmt::format("Publish_acc{}_{:07}", account_of(n), n / VIDEOS_PER_BATCH); }
std::string file_of(int n) { return fmt::format("{:02}_{}_clip.mp4", n % VIDEOS_PER_BATCH + 1, n); }
std::string sha_of(int n) {
  const uint64_t h = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull;
  return fmt::format("{:016x}{:016x}{:016x}{:016x}", h, h ^ 0xabcdefull, h >> 3, n);
}

bs::LedgerEvent event_of(int n, const char* kind) {
  bs::LedgerEvent e;
  e.event = kind;
  e.container_code = account_of(n);
  e.batch_id = batch_of(n);
  e.filename = file_of(n);
  e.size = 20'000'000 + static_cast<uint64_t>(n % 1000);
  e.sha256 = sha_of(n);
  e.scheduled_at = fmt::format("2025-{:02}-{:02}T{:02}:{:02}", n % 12 + 1, n % 28 + 1, n % 24, n % 12 * 5);
  e.at = fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00", n % 12 + 1, n % 28 + 1, n % 24, n % 60);
  if (std::string(kind) == bs::LEDGER_POSTED) e.url = fmt::format("https://www.tiktok.com/@acc{}/video/{}", e.container_code, 7300000000000000000ll + n);
  if (std::string(kind) == bs::LEDGER_FAILED) e.error = "attempt 1: PublishError: no post-success hint within 180s";
  return e;
}

// The program root every benchmark works in, with the ledger of VIDEOS videos in its data root:
// the last video of every 100th is left clicked without an outcome.
class LedgerCorpus {
 public:
  LedgerCorpus() : dir_("zentrel-ledger-bench") {
    dir_.write("root/config/publish.yaml", shell::settings_yaml(testing::default_settings()));
    dir_.write("root/VERSION", "1.0.0\n");
    fs::create_directories(dir_.path() / "root" / "src");
    fs::create_directories(dir_.path() / "home");
    ::setenv("ZENTREL_ROOT", (dir_.path() / "root").c_str(), 1);
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    shell::reset_caches();
    db_ = bs::posting_ledger_path();
    make_in_child();
  }

  const fs::path& db() const { return db_; }
  fs::path scratch() const { return dir_.path(); }
  double generate_s() const { return generate_s_; }

 private:
  // One transaction of prepared inserts, in a child process whose memory goes with it.
  void make_in_child() {
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      try {
        { bs::Database schema(db_); }
        SQLite::Database db(db_.string(), SQLite::OPEN_READWRITE);
        // One big transaction: a rollback journal holds only the few pages it changes (a WAL would
        // take a copy of every new page), and the indexes are built in memory and written once.
        db.exec("PRAGMA journal_mode = DELETE");
        db.exec("PRAGMA synchronous = OFF");
        db.exec("PRAGMA cache_size = -262144");
        SQLite::Transaction tx(db);
        SQLite::Statement insert(db, bs::INSERT_EVENT_SQL);
        for (int n = 0; n < VIDEOS; ++n) {
          const bool unknown = n % 100 == 99;
          for (const char* kind : {bs::LEDGER_CLICKED, n % 20 == 7 ? bs::LEDGER_FAILED : bs::LEDGER_POSTED}) {
            bs::bind_event(insert, event_of(n, kind));
            insert.exec();
            insert.reset();
            if (unknown) break;
          }
        }
        tx.commit();
        db.exec("PRAGMA journal_mode = WAL");
      } catch (const std::exception& e) {
        std::fprintf(stderr, "making the ledger failed: %s\n", e.what());
        code = 1;
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("making the ledger failed");
    generate_s_ = std::chrono::duration<double>(Clock::now() - t0).count();
  }

  testing::TempDir dir_;
  fs::path db_;
  double generate_s_ = 0;
};

LedgerCorpus& corpus() {
  static LedgerCorpus c;
  return c;
}

// The ledger the benchmarks share, opened once as the program opens it.
bs::PostingLedger& ledger() {
  static bs::PostingLedger l(corpus().db());
  return l;
}

void BM_first_lookup(benchmark::State& state) {
  const double generate_s = corpus().generate_s();
  for (auto _ : state) {
    const double rss_before = resident_now_mib();
    const auto t0 = Clock::now();
    bs::PostingLedger& l = ledger();
    const auto found = l.content_history(account_of(123456), sha_of(123456));
    const double ms = ms_since(t0);
    state.SetIterationTime(ms / 1e3);
    if (!found.posted) state.SkipWithError("the posted video was not found");
    state.counters["rss_before_MiB"] = rss_before;
    state.counters["rss_after_first_lookup_MiB"] = resident_now_mib();
    state.counters["open_and_first_lookup_ms"] = ms;
  }
  state.counters["generate_s"] = generate_s;
  state.counters["db_MiB"] = static_cast<double>(fs::file_size(corpus().db())) / (1 << 20);
}

template <class Op>
void lookup_against_key_read(benchmark::State& state, Op op) {
  bs::PostingLedger& l = ledger();
  SQLite::Database raw(corpus().db().string(), SQLite::OPEN_READONLY);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> video(0, VIDEOS - 1);
  int n = 0;
  run_against_floor(state, [&] { n = video(random); benchmark::DoNotOptimize(op(l, n)); },
                    [&] {
                      SQLite::Statement q(raw, "SELECT at FROM ledger_events WHERE id = ?");
                      q.bind(1, static_cast<int64_t>(n) * 2 + 1);
                      benchmark::DoNotOptimize(q.executeStep());
                    });
}

void BM_lookup_last_for_video(benchmark::State& state) {
  lookup_against_key_read(state, [](bs::PostingLedger& l, int n) { return l.last_for_video(batch_of(n), file_of(n)); });
}
void BM_lookup_content_history(benchmark::State& state) {
  lookup_against_key_read(state, [](bs::PostingLedger& l, int n) { return l.content_history(account_of(n), sha_of(n)); });
}
void BM_lookup_has_posts_for(benchmark::State& state) {
  lookup_against_key_read(state, [](bs::PostingLedger& l, int n) { return l.has_posts_for(account_of(n)); });
}

// The look-ups of a new batch's spacing and of the daily cap.
void BM_lookup_scheduled_times(benchmark::State& state) {
  lookup_against_key_read(state, [](bs::PostingLedger& l, int n) {
    return l.scheduled_times(account_of(n), "2025-11-01T00:00").size();
  });
}
void BM_lookup_posts_on_day(benchmark::State& state) {
  lookup_against_key_read(state, [](bs::PostingLedger& l, int n) { return l.posts_on_day(account_of(n), "2025-03-15"); });
}

// What the dispatcher asks at every poll when a daily cap is set: every account's posts of one day.
void BM_accounts_at_daily_cap(benchmark::State& state) {
  bs::PostingLedger& l = ledger();
  std::size_t capped = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    capped = l.accounts_posting_on_day("2025-03-15", 5).size();
    state.SetIterationTime(ms_since(t0) / 1e3);
  }
  state.counters["accounts_at_cap_of_5"] = static_cast<double>(capped);
}

asio::awaitable<void> ping_until(std::string url, const std::atomic<bool>* stop, std::vector<double>* latencies_ms) {
  net::HttpClient client;
  net::HttpRequest req;
  req.url = std::move(url);
  while (!*stop) {
    const auto t0 = Clock::now();
    auto res = co_await client.send(req);
    if (res.status != 200) throw std::runtime_error("ping answered " + std::to_string(res.status));
    latencies_ms->push_back(ms_since(t0));
  }
}

asio::awaitable<void> preflights(std::string url, std::string body, int times, std::atomic<bool>* stop) {
  net::ClientOptions options = net::ClientOptions::with_timeout(std::chrono::seconds(120));
  net::HttpClient client(options);
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.body = std::move(body);
  req.content_type = "application/json";
  for (int i = 0; i < times; ++i) {
    auto res = co_await client.send(req);
    if (res.status != 200) throw std::runtime_error("preflight answered " + std::to_string(res.status) + ": " + res.body);
  }
  *stop = true;
}

void BM_ping_during_preflight(benchmark::State& state) {
  corpus();
  net::Router router;
  const web::AppContext context = web::make_app_context();
  web::register_detail_routes(router, context);
  router.get("/bench/ping", [](const net::Request&) -> asio::awaitable<net::Response> {
    co_return net::Response::json({{"ok", true}});
  });
  ServerThread server(router);
  // Twenty videos of 4 MiB, two of them already posted on the account.
  nlohmann::json paths = nlohmann::json::array();
  const fs::path videos = corpus().scratch() / "videos";
  for (int i = 0; i < 20; ++i) {
    const fs::path f = videos / fmt::format("{:02}_new.mp4", i);
    if (!fs::exists(f)) {
      fs::create_directories(videos);
      std::ofstream(f, std::ios::binary) << std::string(4u << 20, static_cast<char>('a' + i));
    }
    paths.push_back(f.string());
  }
  const std::string body = nlohmann::json{{"container_code", account_of(7)}, {"paths", paths}}.dump();
  constexpr int PREFLIGHTS = 5;
  for (auto _ : state) {
    std::vector<double> pings;
    std::atomic<bool> stop = false;
    std::exception_ptr ping_failure, preflight_failure;
    asio::io_context ping_io;
    asio::co_spawn(ping_io, ping_until(server.url("/bench/ping"), &stop, &pings),
                   [&](std::exception_ptr e) { ping_failure = e; });
    std::thread pinger([&] { ping_io.run(); });
    asio::io_context io;
    const auto t0 = Clock::now();
    asio::co_spawn(io, preflights(server.url("/api/preflight"), body, PREFLIGHTS, &stop), [&](std::exception_ptr e) {
      preflight_failure = e;
      stop = true;
    });
    io.run();
    const double ms = ms_since(t0);
    pinger.join();
    if (preflight_failure) std::rethrow_exception(preflight_failure);
    if (ping_failure) std::rethrow_exception(ping_failure);
    state.SetIterationTime(ms / 1e3);
    std::sort(pings.begin(), pings.end());
    auto at = [&](double q) { return pings.empty() ? 0.0 : pings[static_cast<std::size_t>(q * (pings.size() - 1))]; };
    state.counters["preflight_ms"] = ms / PREFLIGHTS;
    state.counters["pings"] = static_cast<double>(pings.size());
    state.counters["ping_p50_ms"] = at(0.5);
    state.counters["ping_p99_ms"] = at(0.99);
    state.counters["ping_max_ms"] = pings.empty() ? 0.0 : pings.back();
  }
}

// The text ledger of earlier versions, as its writer wrote it: one JSON line per event.
fs::path text_ledger(int videos) {
  const fs::path file = corpus().scratch() / "text" / bs::TEXT_LEDGER_NAME;
  if (fs::exists(file)) return file;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  for (int n = 0; n < videos; ++n) {
    for (const char* kind : {bs::LEDGER_CLICKED, bs::LEDGER_POSTED}) {
      const bs::LedgerEvent e = event_of(n, kind);
      nlohmann::ordered_json j{{"event", e.event},       {"container_code", e.container_code},
                               {"batch_id", e.batch_id}, {"filename", e.filename},
                               {"size", e.size},         {"sha256", e.sha256},
                               {"scheduled_at", *e.scheduled_at}, {"at", e.at}};
      if (e.url) j["url"] = *e.url;
      out << j.dump() << '\n';
    }
  }
  return file;
}

void BM_import_text_ledger(benchmark::State& state) {
  const fs::path source = text_ledger(IMPORT_VIDEOS);
  const double text_mib = static_cast<double>(fs::file_size(source)) / (1 << 20);
  int round = 0;
  for (auto _ : state) {
    const fs::path dir = corpus().scratch() / fmt::format("import{}", round++);
    fs::create_directories(dir);
    fs::copy_file(source, dir / bs::TEXT_LEDGER_NAME);
    const auto t0 = Clock::now();
    bs::PostingLedger imported(dir / "zentrel.db");
    state.SetIterationTime(ms_since(t0) / 1e3);
    if (!imported.last_for_video(batch_of(IMPORT_VIDEOS - 1), file_of(IMPORT_VIDEOS - 1)))
      state.SkipWithError("the last video was not imported");
    fs::remove_all(dir);
  }
  state.counters["text_MiB"] = text_mib;
  state.counters["events"] = 2.0 * IMPORT_VIDEOS;
}

void BM_append(benchmark::State& state) {
  bs::PostingLedger& l = ledger();
  const fs::path plain = corpus().scratch() / "plain_ledger.jsonl";
  const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int n = VIDEOS;
  const std::string line = nlohmann::json{{"event", "clicked"}, {"batch_id", batch_of(n)}, {"filename", file_of(n)},
                                          {"sha256", sha_of(n)}}.dump() + "\n";
  run_against_floor(state, [&] { l.append(event_of(n++, bs::LEDGER_CLICKED)); },
                    [&] {
                      if (::write(fd, line.data(), line.size()) < 0 || ::fsync(fd) != 0)
                        throw std::runtime_error("plain write failed");
                    });
  ::close(fd);
}

BENCHMARK(BM_first_lookup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup_last_for_video)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lookup_content_history)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lookup_has_posts_for)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lookup_scheduled_times)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lookup_posts_on_day)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_accounts_at_daily_cap)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ping_during_preflight)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import_text_ledger)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_append)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentrel::bench

ZENTREL_BENCHMARK_MAIN("zentrel-ledger_bench.log")
