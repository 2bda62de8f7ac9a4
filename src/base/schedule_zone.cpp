/*
 * Turns system times into wall-clock seconds of the schedule zone, prints such times in fixed
 * layouts and reads them back strictly. The parser eats a text view from the front: its two
 * helpers either remove what they matched or leave the view as it was and return false. The two
 * machine_local functions stand apart, since they use the machine's own zone through the C
 * library.
 */
#include "base/schedule_zone.h"

#include <ctime>

#include <date/tz.h>


namespace zentrel::base {

const date::time_zone* schedule_zone() {
  // Looked up on the first call and then kept; a lookup that throws leaves the static unset, so
  // the next call tries again.
  static const date::time_zone* zone = date::locate_zone(SCHEDULE_TZ);
  return zone;
}

LocalTime to_schedule_local(std::chrono::system_clock::time_point t) {
  auto secs = date::floor<std::chrono::seconds>(t);
  return date::floor<std::chrono::seconds>(schedule_zone()->to_local(secs));
}

std::string format_iso_seconds(LocalTime t) { return date::format("%Y-%m-%dT%H:%M:%S", t); }

std::string format_iso_minutes(LocalTime t) {
  return date::format("%Y-%m-%dT%H:%M", date::floor<std::chrono::minutes>(t));
}

std::string format_stamp(LocalTime t) { return date::format("%Y%m%d_%H%M%S", t); }

std::string format_iso_date(LocalTime t) { return date::format("%Y-%m-%d", date::floor<date::days>(t)); }

namespace {

bool take_digits(std::string_view& s, size_t n, int& out) {
  if (s.size() < n) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  s.remove_prefix(n);
  return true;
}

bool take_char(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<LocalTime> parse_local_datetime(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!take_digits(s, 4, y) || !take_char(s, '-') || !take_digits(s, 2, mo) || !take_char(s, '-') ||
      !take_digits(s, 2, d))
    return std::nullopt;
  if (!take_char(s, 'T') && !take_char(s, ' ')) return std::nullopt;
  if (!take_digits(s, 2, h) || !take_char(s, ':') || !take_digits(s, 2, mi)) return std::nullopt;
  if (take_char(s, ':')) {
    if (!take_digits(s, 2, sec)) return std::nullopt;
    if (take_char(s, '.')) {
      size_t n = 0;
      while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
      // The fraction is checked but not added: "12:30:05.250" gives 12:30:05, while a bare dot or
      // a seventh digit is refused.
      if (n == 0 || n > 6) return std::nullopt;
      s.remove_prefix(n);
    }
  }
  // Whatever is left over, such as "Z" or "+02:00", makes the whole text invalid.
  if (!s.empty()) return std::nullopt;
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                           date::day{static_cast<unsigned>(d)}};
  // The calendar check comes before the conversion to days: 2024-02-29 passes, 2023-02-29 does
  // not.
  if (!ymd.ok()) return std::nullopt;
  return date::local_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{sec};
}

std::string machine_local_format(std::chrono::system_clock::time_point at, const char* strftime_format) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  // strftime returns 0 when the result does not fit the buffer, which gives an empty string here.
  size_t n = std::strftime(buf, sizeof buf, strftime_format, &tm);
  return std::string(buf, n);
}

std::string machine_local_hhmmss(std::chrono::system_clock::time_point t) { return machine_local_format(t, "%H%M%S"); }

}  // namespace zentrel::base
