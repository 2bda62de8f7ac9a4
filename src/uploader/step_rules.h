#pragma once
// Small decisions of the page steps that need no page: reading the calendar's month names,
// choosing an entry of the time picker, recognising the schedule inputs, moving a schedule time
// that lies in the past, and quoting page texts in log lines and failure messages.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/schedule_zone.h"

namespace zentrel::uploader {

// A text written as a quoted literal: single quotes, or double quotes when the text holds a
// single quote and no double quote; backslashes, the enclosing quote and control characters are
// escaped with a backslash. Other characters stay as they are.
std::string quoted_literal(std::string_view text);

// 1 to 12 for a month name of the calendar header ("abril", "April", any letter case), else none.
std::optional<int> calendar_month(std::string_view header_text);

// "YYYY-MM-DD" and "HH:MM" as the schedule inputs show them.
bool is_date_text(std::string_view s);
bool is_time_text(std::string_view s);

// The positions of the date and the time input among the schedule section's read-only inputs
// (position, trimmed value): the last input in each form wins.
struct ScheduleInputs {
  std::optional<int> date_index;
  std::optional<int> time_index;
};
ScheduleInputs identify_schedule_inputs(const std::vector<std::pair<int, std::string>>& inputs);

// One numeric entry of a time picker column: its position in the list and the number it shows.
struct NumberedOption {
  int position = 0;
  int number = 0;
};
// The entry to click for the wanted number: an exact match; else the smallest number above it;
// else the closest one (the first on a tie). None when the list is empty.
std::optional<std::size_t> choose_timepicker_option(const std::vector<NumberedOption>& options, int wanted);

// A schedule time earlier than `now` becomes now plus 20 minutes, rounded up to the next
// 5-minute mark (the page's minute list steps by 5 for planned times, and the time check compares
// the exact minute). A time not in the past comes back unchanged, with `adjusted` false.
base::LocalTime adjust_past_schedule(base::LocalTime wanted, base::LocalTime now, bool& adjusted);

// "%Y-%m-%d %H:%M" of a local time.
std::string format_minutes(base::LocalTime t);

}  // namespace zentrel::uploader
