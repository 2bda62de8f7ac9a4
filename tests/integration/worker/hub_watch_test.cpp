// The timed check of HubStudio against the stand-in on loopback, with no batch anywhere: it notes
// HubStudio refusing, frozen and back again in the health, and no check outlasts HubStudio's
// time-out.
#include "worker/hub_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sim/hubstudio_sim.h"
#include "support/fake_time.h"

namespace zentrel::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Waits on the loop (bounded, 20 s) until the condition holds; whether it did.
asio::awaitable<bool> until(std::function<bool()> holds) {
  asio::steady_timer poll(co_await asio::this_coro::executor);
  for (int turn = 0; turn < 2000; ++turn) {
    if (holds()) co_return true;
    poll.expires_after(10ms);
    co_await poll.async_wait(asio::use_awaitable);
  }
  co_return holds();
}

TEST(HubWatch, NotesHubStudioRefusingFrozenAndBackWithNothingQueued) {
  asio::io_context io;
  FakeTime time;
  auto health = std::make_shared<worker::Health>();
  std::optional<sim::HubStudioSim> hub(std::in_place, io.get_executor());
  hub->start();
  const unsigned short port = hub->port();
  shell::HubSettings settings{"http://127.0.0.1:" + std::to_string(port), 1.0};
  base::Interruption stop;

  struct Seen {
    bool reachable_at_first = false, refused = false, frozen = false, back = false;
    std::string refusal;
  } seen;
  const auto reachable = [&] { return health->state().hub_reachable; };
  asio::co_spawn(io, worker::watch_hub(settings, health, time.seams(), stop, 30), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        health->note_hub_unreachable("not checked yet", time.clock.now());
        seen.reachable_at_first = co_await until(reachable);
        hub->stop();  // HubStudio quits: connections are refused
        seen.refused = co_await until([&] { return !reachable(); });
        seen.refusal = health->state().hub_error;
        hub.reset();
        sim::HubStudioSimOptions same_port;
        same_port.port = port;
        hub.emplace(co_await asio::this_coro::executor, same_port);
        hub->set_delay(3s);  // HubStudio hangs: no answer within its 1 s time-out
        hub->start();
        health->note_hub_reachable();
        seen.frozen = co_await until([&] { return health->state().hub_error.find("timed out") != std::string::npos; });
        hub->set_delay(0ms);
        seen.back = co_await until(reachable);
        stop.request_stop();
        hub->stop();  // answers still held back finish before the loop ends; the stand-in outlives them
      },
      asio::detached);
  io.run();

  EXPECT_TRUE(seen.reachable_at_first);
  EXPECT_TRUE(seen.refused);
  EXPECT_NE(seen.refusal.find("HubStudio unreachable: "), std::string::npos) << seen.refusal;
  EXPECT_TRUE(seen.frozen) << "a frozen HubStudio counts as unreachable after its time-out";
  EXPECT_TRUE(seen.back);
  for (const auto pause : time.sleeper.requests()) EXPECT_EQ(pause, 30s);
}

}  // namespace
}  // namespace zentrel::testing
