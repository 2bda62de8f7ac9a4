/*
 * Checks schedule time, sleeping and random draws, which the code reaches through Seams, a bundle
 * of clock, sleeper and random source. With FakeTime the clock moves when a test advances or sets
 * it, or when the fake sleeper is asked to sleep, so exact times can be expected without waiting.
 * The real seams are held only to what must be true on any run: a wait ends, and a draw stays
 * within its bounds.
 */
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/schedule_zone.h"
#include "base/seams.h"
#include "support/fake_time.h"
#include "support/temp_dir.h"

namespace zentrel::base {
namespace {

using namespace std::chrono_literals;

TEST(ScheduleZone, NowIsMexicoCityWallClockFromTheClockSeam) {
  testing::FakeTime fake;
  const Seams seams = fake.seams();
  auto schedule_now = [&] { return seams.schedule_now(); };
  // 2025-03-10 18:00:00 UTC is noon in Mexico City (UTC-6, no summer time since 2022).
  EXPECT_EQ(format_iso_seconds(schedule_now()), "2025-03-10T12:00:00");
  // Noon plus 1 h 30 min 5.7 s is 13:30:05.7. The formats cut the fraction off rather than round
  // it, so the seconds read 05.
  fake.clock.advance(90min + 5s + 700ms);
  EXPECT_EQ(format_iso_seconds(schedule_now()), "2025-03-10T13:30:05");
  EXPECT_EQ(format_iso_minutes(schedule_now()), "2025-03-10T13:30");
  EXPECT_EQ(format_stamp(schedule_now()), "20250310_133005");
  fake.clock.set_schedule_local("2025-12-31T23:59:59");
  EXPECT_EQ(format_stamp(schedule_now()), "20251231_235959");
}

TEST(ScheduleZone, ParsesLocalDateTimes) {
  struct Case {
    std::string text;
    std::string expected;  // empty: refused
  };
  // The seconds are optional and a fraction is accepted, but an offset or "Z" is refused because
  // the text is a wall-clock time in the schedule zone. Dates are checked against the calendar: 29
  // February passes in 2024 and fails in 2025.
  const std::vector<Case> cases = {
      {"2025-03-10T14:02", "2025-03-10T14:02:00"},
      {"2025-03-10T14:02:33", "2025-03-10T14:02:33"},
      {"2025-03-10 14:02:33.123456", "2025-03-10T14:02:33"},
      {"2024-02-29T00:00", "2024-02-29T00:00:00"},
      {"2025-02-29T00:00", ""},
      {"2025-03-10T24:00", ""},
      {"2025-03-10T14:02+01:00", ""},
      {"2025-03-10T14:02Z", ""},
      {"2025-03-10", ""},
      {"2025-3-10T14:02", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_local_datetime(c.text);
    if (c.expected.empty()) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(format_iso_seconds(*parsed), c.expected) << c.text;
    }
  }
}

TEST(ScheduleZone, MachineLocalClockUsesTheClockSeamAndTZ) {
  testing::ScopedEnv tz("TZ", "UTC");
  // Makes the C library read TZ again; a changed variable alone need not reach its local time
  // conversion.
  tzset();
  testing::FakeTime fake;
  EXPECT_EQ(machine_local_hhmmss(fake.clock.now()), "180000");
  fake.clock.advance(1h + 2min + 3s);
  EXPECT_EQ(machine_local_hhmmss(fake.clock.now()), "190203");
  EXPECT_EQ(machine_local_format(fake.clock.now(), "%Y-%m-%d %H:%M:%S"), "2025-03-10 19:02:03");
}

TEST(Sleeper, FakeSleeperRecordsAdvancesClockAndLetsOthersRun) {
  testing::FakeTime fake;
  const Seams seams = fake.seams();
  boost::asio::io_context io;
  std::vector<std::string> order;
  auto start = fake.clock.now();
  // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame, so it
  // is kept in a named variable that outlasts io.run().
  auto sleeper = [&]() -> boost::asio::awaitable<void> {
    order.push_back("a:start");
    co_await seams.sleep_for(150.0);
    order.push_back("a:woke");
    co_await seams.sleep_for(0.25);
  };
  auto other = [&]() -> boost::asio::awaitable<void> {
    order.push_back("b");
    co_return;
  };
  boost::asio::co_spawn(io, sleeper(), boost::asio::detached);
  boost::asio::co_spawn(io, other(), boost::asio::detached);
  io.run();
  // "b" comes between the two because the fake sleep gives way to the loop instead of returning at
  // once.
  EXPECT_EQ(order, (std::vector<std::string>{"a:start", "b", "a:woke"}));
  EXPECT_EQ(fake.sleeper.requests(), (std::vector<std::chrono::milliseconds>{150000ms, 250ms}));
  EXPECT_EQ(fake.clock.now() - start, 150250ms);
}

TEST(Sleeper, RealSleeperWaitsOnATimerOfTheLoop) {
  boost::asio::io_context io;
  bool done = false;
  const Seams seams = real_seams();
  auto task = [&]() -> boost::asio::awaitable<void> {
    co_await seams.sleep_for(-1);  // negative counts as zero
    co_await seams.sleep_for(0.001);
    done = true;
  };
  boost::asio::co_spawn(io, task(), boost::asio::detached);
  io.run();
  EXPECT_TRUE(done);
}

TEST(Random, DrawsGoThroughTheGivenSource) {
  testing::ScriptedRandom scripted({7, 100});
  {
    // The seams hold a pointer to the scripted source, so its record of draws can still be read
    // after this block.
    const Seams seams{&system_clock(), &timer_sleeper(), &scripted};
    EXPECT_EQ(seams.uniform_int(5, 10), 7);
    EXPECT_EQ(seams.uniform_int(10, 5), 10);  // swapped bounds, value clamped into the range
    EXPECT_EQ(seams.uniform_int(1, 3), 1);    // script exhausted: low end
  }
  ASSERT_EQ(scripted.draws().size(), 3u);
  // The draw asked for as (10, 5) is recorded as 5 to 10: the bounds are put in order before the
  // source sees them.
  EXPECT_EQ(scripted.draws()[1].lo, 5);
  EXPECT_EQ(scripted.draws()[1].hi, 10);
  const Seams real = real_seams();
  for (int i = 0; i < 200; ++i) {
    auto v = real.uniform_int(25, 35);
    ASSERT_GE(v, 25);
    ASSERT_LE(v, 35);
  }
}

}  // namespace
}  // namespace zentrel::base
