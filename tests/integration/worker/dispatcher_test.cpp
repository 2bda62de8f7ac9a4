// The dispatcher: account loops under the concurrency limit, claim order, crash recovery at start,
// the sign-in check at start, the drain after a lost session, and its end on cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "batch_store/queue.h"
#include "shell/config.h"
#include "shell/settings.h"
#include "signin/context.h"
#include "signin/sentorra_client.h"
#include "sim/signin_sim.h"
#include "worker/dispatcher.h"
#include "worker/failure_info.h"
#include "base/task.h"
#include "worker_fixture.h"

namespace zentrel::testing {
namespace {

namespace asio = boost::asio;

class Dispatcher : public WorkerTest {
 protected:
  // The dispatcher's context from the test's configuration, with the fake seams and the scripted uploads.
  worker::DispatcherContext context() {
    const auto& cfg = shell::load_config();
    worker::DispatcherContext c{shell::read_worker_settings(cfg),
                                signin::make_signin_context(shell::read_auth_settings(cfg), time_.seams()),
                                batch_context()};
    c.sign_in_page = "http://127.0.0.1:8787/login";
    return c;
  }

  // Runs the dispatcher until `total_publishes` publish calls were made, then cancels it; the
  // account loops it started run on until their accounts have nothing pending.
  void run_until_published(size_t total_publishes) {
    asio::io_context io;
    base::Task dispatcher = worker::start_dispatcher(io.get_executor(), context());
    auto inner = uploads_.during;
    uploads_.during = [this, &dispatcher, total_publishes, inner](const PublishCall& c) -> asio::awaitable<void> {
      if (inner) co_await inner(c);
      if (uploads_.calls().size() >= total_publishes) dispatcher.cancel();
    };
    io.run();
    EXPECT_TRUE(dispatcher.done());
    EXPECT_EQ(dispatcher.error(), nullptr);
  }

  // For a while the incoming area is a plain file, so every look at the queue fails. Its path is
  // taken once: asking the fixture again would make the folder anew.
  void make_queue_unreadable() {
    queue_ = incoming();
    fs::rename(queue_, queue_aside());
    std::ofstream(queue_) << "not a folder";
  }
  void make_queue_readable_again() {
    fs::remove(queue_);
    fs::rename(queue_aside(), queue_);
  }
  fs::path queue_aside() const { return queue_.string() + ".aside"; }

  // Starts the dispatcher; once it has failed and waits to run again, gives the queue back, and
  // cancels it when `finished` says so.
  void run_through_a_restart(base::Task& dispatcher, asio::io_context& io, const std::function<bool()>& finished) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          dispatcher = worker::start_dispatcher(ex, context());
          while (!logs_.contains("restarting in 30s")) co_await asio::post(ex, asio::use_awaitable);
          make_queue_readable_again();
          while (!finished()) co_await asio::post(ex, asio::use_awaitable);
          dispatcher.cancel();
          co_await dispatcher.wait();
        },
        // A failure of the test's own steps ends the run instead of leaving the dispatcher to run on.
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    io.run();
  }

  fs::path queue_;

  // The log lines that mention any of the texts, in order.
  std::vector<std::string> lines_with(const std::vector<std::string>& texts) const {
    std::vector<std::string> out;
    for (const auto& l : logs_.lines()) {
      for (const auto& t : texts) {
        if (l.find(t) != std::string::npos) {
          out.push_back(l);
          break;
        }
      }
    }
    return out;
  }
};

// Yields to the loop a few times, so that other account loops get their turns mid-publish.
asio::awaitable<void> take_turns(const PublishCall&) {
  for (int i = 0; i < 5; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST_F(Dispatcher, AtMostTwoAccountsWorkAndTheThirdStartsWhenOneEnds) {
  WorkerConfig cfg;
  cfg.max_accounts = 2;
  configure(cfg);
  for (int code : {51, 52, 53}) make_batch("Acct" + std::to_string(code), code, {{"01_a.mp4"}, {"02_b.mp4"}});
  uploads_.during = take_turns;

  run_until_published(6);

  for (int code : {51, 52, 53}) {
    EXPECT_EQ(logs_.matching("spawned account worker for container_code=" + std::to_string(code)).size(), 1u);
  }
  // Claims open an account's work and finalizing closes it: never more than two open at once, and
  // the third claim comes only after a batch was finalized.
  int open = 0, most = 0, finalized = 0, claims = 0;
  for (const auto& l : lines_with({": claimed batch", " finalized -> "})) {
    if (l.find(": claimed batch") != std::string::npos) {
      ++claims;
      if (claims == 3) EXPECT_GE(finalized, 1) << l;
      most = std::max(most, ++open);
    } else {
      ++finalized;
      --open;
    }
  }
  EXPECT_EQ(claims, 3);
  EXPECT_EQ(most, 2);
  for (const auto& row : bs::list_all_batches(store())) EXPECT_EQ(row.job.status, JobStatus::done) << row.job.job_id;
  EXPECT_TRUE(logs_.contains("worker starting, poll=5s, max_concurrent_accounts=2"));
  EXPECT_TRUE(logs_.contains("poll: pending_accounts=[51, 52, 53], active_workers=[]"));
}

TEST_F(Dispatcher, OneAccountsBatchesRunOneAfterAnotherOldestFirst) {
  // Created in the order C, A, B: the entries' own times decide, not the names.
  std::vector<std::string> names;
  for (const char* stem : {"C", "A", "B"}) names.push_back(make_batch(stem, 61, {{"01_a.mp4"}}).filename().string());

  run_until_published(3);

  EXPECT_EQ(logs_.matching("spawned account worker for container_code=61").size(), 1u);
  std::vector<std::string> claimed;
  for (const auto& l : logs_.matching("account 61: claimed batch ")) claimed.push_back(l.substr(l.rfind(' ') + 1));
  EXPECT_EQ(claimed, names);
  int open = 0, most = 0;
  for (const auto& l : lines_with({": claimed batch", " finalized -> "})) {
    open += l.find(": claimed batch") != std::string::npos ? 1 : -1;
    most = std::max(most, open);
  }
  EXPECT_EQ(most, 1);
}

TEST_F(Dispatcher, ABatchLeftRunningIsResetAtStartAndProcessedAgain) {
  BatchOptions running;
  running.status = JobStatus::running;
  const auto entry =
      make_batch("Crashed", 71, {{"01_a.mp4", VideoStatus::done, false}, {"02_b.mp4", VideoStatus::running}}, running);
  const std::string name = entry.filename().string();

  run_until_published(1);

  EXPECT_TRUE(logs_.contains("WARNING worker.dispatcher reset 1 stale running batch(es): ['" + name + "']"));
  EXPECT_EQ(uploads_.called_files(), (std::vector<std::string>{"02_b.mp4"}));
  EXPECT_EQ(job_of(name).status, JobStatus::done);
}

TEST_F(Dispatcher, ADispatcherThatFailsIsLoggedAndStartedAgainAfterItsPause) {
  const std::string name = make_batch("Later", 75, {{"01_a.mp4"}}).filename().string();
  make_queue_unreadable();

  asio::io_context io;
  base::Task dispatcher;
  run_through_a_restart(dispatcher, io, [&] { return job_of(name).status == JobStatus::done; });

  const auto failed = logs_.matching("ERROR worker.dispatcher worker dispatcher failed: ");
  ASSERT_FALSE(failed.empty());
  EXPECT_NE(failed[0].find(" — restarting in 30s"), std::string::npos) << failed[0];
  const std::vector<int64_t> paused = pauses();
  EXPECT_NE(std::find(paused.begin(), paused.end(), 30), paused.end());
  EXPECT_EQ(uploads_.called_files(), (std::vector<std::string>{"01_a.mp4"}));
  EXPECT_EQ(dispatcher.error(), nullptr) << worker::failure_message(dispatcher.error());
}

// A dispatcher that fails while an account publishes ends that account's work before its next run
// sweeps the queue: otherwise the sweep finds the batch "running", queues it again, and a second
// loop publishes the same video beside the first.
TEST_F(Dispatcher, ADispatcherThatFailsMidBatchWindsItsAccountsDownBeforeItRunsAgain) {
  const std::string name = make_batch("Busy", 76, {{"01_a.mp4"}}).filename().string();
  asio::io_context io;
  // Only a cancellation ends the first attempt's wait; the test lifts it at its end either way.
  asio::steady_timer held(io, asio::steady_timer::time_point::max());
  int attempts_begun = 0, attempts_ended = 0, begun_while_another_ran = 0;
  uploads_.during = [&](const PublishCall&) -> asio::awaitable<void> {
    const int mine = ++attempts_begun;
    if (attempts_begun - attempts_ended > 1) ++begun_while_another_ran;
    struct Ended {
      int& count;
      ~Ended() { ++count; }
    } ended{attempts_ended};
    if (mine > 1) co_return;
    // The queue cannot be read from now on, so the dispatcher's next poll fails.
    make_queue_unreadable();
    co_await held.async_wait(asio::use_awaitable);
  };
  base::Task dispatcher;
  run_through_a_restart(dispatcher, io, [&] {
    const JobStatus status = job_of(name).status;
    const bool finished = attempts_begun >= 2 && status != JobStatus::running && status != JobStatus::pending;
    if (finished) held.cancel();
    return finished;
  });

  EXPECT_TRUE(logs_.contains("dispatcher failed: winding down 1 account worker(s) before it restarts"));
  EXPECT_EQ(begun_while_another_ran, 0) << "the first attempt ended before the next run took the batch";
  EXPECT_EQ(attempts_begun, 2);
  EXPECT_EQ(job_of(name).status, JobStatus::done);
  EXPECT_EQ(dispatcher.error(), nullptr) << worker::failure_message(dispatcher.error());
}

TEST_F(Dispatcher, StartedWithoutASessionItWaitsUntilASignInAndThenPublishes) {
  asio::io_context io;
  sim::SigninSim signin_sim(io.get_executor());
  signin_sim.start();
  WorkerConfig cfg;
  cfg.auth = true;
  cfg.auth_url = signin_sim.base_url();
  configure(cfg);
  worker::DispatcherContext dispatcher_context = context();
  auto& client = *dispatcher_context.signin.client;
  const auto entry = make_batch("Waiting", 91, {{"01_a.mp4"}});

  base::Task dispatcher;
  bool idle_before_sign_in = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        dispatcher = worker::start_dispatcher(ex, dispatcher_context);
        while (pauses().size() < 20) co_await asio::post(ex, asio::use_awaitable);
        idle_before_sign_in = uploads_.calls().empty() && !logs_.contains("spawned account worker") &&
                              job_of(entry.filename().string()).status == JobStatus::pending;
        const signin::LoginResult login = co_await client.login("demo", "demo-password");
        EXPECT_TRUE(login.ok) << login.error;
        while (job_of(entry.filename().string()).status != JobStatus::done) {
          co_await asio::post(ex, asio::use_awaitable);
        }
        dispatcher.cancel();
        co_await dispatcher.wait();
        client.stop_watchdog();
        signin_sim.stop();
      },
      asio::detached);
  io.run();

  EXPECT_TRUE(idle_before_sign_in);
  EXPECT_TRUE(logs_.contains("ERROR worker.dispatcher Sentorra: not authenticated. Log in via the Web UI "
                             "(http://127.0.0.1:8787/login), then restart the worker."));
  EXPECT_TRUE(logs_.contains("worker waiting for a sign-in on the dashboard"));
  EXPECT_TRUE(logs_.contains("INFO worker.dispatcher Sentorra: authenticated as demo"));
  EXPECT_EQ(uploads_.called_files(), (std::vector<std::string>{"01_a.mp4"}));
}

TEST_F(Dispatcher, ALostSessionDrainsBothAccountsThenWaitsForANewSignIn) {
  asio::io_context io;
  sim::SigninSim signin_sim(io.get_executor());
  signin_sim.start();
  WorkerConfig cfg;
  cfg.auth = true;
  cfg.auth_url = signin_sim.base_url();
  cfg.watchdog_interval = 2;
  configure(cfg);
  worker::DispatcherContext dispatcher_context = context();
  auto& client = *dispatcher_context.signin.client;
  for (int round = 0; round < 2; ++round) {
    for (int code : {81, 82}) make_batch("Acct" + std::to_string(code), code, {{"01_a.mp4"}, {"02_b.mp4"}});
  }

  // The session expires during the first publish, which then waits until the dispatcher has seen the
  // loss: every account still has a batch to claim while the worker drains. A batch for a new
  // account arrives during the drain.
  std::string late;
  uploads_.during = [&](const PublishCall&) -> asio::awaitable<void> {
    if (uploads_.calls().size() != 1) co_return;
    signin_sim.expire_sessions();
    while (!logs_.contains("Sentorra session lost")) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    late = make_batch("Late", 83, {{"01_a.mp4"}}).filename().string();
  };

  base::Task dispatcher;
  decltype(bs::list_all_batches(store())) at_end;  // the batches as the dispatcher ended
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const signin::LoginResult login = co_await client.login("demo", "demo-password");
        EXPECT_TRUE(login.ok) << login.error;
        auto ex = co_await asio::this_coro::executor;
        dispatcher = worker::start_dispatcher(ex, dispatcher_context);
        while (!logs_.contains("worker waiting for a sign-in on the dashboard")) {
          co_await asio::post(ex, asio::use_awaitable);
        }
        at_end = bs::list_all_batches(store());
        dispatcher.cancel();
        co_await dispatcher.wait();
        signin_sim.stop();
      },
      asio::detached);
  io.run();  // returns once the dispatcher was stopped while waiting and every account loop is done

  ASSERT_TRUE(dispatcher.valid());
  EXPECT_TRUE(dispatcher.done());
  EXPECT_EQ(dispatcher.error(), nullptr) << worker::failure_message(dispatcher.error());
  EXPECT_TRUE(logs_.contains("INFO worker.dispatcher Sentorra: authenticated as demo"));
  // The watchdog's warning, then the dispatcher's error, each once.
  const auto loss = lines_with({"Sentorra: session expired — worker will stop",
                                "Sentorra session lost — stopping worker after current tasks drain"});
  ASSERT_EQ(loss.size(), 2u);
  EXPECT_NE(loss[0].find("WARNING worker.dispatcher Sentorra: session expired — worker will stop"), std::string::npos);
  EXPECT_NE(loss[1].find("ERROR worker.dispatcher Sentorra session lost — stopping worker after current tasks drain"),
            std::string::npos);
  // The watchdog waited through the sleeper seam with the configured interval, and is gone.
  const std::vector<int64_t> paused = pauses();
  EXPECT_NE(std::find(paused.begin(), paused.end(), 2), paused.end());
  EXPECT_FALSE(client.watchdog_running());

  for (int code : {81, 82}) {
    EXPECT_EQ(logs_.matching("account " + std::to_string(code) + ": claimed batch ").size(), 2u) << code;
  }
  EXPECT_EQ(uploads_.calls().size(), 8u);
  // The worker stopped only after both accounts had finished all their batches.
  ASSERT_EQ(at_end.size(), 5u);
  for (const auto& row : at_end) {
    if (row.job.job_id == late) continue;
    EXPECT_EQ(row.job.status, JobStatus::done) << row.job.job_id;
  }
  // No new account is started while draining.
  ASSERT_FALSE(late.empty());
  EXPECT_EQ(job_of(late).status, JobStatus::pending);
  EXPECT_FALSE(logs_.contains("container_code=83"));
}

}  // namespace
}  // namespace zentrel::testing
