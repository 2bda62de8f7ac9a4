/*
 * Checks how posting times are worked out for a batch: the start is rounded to a five-minute mark,
 * later times are spaced by random gaps, and times already planned are kept clear of. The settings
 * come from a small YAML block read through the program's own configuration reader, so its
 * defaults take part. Where exact times are expected, FakeTime supplies the clock and a queue of
 * draws, which has to be filled before the call because draws are consumed in order. Tests that
 * hold for whatever is drawn use the real seams instead.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_store/create.h"
#include "support/fake_time.h"

namespace zentrel::batch_store {
namespace {

// The tiktok.schedule block of a configuration, keys left out taking their defaults.
shell::PostScheduleSettings schedule(const std::string& block_yaml) {
  // The block lands on the same line as its key, so it has to be flow style such as {enabled:
  // true}; an empty string leaves the key with a null value.
  return shell::read_post_schedule_settings(shell::yaml_to_json("tiktok:\n  schedule: " + block_yaml));
}

// The parse result is dereferenced unchecked, so the text passed in has to be a valid date and
// time.
base::LocalTime at(const std::string& s) { return *base::parse_local_datetime(s); }

std::vector<std::string> minutes(const std::vector<base::LocalTime>& times) {
  std::vector<std::string> out;
  for (auto t : times) out.push_back(base::format_iso_minutes(t));
  return out;
}

TEST(Schedule, RoundsUpToFiveMinutes) {
  // Seconds are dropped before rounding: 10:05:59 counts as 10:05, already a mark, and stays
  // there, while 10:03 goes up to 10:05. Rounding can carry into the next day or year.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-03-10T14:02:00", "2025-03-10T14:05"}, {"2025-03-10T10:05:59", "2025-03-10T10:05"},
      {"2025-03-10T10:03:00", "2025-03-10T10:05"}, {"2025-03-10T10:00:30", "2025-03-10T10:00"},
      {"2025-03-10T23:57:00", "2025-03-11T00:00"}, {"2025-12-31T23:56:10", "2026-01-01T00:00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base::format_iso_minutes(detail::_round_up_to_5min(at(in))), out) << in;
}

TEST(Schedule, OffWhenDisabledMissingOrEmpty) {
  // The last block sets an interval but no enabled key, which shows that giving an interval does
  // not by itself turn scheduling on.
  for (const char* block : {"", "{}", "{enabled: false}", "{interval_minutes: [1, 2]}"})
    EXPECT_FALSE(detail::_compute_schedule(3, schedule(block), at("2025-03-10T14:02:00"), base::real_seams())) << block;
}

TEST(Schedule, FirstTimeGivenThenSpacedByRoundedDraws) {
  testing::FakeTime fake;
  // Draws of 25, 26, 31 and 35 minutes give gaps of 25, 30, 35 and 35.
  for (int64_t v : {25, 26, 31, 35}) fake.random.push(v);
  // The given 14:02 becomes 14:05 without a draw. Each gap is then a draw rounded up to a multiple
  // of five, so 26 gives 30 and 14:30 is followed by 15:00.
  auto times = detail::_compute_schedule(5, schedule("{enabled: true}"), at("2025-03-10T14:02:00"), fake.seams());
  ASSERT_TRUE(times);
  EXPECT_EQ(minutes(*times), (std::vector<std::string>{"2025-03-10T14:05", "2025-03-10T14:30", "2025-03-10T15:00",
                                                       "2025-03-10T15:35", "2025-03-10T16:10"}));
  for (const auto& d : fake.random.draws()) {
    EXPECT_EQ(d.lo, 25);
    EXPECT_EQ(d.hi, 35);
  }
  // Five times need four gaps, and a given first time takes no offset draw.
  EXPECT_EQ(fake.random.draws().size(), 4u);
}

TEST(Schedule, DefaultIntervalGivesOnlyTwentyFiveThirtyOrThirtyFive) {
  // Real randomness is fine here because the rule holds for each possible draw: 25 stays, 26 to 30
  // become 30, and 31 to 35 become 35.
  auto times = detail::_compute_schedule(200, schedule("{enabled: true}"), at("2025-03-10T14:02:00"), base::real_seams());
  ASSERT_TRUE(times);
  ASSERT_EQ(times->size(), 200u);
  for (size_t i = 1; i < times->size(); ++i) {
    auto gap = std::chrono::duration_cast<std::chrono::minutes>((*times)[i] - (*times)[i - 1]).count();
    EXPECT_TRUE(gap == 25 || gap == 30 || gap == 35) << gap;
  }
}

TEST(Schedule, WithoutFirstTimeStartsFromNowPlusOffsetAndCrossesMidnight) {
  testing::FakeTime fake;
  fake.clock.set_schedule_local("2025-03-10T23:20:40");
  // The order of the pushes matters: the offset of the first time is drawn before any gap.
  fake.random.push(37);  // first offset: 23:20 + 37 = 23:57 -> 00:00
  fake.random.push(5);
  auto times = detail::_compute_schedule(2, schedule("{enabled: true, interval_minutes: [5, 10], first_offset_minutes: [30, 40]}"),
                                 std::nullopt, fake.seams());
  ASSERT_TRUE(times);
  EXPECT_EQ(minutes(*times), (std::vector<std::string>{"2025-03-11T00:00", "2025-03-11T00:05"}));
  // The first draw has to use the first_offset_minutes range, not the interval range.
  EXPECT_EQ(fake.random.draws()[0].lo, 30);
  EXPECT_EQ(fake.random.draws()[0].hi, 40);
}

// A count of zero or less is treated like one, so the result still holds the rounded first time
// rather than being empty.
TEST(Schedule, CountsBelowTwoYieldOneTime) {
  for (int64_t n : {-1, 0, 1}) {
    auto times = detail::_compute_schedule(n, schedule("{enabled: true}"), at("2025-03-10T14:02:00"), base::real_seams());
    ASSERT_TRUE(times);
    EXPECT_EQ(minutes(*times), std::vector<std::string>{"2025-03-10T14:05"}) << n;
  }
}

// Times the account planned before push the new ones forward to at least the low end of the
// interval away from each, and the times after a moved one follow it.
TEST(Schedule, NewTimesKeepTheLowIntervalFromTimesPlannedBefore) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;
    std::vector<std::string> times;
    std::vector<std::pair<std::size_t, std::string>> moved;  // index, the taken time it kept from
  };
  // In "near the second only", 14:30 is 15 minutes from the planned 14:45, under the low end of
  // 25, so it moves to 14:45 + 25 = 15:10 and the third follows 30 minutes later at 15:40. In the
  // run, 14:05 is pushed to 14:35, 15:00 and then 15:25, yet one move is recorded, naming the
  // first planned time it met, 14:10. A distance of exactly 25 minutes is accepted.
  const Case cases[] = {
      {"nothing planned", {}, {"2025-03-10T14:05", "2025-03-10T14:30", "2025-03-10T15:00"}, {}},
      {"far from every new time", {"2025-03-10T12:00", "2025-03-10T17:00"},
       {"2025-03-10T14:05", "2025-03-10T14:30", "2025-03-10T15:00"}, {}},
      {"exactly the low interval away", {"2025-03-10T13:40"},
       {"2025-03-10T14:05", "2025-03-10T14:30", "2025-03-10T15:00"}, {}},
      {"on the first time", {"2025-03-10T14:05"},
       {"2025-03-10T14:30", "2025-03-10T14:55", "2025-03-10T15:25"}, {{0, "2025-03-10T14:05"}}},
      {"near the second only", {"2025-03-10T14:45"},
       {"2025-03-10T14:05", "2025-03-10T15:10", "2025-03-10T15:40"}, {{1, "2025-03-10T14:45"}}},
      {"a run of planned posts", {"2025-03-10T14:10", "2025-03-10T14:35", "2025-03-10T15:00"},
       {"2025-03-10T15:25", "2025-03-10T15:50", "2025-03-10T16:20"}, {{0, "2025-03-10T14:10"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeTime fake;
    for (int64_t v : {25, 26}) fake.random.push(v);  // steps of 25 and 30 minutes
    std::vector<base::LocalTime> taken;
    for (const auto& t : c.taken) taken.push_back(at(t));
    std::vector<ScheduleMove> moves;
    auto times = detail::_compute_schedule(3, schedule("{enabled: true}"), at("2025-03-10T14:02:00"), fake.seams(),
                                           taken, &moves);
    ASSERT_TRUE(times);
    EXPECT_EQ(minutes(*times), c.times);
    std::vector<std::pair<std::size_t, std::string>> moved;
    for (const auto& m : moves) moved.emplace_back(m.index, base::format_iso_minutes(m.near));
    EXPECT_EQ(moved, c.moved);
    // A recorded move carries the final time, after all pushes, so it has to match the returned
    // list at its index.
    for (const auto& m : moves) EXPECT_EQ(m.moved_to, (*times)[m.index]);
  }
}

}  // namespace
}  // namespace zentrel::batch_store
