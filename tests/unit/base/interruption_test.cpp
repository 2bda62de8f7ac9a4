// The interruptible pause every wait of the worker goes through: what ends it, and that whatever
// loses the race is cancelled rather than left running.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/interruption.h"
#include "support/fake_time.h"
#include "support/loop.h"

namespace zentrel::testing {
namespace {

namespace asio = boost::asio;
using base::Interrupt;

// A pause that only a cancellation ends; says whether it was asked for and how it ended.
class EndlessSleeper final : public base::Sleeper {
 public:
  asio::awaitable<void> sleep(std::chrono::milliseconds) override {
    asked = true;
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    if (on_asked) asio::post(timer.get_executor(), on_asked);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    cancelled = ec == asio::error::operation_aborted;
    throw boost::system::system_error(ec);
  }
  std::function<void()> on_asked;  // runs once the pause waits
  bool asked = false;
  bool cancelled = false;
};

// How a pause run on the loop ended; `ended` stays false when it was still waiting after ten
// seconds (a fault: a test waits no longer than that).
struct PauseEnd {
  bool ended = false;
  std::optional<Interrupt> by;
};

PauseEnd pause_on(asio::io_context& io, const base::Interruption& interruption, base::Seams seams) {
  PauseEnd out;
  asio::co_spawn(io, base::sleep_or_interrupted(60, interruption, seams),
                 [&out](std::exception_ptr e, std::optional<Interrupt> by) {
                   out.ended = !e;
                   out.by = by;
                 });
  io.run_for(std::chrono::seconds(10));
  return out;
}

TEST(SleepOrInterrupted, EndsOnWhatComesFirstAndCancelsTheRest) {
  enum class Before { nothing, stop, cancel, both };  // raised before the pause starts
  enum class During { nothing, stop, cancel };  // raised once the pause waits
  struct Case {
    const char* name;
    bool endless_sleep;  // else the pause's time runs out at once
    Before before;
    During during;
    std::optional<Interrupt> ended_by;
    bool sleeper_asked;
  };
  const Case cases[] = {
      {"time first", false, Before::nothing, During::nothing, std::nullopt, true},
      {"stop first", true, Before::nothing, During::stop, Interrupt::stop, true},
      {"cancel first", true, Before::nothing, During::cancel, Interrupt::cancel, true},
      {"already stopped", true, Before::stop, During::nothing, Interrupt::stop, false},
      {"already cancelled", true, Before::cancel, During::nothing, Interrupt::cancel, false},
      {"a stop comes before a cancel", true, Before::both, During::nothing, Interrupt::stop, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    FakeTime time;
    EndlessSleeper endless;
    base::Seams seams = time.seams();
    if (c.endless_sleep) seams.sleeper = &endless;
    bool cancelled = c.before == Before::cancel || c.before == Before::both;
    const base::Interruption program;
    const base::Interruption batch = program.with_cancel([&cancelled] { return cancelled; });
    if (c.before == Before::stop || c.before == Before::both) program.request_stop();
    endless.on_asked = [&] {
      if (c.during == During::stop) program.request_stop();
      if (c.during == During::cancel) cancelled = true;  // seen at the next look at the record
    };

    const PauseEnd end = pause_on(io, batch, seams);

    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.by, c.ended_by);
    const bool asked = c.endless_sleep ? endless.asked : !time.sleeper.requests().empty();
    EXPECT_EQ(asked, c.sleeper_asked);
    if (c.endless_sleep && c.sleeper_asked) {
      EXPECT_TRUE(endless.cancelled) << "the pause that lost is cancelled";
    }
    EXPECT_TRUE(io.stopped()) << "nothing of the race is left on the loop";
  }
}

TEST(SleepOrInterrupted, AStopReachesEveryCopyAndOnlyTheBatchSeesItsCancel) {
  asio::io_context io;
  FakeTime time;
  const base::Interruption program;
  const base::Interruption batch = program.with_cancel([] { return true; });
  EXPECT_EQ(batch.reason(), Interrupt::cancel);
  EXPECT_EQ(batch.stop_only().reason(), std::nullopt) << "a cancel never ends what only a stop may end";
  EXPECT_EQ(program.reason(), std::nullopt);
  batch.request_stop();
  EXPECT_TRUE(program.stop_requested()) << "the stop is the program's, whichever copy raised it";
  EXPECT_EQ(await_on(io, program.wait()), Interrupt::stop);
}

// A child's stop winds down one part of the work: the program's stop reaches it (and its pauses),
// its own stop leaves the program running, and one made after the program stopped is stopped.
TEST(SleepOrInterrupted, AChildIsStoppedWithTheProgramButStopsOnlyItself) {
  asio::io_context io;
  FakeTime time;
  EndlessSleeper endless;
  base::Seams seams = time.seams();
  seams.sleeper = &endless;
  const base::Interruption program;
  const base::Interruption first_round = program.child();
  first_round.request_stop();
  EXPECT_FALSE(program.stop_requested()) << "a round's stop is its own";

  const base::Interruption second_round = program.with_cancel([] { return false; }).child();
  EXPECT_EQ(second_round.reason(), std::nullopt) << "a child has no cancel of its own";
  endless.on_asked = [&] { program.request_stop(); };
  const PauseEnd end = pause_on(io, second_round, seams);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.by, Interrupt::stop) << "the program's stop ends the child's pause";
  EXPECT_TRUE(endless.cancelled);
  EXPECT_TRUE(program.child().stop_requested()) << "a child of a stopped program starts stopped";
}

TEST(SleepOrInterrupted, CancellingTheCallerEndsThePauseWithOperationAborted) {
  asio::io_context io;
  FakeTime time;
  EndlessSleeper endless;
  base::Seams seams = time.seams();
  seams.sleeper = &endless;
  asio::cancellation_signal cancel;
  std::exception_ptr failure;
  bool ended = false;
  asio::co_spawn(io, base::sleep_or_interrupted(60, base::Interruption(), seams),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::optional<Interrupt>) {
                   failure = e;
                   ended = true;
                 }));
  asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  io.run();
  ASSERT_TRUE(ended);
  ASSERT_NE(failure, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_TRUE(endless.cancelled);
}

}  // namespace
}  // namespace zentrel::testing
