/*
 * Runs a private Chromium under a temporary root folder and learns its DevTools port by polling a
 * file in its profile. Both launch paths share start(), which makes the folders and spawns the
 * child, then repeat poll_port() until it succeeds, the child dies or the deadline passes; one
 * sleeps on the thread, the other awaits a timer. Stopping ends the child before its folders go,
 * since it writes there while alive. The destructor stops too, so a throw during launch takes the
 * same path.
 */
#include "sim/chromium_process.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"

namespace zentrel::sim {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<ChromiumProcess> ChromiumProcess::start(const ChromiumOptions& options) {
  std::string templ = (fs::temp_directory_path() / "zentrel-chromium-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in templ itself, so the string must be writable, and it holds the
  // real folder name afterwards.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("chromium: cannot make a temporary folder");
  std::unique_ptr<ChromiumProcess> p(new ChromiumProcess());
  p->root_ = templ;
  p->profile_ = p->root_ / "profile";
  fs::create_directories(p->profile_);
  fs::create_directories(p->root_ / "home");

  std::string binary = options.binary;
  if (const char* env = std::getenv("ZENTREL_CHROMIUM"); env && *env) binary = env;
  std::vector<std::string> argv = {binary};
  if (options.headless) argv.push_back("--headless=new");
  // Port 0 lets Chromium pick a free port, which it then writes to DevToolsActivePort in its user
  // data folder.
  for (const char* flag : {"--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                           "--no-default-browser-check", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync", "--remote-debugging-port=0"})
    argv.push_back(flag);
  argv.push_back("--user-data-dir=" + p->profile_.string());
  for (const auto& f : options.extra_flags) argv.push_back(f);
  argv.push_back(options.start_url);

  base::SpawnOptions so;
  so.env["HOME"] = (p->root_ / "home").string();
  so.output_file = p->root_ / "chromium.log";
  try {
    p->child_ = base::ChildProcess::spawn(argv, so);
  } catch (...) {
    p->remove_folders();
    throw;
  }
  return p;
}

bool ChromiumProcess::poll_port() {
  std::ifstream in(profile_ / "DevToolsActivePort");
  std::string line;
  // The port stands on the first line. A file that is missing, empty or does not start with a
  // number gives false, so the caller polls again.
  if (in && std::getline(in, line) && !line.empty()) {
    try {
      int port = std::stoi(line);
      if (port > 0) {
        port_ = port;
        return true;
      }
    } catch (const std::exception&) {
    }
  }
  return false;
}

std::unique_ptr<ChromiumProcess> ChromiumProcess::launch(ChromiumOptions options) {
  auto p = start(options);
  auto deadline = std::chrono::steady_clock::now() + options.startup_timeout;
  // The port file appears once the browser listens; there is no event to wait on.
  while (!p->poll_port()) {
    if (!p->running()) throw std::runtime_error("chromium exited during start-up");
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("chromium did not report its DevTools port in time");
    std::this_thread::sleep_for(25ms);
  }
  return p;
}

asio::awaitable<std::unique_ptr<ChromiumProcess>> ChromiumProcess::launch_async(ChromiumOptions options) {
  auto p = start(options);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + options.startup_timeout;
  while (!p->poll_port()) {
    if (!p->running()) throw std::runtime_error("chromium exited during start-up");
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("chromium did not report its DevTools port in time");
    timer.expires_after(25ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return p;
}

void ChromiumProcess::stop() {
  if (child_.pid() > 0) child_.stop(500ms);
  remove_folders();
}

asio::awaitable<void> ChromiumProcess::stop_async() {
  using namespace asio::experimental::awaitable_operators;
  if (child_.pid() > 0 && child_.running()) {
    child_.terminate();
    asio::steady_timer timer(co_await asio::this_coro::executor, 500ms);
    // The first to finish cancels the other; index 1 means the 500 ms grace ran out first, so the
    // child is killed and awaited once more.
    auto r = co_await (child_.wait() || timer.async_wait(asio::use_awaitable));
    if (r.index() == 1) {
      child_.kill();
      co_await child_.wait();
    }
  }
  child_.stop(0ms);  // sweeps helpers left in the group; the leader is already reaped
  remove_folders();
}

void ChromiumProcess::remove_folders() {
  if (root_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed delete from throwing; root_ is cleared either way, so a
  // second call returns at once and nothing is retried.
  fs::remove_all(root_, ec);
  root_.clear();
}

ChromiumProcess::~ChromiumProcess() {
  // An exception leaving a destructor would end the program, so a failed stop is only logged.
  try {
    stop();
  } catch (const std::exception& e) {
    log::get("sim.chromium")->warn("stopping chromium failed: {}", e.what());
  }
}

}  // namespace zentrel::sim
