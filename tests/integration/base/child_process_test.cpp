/*
 * Runs real sh and sleep processes to check how children are started, awaited and ended. Several
 * tests repeat the same command through run_process_blocking and through the coroutine
 * run_process, which run_async drives on an io_context of its own, and expect equal results. The
 * others hold a ChildProcess and end it with terminate or stop. Outcomes are judged by exit code,
 * by the signal that ended the child and by captured text.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using zentrel::base::ChildProcess;
using zentrel::base::ProcessError;
using zentrel::base::ProcessResult;
using zentrel::base::run_process;
using zentrel::base::run_process_blocking;
using zentrel::base::SpawnOptions;

namespace {

// use_future carries the coroutine's result or exception into the future. run() returns when the
// loop has no work left, and get() then rethrows what the coroutine threw, which is how a
// ProcessError reaches EXPECT_THROW. restart() makes the loop usable for a further call.
template <typename T>
T run_on_loop(asio::io_context& io, asio::awaitable<T> aw) {
  auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
  io.run();
  io.restart();
  return fut.get();
}

ProcessResult run_async(std::vector<std::string> argv, std::chrono::milliseconds timeout, SpawnOptions o = {}) {
  asio::io_context io;
  return run_on_loop(io, run_process(std::move(argv), timeout, std::move(o)));
}

}  // namespace

TEST(ChildProcess, CapturesOutputErrorAndStatusBothWays) {
  std::vector<std::string> argv = {"sh", "-c", "echo out; echo err >&2; exit 3"};
  for (bool blocking : {false, true}) {
    auto r = blocking ? run_process_blocking(argv, 5s) : run_async(argv, 5s);
    EXPECT_EQ(r.out, "out\n") << blocking;
    EXPECT_EQ(r.err, "err\n") << blocking;
    EXPECT_EQ(r.exit_code(), 3) << blocking;
    EXPECT_FALSE(r.timed_out) << blocking;
  }
}

TEST(ChildProcess, TimeOutKillsTheProcessGroupAndKeepsPartialOutput) {
  // The background sleep keeps the pipe open: only killing the whole group ends the run.
  std::vector<std::string> argv = {"sh", "-c", "echo started; sleep 30 & sleep 30"};
  for (bool blocking : {false, true}) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = blocking ? run_process_blocking(argv, 300ms) : run_async(argv, 300ms);
    EXPECT_TRUE(r.timed_out) << blocking;
    EXPECT_EQ(r.status.signal, SIGKILL) << blocking;
    EXPECT_EQ(r.out, "started\n") << blocking;
    // Well below the 30 seconds of the sleeps, so a run that waited for the pipe to close by
    // itself would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << blocking;
  }
}

TEST(ChildProcess, MissingProgramIsAProcessError) {
  EXPECT_THROW(run_async({"/nonexistent/zentrel-no-such-program"}, 1s), ProcessError);
  EXPECT_THROW(run_process_blocking({"zentrel-no-such-program"}, 1s), ProcessError);
  EXPECT_THROW(ChildProcess::spawn({"zentrel-no-such-program"}), ProcessError);
}

TEST(ChildProcess, EnvironmentWorkingFolderAndNoLeakedDescriptors) {
  zentrel::testing::TempDir dir;
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  // dup2 leaves close-on-exec off on the new descriptor, so 57 would reach the child unless
  // spawning closes it.
  ASSERT_EQ(::dup2(fd, 57), 57);
  SpawnOptions o;
  o.env["ZENTREL_PROBE"] = "hello";
  o.unset_env = {"HOME"};
  o.cwd = dir.path();
  // ${HOME-unset} prints "unset" only if HOME is absent; an empty HOME would print nothing.
  auto r = run_async({"sh", "-c", "echo \"$ZENTREL_PROBE|${HOME-unset}|$(pwd)\"; ls /dev/fd/"}, 5s, o);
  ::close(57);
  ::close(fd);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "hello|unset|" + dir.path().string());
  // The newlines on both sides keep numbers such as 157 from matching; the echoed line supplies
  // the first one.
  EXPECT_EQ(r.out.find("\n57\n"), std::string::npos) << r.out;
}

TEST(ChildProcess, LongLivedChildIsWaitedOnTheLoopWithoutBlockingIt) {
  asio::io_context io;
  auto child = ChildProcess::spawn({"sleep", "30"});
  ASSERT_GT(child.pid(), 0);
  EXPECT_TRUE(child.running());
  // Running out of time gives no value and leaves the child alive for the later wait().
  EXPECT_FALSE(child.wait_for(50ms).has_value());
  bool timer_fired_first = false;
  // Shares the loop with wait(). If waiting blocked the loop, this handler could not run and the
  // sleep would not end by SIGTERM.
  asio::steady_timer timer(io, 20ms);
  timer.async_wait([&](auto) {
    timer_fired_first = true;
    child.terminate();
  });
  auto status = run_on_loop(io, child.wait());
  EXPECT_TRUE(timer_fired_first);
  EXPECT_EQ(status.signal, SIGTERM);
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, OutputFileAndStopWithGrace) {
  zentrel::testing::TempDir dir;
  SpawnOptions o;
  o.output_file = dir / "out.log";
  // Ignores SIGTERM, so stop has to fall back to SIGKILL after the grace period.
  auto child = ChildProcess::spawn({"sh", "-c", "trap '' TERM; echo ready; echo oops >&2; while :; do sleep 1; done"}, o);
  auto done = ChildProcess::spawn({"sh", "-c", "exit 0"});
  EXPECT_TRUE(done.wait_for(5s).value().ok());
  // The trap is set once "ready" is written.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / "out.log"); ++i) std::this_thread::sleep_for(10ms);
  // The file may exist before it has text, so the text is polled too, for at most 500 waits of 10
  // ms, about 5 seconds.
  for (int i = 0; i < 500 && zentrel::testing::read_file(dir / "out.log").find("ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  auto status = child.stop(200ms);
  EXPECT_EQ(status.signal, SIGKILL);
  auto text = zentrel::testing::read_file(dir / "out.log");
  EXPECT_NE(text.find("ready"), std::string::npos);
}
