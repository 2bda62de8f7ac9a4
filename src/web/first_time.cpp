/*
 * Turns the operator's typed time into wall-clock time or a named fault, and words the refusal of
 * one that lies too close to now. The text is parsed as it stands first; only when that fails is a
 * trailing offset cut off and the rest tried again, which tells a good time with an offset from
 * malformed text.
 */
#include "web/first_time.h"

#include <date/date.h>

namespace zentrel::web {
namespace {

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// The length of a trailing zone designator: "Z", "+HH", "+HHMM" or "+HH:MM" (either sign), when
// it follows a time part; 0 when there is none.
size_t offset_length(std::string_view text) {
  if (text.size() <= 10) return 0;  // a date alone carries no offset
  if (text.back() == 'Z' || text.back() == 'z') return 1;
  for (size_t len : {6u, 5u, 3u}) {
    // More than a bare date must remain before the designator. "2024-05-15T10:00-06:00" has 22
    // characters, passes the 17 needed for a six-character tail and yields 6; in "2024-05-15T10"
    // the three-character tail is not looked at, as 13 is below 14.
    if (text.size() < 10 + len + 1) continue;
    std::string_view tail = text.substr(text.size() - len);
    if (tail[0] != '+' && tail[0] != '-') continue;
    std::string_view rest = tail.substr(1);
    bool ok = len == 6 ? (digits(rest.substr(0, 2)) && rest[2] == ':' && digits(rest.substr(3)))
                       : digits(rest);
    if (ok) return len;
  }
  return 0;
}

std::optional<base::LocalTime> parse_naive(std::string_view text) {
  if (text.size() == 10) {
    std::string with_midnight = std::string(text) + "T00:00";
    return base::parse_local_datetime(with_midnight);
  }
  return base::parse_local_datetime(text);
}

}  // namespace

FirstTime parse_first_time(std::string_view text) {
  FirstTime out;
  if (auto t = parse_naive(text)) {
    out.time = t;
    return out;
  }
  if (size_t len = offset_length(text); len > 0 && parse_naive(text.substr(0, text.size() - len))) {
    out.fault = FirstTime::Fault::has_offset;
    return out;
  }
  out.fault = FirstTime::Fault::malformed;
  out.description = "Invalid isoformat string: '" + std::string(text) + "'";
  return out;
}

std::optional<std::string> too_soon_message(base::LocalTime first, base::LocalTime now) {
  base::LocalTime earliest = now + base::SCHEDULE_MIN_LEAD;
  if (first >= earliest) return std::nullopt;
  return "排程时间太近：" + date::format("%Y-%m-%d %H:%M", first) +
         "（墨西哥城时间），请选择至少1小时后的时间（最早 " + date::format("%H:%M", earliest) + "）";
}

}  // namespace zentrel::web
