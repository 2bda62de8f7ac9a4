/*
 * Checks how start-time text is parsed into a zone-less local time or a fault, and how a time is
 * held to a minimum lead over now. A table drives the parser, while the lead test passes in its
 * own now, so neither depends on the machine's clock.
 */
#include "web/first_time.h"

#include <gtest/gtest.h>

#include <date/date.h>

namespace zentrel::web {
namespace {

using Fault = FirstTime::Fault;

// Adds the clock parts to midnight as durations without a range check: hour 25 would give 01:00
// the next day.
base::LocalTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
  return date::local_days{date::year{y} / m / d} + std::chrono::hours{hh} + std::chrono::minutes{mm} +
         std::chrono::seconds{ss};
}

TEST(FirstTime, ParsesNaiveFormsAndRecognisesOffsets) {
  struct Case {
    const char* text;
    Fault fault;
    std::optional<base::LocalTime> time;
  };
  // A valid time with an offset is refused, not converted. A bad hour outranks the offset, so
  // 25:00+01:00 is malformed.
  const Case cases[] = {
      {"2026-03-01T14:02", Fault::none, at(2026, 3, 1, 14, 2)},
      {"2026-03-01T14:02:59", Fault::none, at(2026, 3, 1, 14, 2, 59)},
      {"2026-03-01 14:02", Fault::none, at(2026, 3, 1, 14, 2)},
      {"2026-03-01", Fault::none, at(2026, 3, 1, 0, 0)},
      {"2026-03-01T14:02Z", Fault::has_offset, std::nullopt},
      {"2026-03-01T14:02:00+05:00", Fault::has_offset, std::nullopt},
      {"2026-03-01T14:02-0600", Fault::has_offset, std::nullopt},
      {"tomorrow", Fault::malformed, std::nullopt},
      {"2026-13-01T10:00", Fault::malformed, std::nullopt},
      {"2026-03-01T25:00+01:00", Fault::malformed, std::nullopt},
      {"", Fault::malformed, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FirstTime got = parse_first_time(c.text);
    EXPECT_EQ(got.fault, c.fault);
    EXPECT_EQ(got.time, c.time);
    if (c.fault == Fault::malformed) EXPECT_EQ(got.description, std::string("Invalid isoformat string: '") + c.text + "'");
  }
}

TEST(FirstTime, MinimumLeadIsOneHourWithEqualPassing) {
  base::LocalTime now = at(2026, 3, 1, 10, 0, 30);
  EXPECT_FALSE(too_soon_message(now + std::chrono::hours{1}, now));
  EXPECT_FALSE(too_soon_message(now + std::chrono::minutes{61}, now));
  // 59 minutes after 10:00:30 is 10:59:30, which the message prints without seconds.
  auto msg = too_soon_message(now + std::chrono::minutes{59}, now);
  ASSERT_TRUE(msg);
  EXPECT_EQ(*msg, "排程时间太近：2026-03-01 10:59（墨西哥城时间），请选择至少1小时后的时间（最早 11:00）");
}

}  // namespace
}  // namespace zentrel::web
