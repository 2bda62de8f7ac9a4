/*
 * Tests the upload steps' decisions that need no browser: quoting text, reading month names,
 * telling date fields from time fields, choosing a time option and moving a past schedule forward.
 * Each rule takes plain values and returns its answer, so the tests need no page or fake clock.
 * The current time is passed in as an argument.
 */
#include "uploader/step_rules.h"

#include <gtest/gtest.h>

namespace zentrel::uploader {
namespace {

base::LocalTime at(const char* iso) { return *base::parse_local_datetime(iso); }

TEST(QuotedLiteral, ChoosesQuotesAndEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"(no heading)", "'(no heading)'"},
      {"Something's off", "\"Something's off\""},
      {"it's \"both\"", "'it\\'s \"both\"'"},
      {"a\\b\nc\td\x01", "'a\\\\b\\nc\\td\\x01'"},
      {"¿Publicar ahora?", "'¿Publicar ahora?'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.in), c.out) << c.in;
}

TEST(CalendarMonth, ReadsSpanishAndEnglishInAnyCase) {
  EXPECT_EQ(calendar_month("abril"), 4);
  EXPECT_EQ(calendar_month("April"), 4);
  EXPECT_EQ(calendar_month("SEPTIEMBRE"), 9);
  EXPECT_EQ(calendar_month("december"), 12);
  EXPECT_EQ(calendar_month("avril"), std::nullopt);
  EXPECT_EQ(calendar_month(""), std::nullopt);
}

TEST(ScheduleInputs, RecognisesDateAndTimeAndTakesTheLastOfEach) {
  // Surrounding spaces are ignored, as " 10:35 " shows, but the shape has to match: 5/4/2026 and
  // "10:35 am" are recognised as neither.
  auto two = identify_schedule_inputs({{0, "2026-04-05"}, {1, " 10:35 "}});
  EXPECT_EQ(two.date_index, 0);
  EXPECT_EQ(two.time_index, 1);
  auto three = identify_schedule_inputs({{0, "2026-04-05"}, {1, "10:35"}, {2, "2026-04-06"}, {3, "11:00"}});
  EXPECT_EQ(three.date_index, 2);
  EXPECT_EQ(three.time_index, 3);
  auto none = identify_schedule_inputs({{0, "5/4/2026"}, {1, "10:35 am"}, {2, ""}});
  EXPECT_FALSE(none.date_index);
  EXPECT_FALSE(none.time_index);
}

TEST(TimepickerChoice, ExactThenNextHigherThenClosest) {
  std::vector<NumberedOption> fives;
  for (int m = 0; m < 60; m += 5) fives.push_back({m / 5, m});
  // The result is a position in the list, not the number itself. 32 goes up to 35, while 58 has
  // nothing above it and falls back to 55.
  EXPECT_EQ(fives[*choose_timepicker_option(fives, 35)].number, 35);
  EXPECT_EQ(fives[*choose_timepicker_option(fives, 32)].number, 35);
  EXPECT_EQ(fives[*choose_timepicker_option(fives, 58)].number, 55);
  // closest on a tie takes the first
  std::vector<NumberedOption> odd = {{0, 10}, {1, 20}};
  EXPECT_EQ(*choose_timepicker_option(odd, 30), 1u);
  std::vector<NumberedOption> tie = {{0, 4}, {1, 8}};
  EXPECT_EQ(*choose_timepicker_option(tie, 12), 1u);
  EXPECT_FALSE(choose_timepicker_option({}, 3));
}

TEST(PastSchedule, MovesToTwentyMinutesAheadOnTheNextFiveMinuteMark) {
  // Each call sets the flag afresh, so the future time at the end turns it back to false after the
  // earlier moves.
  bool adjusted = false;
  // 10 minutes in the past at 12:03:00 -> 12:23 -> 12:25
  EXPECT_EQ(adjust_past_schedule(at("2026-04-05T11:53"), at("2026-04-05T12:03:00"), adjusted), at("2026-04-05T12:25"));
  EXPECT_TRUE(adjusted);
  // already on a mark to the second stays on it; seconds past a mark move to the next one
  EXPECT_EQ(adjust_past_schedule(at("2026-04-05T11:00"), at("2026-04-05T12:10:00"), adjusted), at("2026-04-05T12:30"));
  // One second past the mark gives 12:30:01, which goes on to 12:35; seconds count here and are
  // not dropped.
  EXPECT_EQ(adjust_past_schedule(at("2026-04-05T11:00"), at("2026-04-05T12:10:01"), adjusted), at("2026-04-05T12:35"));
  // across midnight
  EXPECT_EQ(adjust_past_schedule(at("2026-04-05T23:00"), at("2026-04-05T23:44:00"), adjusted), at("2026-04-06T00:05"));
  // a future time stays
  EXPECT_EQ(adjust_past_schedule(at("2026-04-05T13:32"), at("2026-04-05T12:00:00"), adjusted), at("2026-04-05T13:32"));
  EXPECT_FALSE(adjusted);
  EXPECT_EQ(format_minutes(at("2026-04-06T00:05")), "2026-04-06 00:05");
}

}  // namespace
}  // namespace zentrel::uploader
