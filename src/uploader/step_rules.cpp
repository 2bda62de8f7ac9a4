/*
 * Pure decisions for the page steps: text, numbers and times go in and a value comes out, with no
 * page access or shared state. Lookups that can fail return an empty optional, so the caller
 * decides what a miss means. The schedule helpers complement each other: one finds the date and
 * time inputs by the form of their values, others read the month header, pick a time entry and
 * move a past time forward.
 */
#include "uploader/step_rules.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"

namespace zentrel::uploader {

std::string quoted_literal(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char q = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, q);
  // Unsigned, so UTF-8 bytes from 0x80 up don't turn negative and pass for control characters;
  // they are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == static_cast<unsigned char>(q)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += q;
  return out;
}

std::optional<int> calendar_month(std::string_view header_text) {
  static const std::array<const char*, 12> es = {"enero", "febrero", "marzo", "abril", "mayo", "junio",
                                                 "julio", "agosto", "septiembre", "octubre", "noviembre",
                                                 "diciembre"};
  static const std::array<const char*, 12> en = {"january", "february", "march", "april", "may", "june",
                                                 "july", "august", "september", "october", "november",
                                                 "december"};
  // ASCII lowering is enough because no month name here has an accent. The whole text must match:
  // "April 2025" gives none.
  const std::string name = base::lower_ascii(header_text);
  for (int i = 0; i < 12; ++i)
    if (name == es[i] || name == en[i]) return i + 1;
  return std::nullopt;
}

// Does no bounds check: callers test the size first, and && stops before this runs on a short
// text.
static bool digits(std::string_view s, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Checks form, not the calendar: "2025-99-99" passes.
bool is_date_text(std::string_view s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && digits(s, 0, 4) && digits(s, 5, 2) && digits(s, 8, 2);
}

bool is_time_text(std::string_view s) {
  return s.size() == 5 && s[2] == ':' && digits(s, 0, 2) && digits(s, 3, 2);
}

ScheduleInputs identify_schedule_inputs(const std::vector<std::pair<int, std::string>>& inputs) {
  ScheduleInputs found;
  for (const auto& [index, value] : inputs) {
    const std::string v = base::trim(value);
    if (is_time_text(v)) found.time_index = index;
    else if (is_date_text(v)) found.date_index = index;
  }
  return found;
}

std::optional<std::size_t> choose_timepicker_option(const std::vector<NumberedOption>& options, int wanted) {
  if (options.empty()) return std::nullopt;
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i].number == wanted) return i;
  // With 0, 5, 10, 15 and 12 wanted, this picks 15, not the closer 10, so the time never moves
  // earlier while a later entry exists.
  std::optional<std::size_t> above;
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i].number > wanted && (!above || options[i].number < options[*above].number)) above = i;
  if (above) return above;
  // Reached when every entry is below the wanted number: 58 against 0 to 55 gives 55.
  std::size_t best = 0;
  for (std::size_t i = 1; i < options.size(); ++i)
    if (std::abs(options[i].number - wanted) < std::abs(options[best].number - wanted)) best = i;
  return best;
}

base::LocalTime adjust_past_schedule(base::LocalTime wanted, base::LocalTime now, bool& adjusted) {
  adjusted = wanted < now;
  if (!adjusted) return wanted;
  auto t = date::floor<std::chrono::minutes>(now + std::chrono::minutes(20));
  const auto into_hour = (t - date::floor<std::chrono::hours>(t)).count();
  // The second test catches seconds lost by the floor. From 10:03:30, 10:23 moves to 10:25; from
  // 10:05:00, 10:25 stays; from 10:05:10 it moves to 10:30, as 10:25 would fall short of 20
  // minutes.
  if (into_hour % 5 != 0 || (now + std::chrono::minutes(20)) > base::LocalTime(t))
    t += std::chrono::minutes(5 - into_hour % 5);
  return base::LocalTime(t);
}

std::string format_minutes(base::LocalTime t) { return date::format("%Y-%m-%d %H:%M", date::floor<std::chrono::minutes>(t)); }

}  // namespace zentrel::uploader
