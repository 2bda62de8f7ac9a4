/*
 * Checks the semaphore's queue order, its limit and the cancelling of a waiter. Coroutines log
 * their steps into a shared list, all on one single-threaded loop, so the list needs no lock and
 * its order is the order of execution.
 */
#include "base/async_semaphore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/task.h"

namespace zentrel::base {
namespace {

namespace asio = boost::asio;

// Posting to the own executor puts this coroutine behind the work already queued, which gives the
// others a turn.
asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Takes a permit, notes when it got it, holds it for `hold` turns of the loop.
asio::awaitable<void> user(AsyncSemaphore& sem, int id, int hold, std::vector<std::string>& events) {
  events.push_back("ask " + std::to_string(id));
  auto permit = co_await sem.hold();
  events.push_back("got " + std::to_string(id));
  for (int i = 0; i < hold; ++i) co_await yield_once();
  events.push_back("end " + std::to_string(id));
}

TEST(AsyncSemaphore, GrantsInTheOrderAskedAndNeverMoreThanItsPermits) {
  asio::io_context io;
  AsyncSemaphore sem(io.get_executor(), 2);
  std::vector<std::string> events;
  // 1 and 2 get permits at once; 3, 4, 5 wait in that order although 5 would finish fastest.
  const int holds[] = {3, 1, 5, 1, 0};
  std::vector<Task> tasks;
  for (int i = 0; i < 5; ++i) tasks.push_back(Task::spawn(io.get_executor(), user(sem, i + 1, holds[i], events)));
  io.run();
  // A failure inside a coroutine is kept in its task, so it has to be asked for here.
  for (const auto& t : tasks) EXPECT_EQ(t.error(), nullptr);

  std::vector<std::string> grants;
  // Replays the log: "got" raises the count and "end" lowers it. As "end" is written while the
  // permit is still held, the next "got" can only follow it.
  int in_use = 0, most = 0;
  for (const auto& e : events) {
    if (e.rfind("got ", 0) == 0) {
      grants.push_back(e.substr(4));
      most = std::max(most, ++in_use);
    } else if (e.rfind("end ", 0) == 0) {
      --in_use;
    }
  }
  EXPECT_EQ(grants, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(most, 2);
  EXPECT_EQ(sem.available(), 2u);
  EXPECT_EQ(sem.waiting(), 0u);
}

// Takes a permit and holds it until the gate opens.
asio::awaitable<void> holder(AsyncSemaphore& sem, asio::steady_timer& gate) {
  auto permit = co_await sem.hold();
  // Cancelling the gate ends the wait with an error; redirected into ec, it lets the holder return
  // normally.
  boost::system::error_code ec;
  co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

TEST(AsyncSemaphore, ACancelledWaiterLeavesTheQueue) {
  asio::io_context io;
  AsyncSemaphore sem(io.get_executor(), 1);
  std::vector<std::string> events;
  // This timer does not expire on its own, so only cancel() opens the gate.
  asio::steady_timer gate(io, asio::steady_timer::time_point::max());
  Task first = Task::spawn(io.get_executor(), holder(sem, gate));
  Task second = Task::spawn(io.get_executor(), user(sem, 2, 0, events));
  Task third = Task::spawn(io.get_executor(), user(sem, 3, 0, events));
  // poll() runs what is ready and returns, whereas run() would block on the closed gate.
  io.poll();  // 1 holds the permit, 2 and 3 wait
  ASSERT_EQ(sem.waiting(), 2u);
  second.cancel();
  // The cancelled coroutine needs a turn of the loop to unwind and leave the queue.
  io.poll();
  EXPECT_TRUE(second.done());
  EXPECT_EQ(sem.waiting(), 1u);
  gate.cancel();
  io.run();
  EXPECT_TRUE(second.done());
  EXPECT_TRUE(second.error() != nullptr);
  EXPECT_TRUE(third.done());
  EXPECT_EQ(third.error(), nullptr);
  EXPECT_EQ(std::count(events.begin(), events.end(), "got 2"), 0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "got 3"), 1);
  // The only permit is back, so the cancelled waiter neither took nor lost one.
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace zentrel::base
