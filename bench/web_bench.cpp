// The monitoring and diagnostics endpoints over real batch folders. "/api/by-date" and
// "/api/by-account" read every record anew on each request (and by-date looks into the diagnostics
// folder of every failed video), so each is measured against merely reading the same files. The
// batch bundle, written to a bundle file as the download and upload routes do, is measured over
// ~25, ~50 and ~100 MiB of screenshots for throughput and peak memory, and for what it does to the
// loop: the latency of a trivial route while a bundle is built off the loop and streamed (as the
// download route does) and, for contrast, while one is built in memory on the loop.
#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "bench_util.h"
#include "corpus.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "net/router.h"
#include "platform/process_memory.h"
#include "server_thread.h"
#include "support/loop.h"
#include "web/bundles.h"
#include "web/context.h"
#include "web/diagnostics_routes.h"
#include "web/monitoring.h"
#include "web/monitoring_routes.h"

namespace zentrel::bench {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Monitoring corpora: failed videos with three screenshots and a DOM digest each.
const Corpus& listing_corpus(int batches) {
  static std::map<int, std::unique_ptr<Corpus>> corpora;
  auto& c = corpora[batches];
  if (!c) c = std::make_unique<Corpus>(CorpusOptions{.batches = batches, .shots_per_failed = 3});
  c->activate();
  return *c;
}

// One failed batch (the fourth of the corpus) whose three failed videos hold `shots` screenshots
// of 2 MiB each: 4 give 24 MiB, 8 give 48 MiB, 17 give 102 MiB of incompressible images.
const Corpus& bundle_corpus(int shots = 17) {
  static std::map<int, std::unique_ptr<Corpus>> corpora;
  auto& c = corpora[shots];
  if (!c) {
    c = std::make_unique<Corpus>(
        CorpusOptions{.batches = 4, .shots_per_failed = shots, .shot_bytes = 2u << 20, .noisy_shots = true});
  }
  c->activate();
  return *c;
}

// The routes over the folders of one corpus (activated before): a router keeps the folders of the
// configuration it was made with, so each corpus has its own.
const net::Router& routes(const Corpus& corpus) {
  static std::map<const Corpus*, std::unique_ptr<net::Router>> routers;
  auto& router = routers[&corpus];
  if (router) return *router;
  router = std::make_unique<net::Router>();
  net::Router& r = *router;
  const web::AppContext context = web::make_app_context();
  web::register_monitoring_routes(r, context);
  web::register_diagnostics_routes(r, context);
  r.get("/bench/ping", [](const net::Request&) -> asio::awaitable<net::Response> {
    co_return net::Response::json({{"ok", true}});
  });
  // What the download would do without the thread pool: build the bundle on the loop itself.
  r.get("/bench/bundle-on-loop/{job_id}",
        [folders = context.folders](const net::Request& req) -> asio::awaitable<net::Response> {
    std::string zip = web::detail::_build_log_bundle(web::area_dir(folders, "done") / req.path_param("job_id"), {});
    co_return net::Response::bytes(std::move(zip), "application/zip");
  });
  return r;
}

// The plain reading a diagnostics lookup stands on: each failed video's folder listed and its
// files examined.
std::size_t list_folders(const std::vector<std::string>& folders) {
  std::size_t n = 0;
  for (const auto& folder : folders) {
    for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  }
  return n;
}

// The listings finish on the thread pool: the loop is kept waiting for them instead of running dry.
net::Response get(asio::io_context& io, const Corpus& corpus, const std::string& target) {
  auto keep_waiting = asio::make_work_guard(io);
  std::optional<net::Response> answer;
  std::exception_ptr failure;
  asio::co_spawn(io, routes(corpus).handle(net::Request::make("GET", target)),
                 [&](std::exception_ptr e, net::Response r) {
                   failure = e;
                   if (!e) answer = std::move(r);
                   keep_waiting.reset();
                 });
  io.run();
  io.restart();
  if (failure) std::rethrow_exception(failure);
  return std::move(*answer);
}

void BM_api_by_date(benchmark::State& state) {
  const Corpus& c = listing_corpus(static_cast<int>(state.range(0)));
  asio::io_context io;
  std::size_t body = 0;
  run_against_floor(
      state,
      [&] {
        auto res = get(io, c, "/api/by-date");
        if (res.status != 200) state.SkipWithError(("by-date failed: " + std::to_string(res.status) + " " + res.body).c_str());
        body = res.body.size();
      },
      [&] {
        benchmark::DoNotOptimize(read_and_parse(c.all_records()));
        benchmark::DoNotOptimize(list_folders(c.failed_shot_folders()));
      });
  state.counters["batches"] = c.batches();
  state.counters["failed_videos"] = static_cast<double>(c.failed_shot_folders().size());
  state.counters["answer_KiB"] = static_cast<double>(body) / 1024.0;
}

void BM_api_by_account(benchmark::State& state) {
  const Corpus& c = listing_corpus(static_cast<int>(state.range(0)));
  asio::io_context io;
  run_against_floor(
      state,
      [&] {
        if (get(io, c, "/api/by-account").status != 200) state.SkipWithError("by-account failed");
      },
      [&] { benchmark::DoNotOptimize(read_and_parse(c.all_records())); });
  state.counters["batches"] = c.batches();
}

std::uint64_t bytes_below(const fs::path& folder) {
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file() ? e.file_size() : 0;
  return n;
}

std::size_t read_all_below(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) n += testing::read_file(e.path()).size();
  }
  return n;
}

// Writing the batch bundle to a bundle file on the calling thread (what the download and upload
// routes do off the loop), against merely reading the same screenshots. The peak is the rise of the
// resident high-water mark over what was resident before, so it is the bundle's own.
void BM_batch_bundle(benchmark::State& state) {
  const Corpus& c = bundle_corpus(static_cast<int>(state.range(0)));
  const fs::path entry = c.failed_entries().front();
  const std::uint64_t input = bytes_below(entry / "_shots");
  const double rss_before = resident_now_mib();
  reset_peak_resident();
  std::uint64_t zip_bytes = 0;
  run_against_floor(
      state,
      [&] {
        web::BundleFile file;
        web::write_log_bundle(file.path(), entry, {});
        zip_bytes = fs::file_size(file.path());
      },
      [&] { benchmark::DoNotOptimize(read_all_below(entry / "_shots")); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input));
  state.counters["shots_MiB"] = static_cast<double>(input) / (1 << 20);
  state.counters["zip_MiB"] = static_cast<double>(zip_bytes) / (1 << 20);
  state.counters["peak_rss_growth_MiB"] = peak_resident_mib() - rss_before;
}

// Pings the trivial route one after another until *stop turns true, at least `at_least` times.
asio::awaitable<void> ping_until(std::string url, const std::atomic<bool>* stop, int at_least,
                                 std::vector<double>* latencies_ms) {
  net::HttpClient client;
  net::HttpRequest req;
  req.url = std::move(url);
  for (int n = 0; n < at_least || !*stop; ++n) {
    const auto t0 = Clock::now();
    auto res = co_await client.send(req);
    if (res.status != 200) throw std::runtime_error("ping answered " + std::to_string(res.status));
    latencies_ms->push_back(ms_since(t0));
  }
}

asio::awaitable<void> fetch_then_stop(std::string url, std::atomic<bool>* stop, std::size_t* bytes) {
  net::ClientOptions options = net::ClientOptions::with_timeout(std::chrono::seconds(120));
  options.body_limit = 1u << 30;
  net::HttpClient client(options);
  net::HttpRequest req;
  req.url = std::move(url);
  auto res = co_await client.send(req);
  *stop = true;
  if (res.status != 200) throw std::runtime_error("bundle answered " + std::to_string(res.status));
  *bytes = res.body.size();
}

// The latency of "/bench/ping" while the server builds and sends a bundle from `bundle_target`
// (none: the server is idle and 200 pings are sent).
void ping_while(benchmark::State& state, const std::string& bundle_target) {
  const Corpus& c = bundle_corpus();
  ServerThread server(routes(c));
  std::vector<double> latencies;
  std::size_t zip_bytes = 0;
  for (auto _ : state) {
    asio::io_context io;
    std::atomic<bool> stop = false;
    const auto t0 = Clock::now();
    std::exception_ptr failure;
    auto on_end = [&](std::exception_ptr e) {
      if (e && !failure) failure = e;
    };
    if (bundle_target.empty()) {
      stop = true;
      asio::co_spawn(io, ping_until(server.url("/bench/ping"), &stop, 200, &latencies), on_end);
    } else {
      const std::string target = bundle_target + fs::path(c.failed_entries().front()).filename().string() +
                                 (bundle_target.starts_with("/api/") ? "/log-bundle" : "");
      asio::co_spawn(io, fetch_then_stop(server.url(target), &stop, &zip_bytes), on_end);
      asio::co_spawn(io, ping_until(server.url("/bench/ping"), &stop, 1, &latencies), on_end);
    }
    io.run();
    state.SetIterationTime(ms_since(t0) / 1e3);
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        state.SkipWithError(e.what());
      }
    }
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
  };
  state.counters["pings"] = static_cast<double>(latencies.size());
  state.counters["ping_p50_ms"] = at(0.5);
  state.counters["ping_p99_ms"] = at(0.99);
  state.counters["ping_max_ms"] = latencies.empty() ? 0.0 : latencies.back();
  if (zip_bytes) state.counters["zip_MiB"] = static_cast<double>(zip_bytes) / (1 << 20);
}

void BM_ping_idle(benchmark::State& state) { ping_while(state, ""); }
void BM_ping_during_bundle_download(benchmark::State& state) { ping_while(state, "/api/task/done/"); }
void BM_ping_during_bundle_on_loop(benchmark::State& state) { ping_while(state, "/bench/bundle-on-loop/"); }

// The dashboard's polls at an operator's scale: 5,000 batches of ten videos. A fresh server (its
// listing kept between polls empty) answers the first poll of each listing, then repeated polls;
// both are set against merely reading and parsing every record (and listing each failed video's
// diagnostics folder) in the same run. A trivial route is pinged on the same loop during the first
// and the repeated polls, and the resident memory is read once the polls are over.
struct PollFigures {
  double first_ms = 0, repeat_ms = 0, ping_first_max_ms = 0, ping_repeat_max_ms = 0, ping_repeat_p99_ms = 0;
};

// Fetches `target` `times` times one after another while pinging; the time per fetch and the pings.
// The pings go out from a thread of their own: on the fetching thread they would also wait while
// that thread reads a multi-MiB answer, which is the client's delay, not the server loop's.
double fetch_while_pinging(const ServerThread& server, const std::string& target, int times, std::vector<double>* pings) {
  std::atomic<bool> stop = false;
  std::exception_ptr fetch_failure, ping_failure;
  asio::io_context ping_io;
  asio::co_spawn(ping_io, ping_until(server.url("/bench/ping"), &stop, 1, pings),
                 [&](std::exception_ptr e) { ping_failure = e; });
  std::thread pinger([&] { ping_io.run(); });
  asio::io_context io;
  std::size_t bytes = 0;
  const auto t0 = Clock::now();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    std::atomic<bool> inner_stop = false;
    for (int i = 0; i < times; ++i) co_await fetch_then_stop(server.url(target), &inner_stop, &bytes);
  }, [&](std::exception_ptr e) {
    fetch_failure = e;
    stop = true;
  });
  io.run();
  const double per_fetch_ms = ms_since(t0) / times;
  pinger.join();
  if (fetch_failure) std::rethrow_exception(fetch_failure);
  if (ping_failure) std::rethrow_exception(ping_failure);
  return per_fetch_ms;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

net::Router listing_routes() {
  net::Router r;
  web::register_monitoring_routes(r, web::make_app_context());
  r.get("/bench/ping", [](const net::Request&) -> asio::awaitable<net::Response> {
    co_return net::Response::json({{"ok", true}});
  });
  return r;
}

PollFigures poll(const std::string& target, int repeats) {
  const net::Router router = listing_routes();
  ServerThread server(router);
  PollFigures f;
  std::vector<double> first_pings, repeat_pings;
  f.first_ms = fetch_while_pinging(server, target, 1, &first_pings);
  f.repeat_ms = fetch_while_pinging(server, target, repeats, &repeat_pings);
  f.ping_first_max_ms = percentile(first_pings, 1.0);
  f.ping_repeat_max_ms = percentile(repeat_pings, 1.0);
  f.ping_repeat_p99_ms = percentile(repeat_pings, 0.99);
  return f;
}

void BM_listings_at_scale(benchmark::State& state) {
  static const Corpus corpus(CorpusOptions{.batches = 5000, .videos_per_batch = 10, .accounts = 450, .days = 60,
                                           .shots_per_failed = 1});
  corpus.activate();
  const double rss_before = resident_now_mib();
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(read_and_parse(corpus.all_records()));
    const double records_ms = ms_since(t0);
    benchmark::DoNotOptimize(list_folders(corpus.failed_shot_folders()));
    const double floor_ms = ms_since(t0);

    const PollFigures by_date = poll("/api/by-date", 5);
    const PollFigures today = poll("/api/by-date?date=2025-03-01", 5);
    const net::Router router = listing_routes();  // kept: its listing is what stays resident
    ServerThread server(router);
    std::vector<double> pings;
    const double account_first = fetch_while_pinging(server, "/api/by-account", 1, &pings);
    const double account_first_ping_max = percentile(pings, 1.0);
    pings.clear();
    const double account_repeat = fetch_while_pinging(server, "/api/by-account", 5, &pings);
    fetch_while_pinging(server, "/api/by-date", 1, &pings);
    const double rss_after_all_days = resident_now_mib();
    fetch_while_pinging(server, "/api/by-date?date=2025-03-01", 1, &pings);
    state.SetIterationTime(by_date.repeat_ms / 1e3);

    state.counters["floor_records_ms"] = records_ms;
    state.counters["floor_with_shots_ms"] = floor_ms;
    state.counters["by_date_first_ms"] = by_date.first_ms;
    state.counters["by_date_repeat_ms"] = by_date.repeat_ms;
    state.counters["by_date_repeat_vs_floor"] = by_date.repeat_ms / floor_ms;
    state.counters["by_date_one_day_repeat_ms"] = today.repeat_ms;
    state.counters["by_account_first_ms"] = account_first;
    state.counters["by_account_repeat_ms"] = account_repeat;
    state.counters["by_account_repeat_vs_floor"] = account_repeat / records_ms;
    state.counters["ping_max_first_poll_ms"] = std::max({by_date.ping_first_max_ms, account_first_ping_max});
    state.counters["ping_max_repeat_poll_ms"] = std::max(by_date.ping_repeat_max_ms, percentile(pings, 1.0));
    state.counters["ping_p99_repeat_poll_ms"] = by_date.ping_repeat_p99_ms;
    state.counters["rss_before_MiB"] = rss_before;
    state.counters["rss_after_all_days_poll_MiB"] = rss_after_all_days;
    state.counters["rss_after_polls_MiB"] = resident_now_mib();
    if (auto heap = heap_figures()) {
      state.counters["heap_in_use_MiB"] = heap->in_use_mib;
      state.counters["heap_free_MiB"] = heap->free_mib;
      state.counters["heap_mapped_blocks_MiB"] = heap->mapped_blocks_mib;
    }
  }
}

// A poll of an open tab at 5,000 batches when nothing changed: the answer with its tag, then the
// same poll sending the tag back (what the page does every 10 s), through the router.
void BM_poll_with_nothing_changed_at_scale(benchmark::State& state) {
  static const Corpus corpus(CorpusOptions{.batches = 5000, .videos_per_batch = 10, .accounts = 450, .days = 60,
                                           .shots_per_failed = 1});
  corpus.activate();
  const net::Router router = listing_routes();
  asio::io_context io;
  const auto call = [&](const std::string& target, const std::string& tag) {
    net::HeaderList headers;
    if (!tag.empty()) headers.emplace_back("If-None-Match", tag);
    return testing::await_on(io, router.handle(net::Request::make("GET", target, {}, std::move(headers))));
  };
  for (auto _ : state) {
    double polled_ms = 0;
    for (const char* target : {"/api/overview", "/api/by-account", "/api/by-date"}) {
      auto t0 = Clock::now();
      const net::Response full = call(target, "");
      const double full_ms = ms_since(t0);
      t0 = Clock::now();
      const net::Response again = call(target, full.header("ETag"));
      const double again_ms = ms_since(t0);
      polled_ms += again_ms;
      if (again.status != 304) state.SkipWithError("a poll with nothing changed was answered in full");
      const std::string name = std::string(target).substr(5);
      state.counters[name + "_full_KB"] = static_cast<double>(full.body.size()) / 1024;
      state.counters[name + "_full_ms"] = full_ms;
      state.counters[name + "_not_modified_bytes"] = static_cast<double>(again.body.size());
      state.counters[name + "_not_modified_ms"] = again_ms;
    }
    state.SetIterationTime(polled_ms / 1e3);
  }
}

// A refresh of the page asks its three listings at once, each with the tag it holds: the answers'
// time, and how many walks over the 5,000 records they made between them (they share walks).
void BM_refresh_of_three_listings_at_scale(benchmark::State& state) {
  static const Corpus corpus(CorpusOptions{.batches = 5000, .videos_per_batch = 10, .accounts = 450, .days = 60,
                                           .shots_per_failed = 1});
  corpus.activate();
  const web::AppContext context = web::make_app_context();
  net::Router router;
  web::register_monitoring_routes(router, context);
  asio::io_context io;
  const std::vector<std::string> targets = {"/api/overview", "/api/by-account", "/api/by-date?date=2025-03-01"};
  std::vector<std::string> tags;
  for (const auto& target : targets)
    tags.push_back(testing::await_on(io, router.handle(net::Request::make("GET", target, {}, {}))).header("ETag"));
  for (auto _ : state) {
    const unsigned long long walks_before = context.listing->walks();
    int not_modified = 0;
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < targets.size(); ++i) {
      net::HeaderList headers{{"If-None-Match", tags[i]}};
      asio::co_spawn(io, router.handle(net::Request::make("GET", targets[i], {}, std::move(headers))),
                     [&](std::exception_ptr e, net::Response r) { not_modified += !e && r.status == 304; });
    }
    io.run();
    io.restart();
    state.SetIterationTime(ms_since(t0) / 1e3);
    if (not_modified != 3) state.SkipWithError("a poll with nothing changed was answered in full");
    state.counters["walks"] = static_cast<double>(context.listing->walks() - walks_before);
  }
}

BENCHMARK(BM_listings_at_scale)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_refresh_of_three_listings_at_scale)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_poll_with_nothing_changed_at_scale)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_batch_bundle)->Arg(4)->Arg(8)->Arg(17)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ping_idle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ping_during_bundle_download)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ping_during_bundle_on_loop)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_api_by_date)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_api_by_account)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentrel::bench

ZENTREL_BENCHMARK_MAIN("zentrel-web_bench.log")
