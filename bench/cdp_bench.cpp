// Our DevTools client against playwright-core on the same headless Chromium: the operations the
// upload steps are made of, each run in rounds that alternate between the two clients (each in a
// browser context of its own, on the same local page), so that the machine's load falls on both
// alike. Prints, per operation, the mean time of each client and the ratio ours / theirs.
// Plain program (no Google Benchmark): the other client is a node process driven over pipes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "bench_util.h"
#include "cdp/browser.h"
#include "sim/chromium_process.h"
#include "support/temp_dir.h"

// Passed to posix_spawnp below, so node starts with this process's environment.
extern char** environ;

namespace zentrel::bench {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// The ids here are the ones run_ours looks up, so an element can't be renamed on one side alone.
// The script writes exactly 50 rows, from "product 0" with 0.99 to "product 49" with 343.99, which
// scan_50_rows reads.
const char* const kPage = R"HTML(<!doctype html><html><body style="margin:0;font:14px sans-serif">
<button id="b" onclick="window.clicks=(window.clicks||0)+1" style="position:absolute;left:20px;top:20px;width:120px;height:32px">Go</button>
<button id="late" style="position:absolute;left:160px;top:20px;width:120px;height:32px">Later</button>
<input id="in" value="pre-filled" style="position:absolute;left:20px;top:70px;width:300px">
<div id="ed" contenteditable="true" style="position:absolute;left:20px;top:110px;width:400px;height:60px;border:1px solid #999">video_001.mp4</div>
<table style="position:absolute;left:20px;top:190px">
<script>for (let i = 0; i < 50; i++) document.write('<tr><td>product ' + i + '</td><td>' + (i * 7) + '.99</td></tr>');</script>
</table></body></html>)HTML";

// One row of the comparison. The name picks the branch in run_ours and is also the command sent to
// node, where a space separates it from the count, so it must not contain spaces.
struct Operation {
  const char* name;
  // Repetitions within one round, the same for both clients.
  int iterations;
};

const Operation kOperations[] = {
    {"evaluate", 40},          {"click", 15},       {"click_appearing", 8}, {"fill", 15},
    {"select_all_insert", 15}, {"screenshot", 8},   {"scan_50_rows", 3},    {"new_tab", 5},
};

// Performs one named operation n times. A name without a branch here does nothing and would be
// timed as an empty loop, so every new entry in kOperations needs one. The browser and page are
// held by reference and must outlive the coroutine.
awaitable<void> run_ours(cdp::Browser& browser, cdp::BrowserContext context, cdp::Page& page, std::string op, int n) {
  for (int i = 0; i < n; ++i) {
    if (op == "evaluate") {
      co_await page.evaluate("() => 1 + 1");
    } else if (op == "click") {
      co_await page.locator("#b").click();
    } else if (op == "click_appearing") {
      // Hides the button and returns at once; a timer shows it again 100 ms later. The click that
      // follows therefore has to wait for the element, and that wait is part of the measured time.
      co_await page.evaluate(
          "() => { const b = document.getElementById('late'); b.style.display = 'none';"
          " setTimeout(() => { b.style.display = ''; }, 100); }");
      co_await page.locator("#late").click();
    } else if (op == "fill") {
      co_await page.locator("#in").fill("a caption of some length #tag");
    } else if (op == "select_all_insert") {
      // Names no element: the keys and the text go to whatever has the focus at that moment.
      co_await page.press("Control+A");
      co_await page.insert_text("a caption of some length #tag");
    } else if (op == "screenshot") {
      co_await page.screenshot();
    } else if (op == "scan_50_rows") {
      auto rows = page.locator("tr");
      int count = co_await rows.count();
      // One text call per row after the count, so 51 calls for each scan of the full table.
      for (int r = 0; r < std::min(count, 50); ++r) co_await rows.nth(r).text_content();
    } else if (op == "new_tab") {
      cdp::Page tab = co_await browser.new_page(context);
      co_await tab.close();
    } else if (op == "refocus") {
      // Not in kOperations, so never timed: main_impl runs it once during set-up to click into the
      // editable box.
      co_await page.locator("#ed").click();
    }
  }
}

// Runs one coroutine to its end on a loop that keeps the connection's reader alive in between.
template <class Awaitable>
auto run(asio::io_context& io, Awaitable aw) {
  auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
  while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  // Also rethrows whatever exception ended the coroutine.
  return fut.get();
}

// Drives the node process with a line protocol: a request "name count" on its stdin, one line back
// on its stdout. Owns both streams and the process.
class NodeClient {
 public:
  NodeClient(const std::filesystem::path& script, const std::string& endpoint, const std::string& page_url) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep the parent's ends: holding the write end of its own stdin, it would
    // never see end of file there.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string s = script.string();
    std::vector<char*> argv{const_cast<char*>("node"), s.data(), const_cast<char*>(endpoint.c_str()),
                            const_cast<char*>(page_url.c_str()), nullptr};
    if (posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("node did not start");
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends, so that reading from_ reports end of file once node has
    // exited instead of blocking.
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~NodeClient() {
    if (to_) {
      // Closing the stream flushes the command and ends node's input. This comes before waitpid,
      // which blocks until node exits.
      std::fputs("quit\n", to_);
      std::fclose(to_);
    }
    if (from_) std::fclose(from_);
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  double run(const std::string& op, int n) {
    std::fprintf(to_, "%s %d\n", op.c_str(), n);
    // A pipe stream is fully buffered; without the flush the request would stay here while fgets
    // waits for its answer.
    std::fflush(to_);
    char line[256];
    if (!std::fgets(line, sizeof line, from_)) throw std::runtime_error("the playwright-core client ended");
    if (std::string(line).rfind("error", 0) == 0) throw std::runtime_error(line);
    // The answer is the milliseconds for all n repetitions together, as main_impl measures its own
    // side.
    return std::atof(line);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

int main_impl(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The prefix is 9 characters long, so "--rounds=5" gives 5. Other arguments are ignored.
    if (a.rfind("--rounds=", 0) == 0) rounds = std::atoi(a.c_str() + 9);
  }
  log_to_file(std::filesystem::temp_directory_path() / "zentrel-cdp_bench.log");
  testing::TempDir dir("zentrel-cdp-bench");
  auto file = dir.write("page.html", kPage);
  const std::string page_url = "file://" + file.string();
  auto chromium = sim::ChromiumProcess::launch();
  const std::filesystem::path script = std::filesystem::path(ZENTREL_SOURCE_DIR) / "bench" / "cdp_playwright.cjs";
  // Declared after the browser process and the page's folder, so it is destroyed first and node
  // quits while both still exist.
  NodeClient theirs(script, chromium->http_url(), page_url);

  asio::io_context io;
  cdp::Browser browser = run(io, cdp::Browser::connect(chromium->http_url()));
  cdp::BrowserContext context = run(io, browser.new_context());
  cdp::Page page = run(io, browser.new_page(context));
  run(io, page.goto_url(page_url));
  run(io, run_ours(browser, context, page, "refocus", 1));

  std::vector<double> ours(std::size(kOperations)), other(std::size(kOperations));
  using clock = std::chrono::steady_clock;
  // One warm-up round, not counted.
  for (int round = -1; round < rounds; ++round) {
    for (size_t k = 0; k < std::size(kOperations); ++k) {
      const auto& op = kOperations[k];
      const auto t0 = clock::now();
      // Both clients run the same operation back to back before the next one starts. Round -1 runs
      // in full, but its times are dropped.
      run(io, run_ours(browser, context, page, op.name, op.iterations));
      const double mine = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
      const double theirs_ms = theirs.run(op.name, op.iterations);
      if (round >= 0) {
        ours[k] += mine;
        other[k] += theirs_ms;
      }
    }
  }
  std::printf("%-20s %12s %14s %8s\n", "operation", "ours (ms)", "playwright (ms)", "ratio");
  for (size_t k = 0; k < std::size(kOperations); ++k) {
    // Repetitions counted over all rounds: evaluate with 3 rounds gives 3 * 40 = 120. The ratio
    // divides the totals directly, since n would cancel out; above 1 means our client was slower.
    const double n = double(rounds) * kOperations[k].iterations;
    std::printf("%-20s %12.2f %14.2f %8.2f\n", kOperations[k].name, ours[k] / n, other[k] / n, ours[k] / other[k]);
  }
  run(io, page.close());
  run(io, browser.detach());
  return 0;
}

}  // namespace
}  // namespace zentrel::bench

int main(int argc, char** argv) {
  try {
    return zentrel::bench::main_impl(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cdp_bench: %s\n", e.what());
    return 1;
  }
}
