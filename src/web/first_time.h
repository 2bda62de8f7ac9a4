#pragma once
// The operator's first publication time: an ISO 8601 date and time without offset, read as
// wall-clock time of the schedule zone, and the minimum lead it must keep.
#include <optional>
#include <string>
#include <string_view>

#include "base/schedule_zone.h"

namespace zentrel::web {

struct FirstTime {
  enum class Fault { none, malformed, has_offset };
  std::optional<base::LocalTime> time;  // set when fault is none
  Fault fault = Fault::none;
  std::string description;  // what is wrong with malformed text
};

// "YYYY-MM-DD" (00:00 of that day), "YYYY-MM-DDTHH:MM[:SS[.fff]]" (a blank may stand for the
// "T"). A trailing "Z" or "+HH:MM"/"-HH:MM" offset on an otherwise valid time is has_offset.
FirstTime parse_first_time(std::string_view text);

// The refusal text when `first` lies before `now` plus the minimum lead (equal passes).
std::optional<std::string> too_soon_message(base::LocalTime first, base::LocalTime now);

}  // namespace zentrel::web
