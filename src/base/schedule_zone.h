#pragma once
// The schedule zone and the local date-times of this program. Schedule times, batch creation times
// and the time stamps in batch names are wall-clock times of America/Mexico_City held without an
// offset (date::local_seconds). "Now" always comes from a clock seam (base/seams.h).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

namespace date {
class time_zone;
}

namespace zentrel::base {

inline constexpr const char* SCHEDULE_TZ = "America/Mexico_City";
inline constexpr std::chrono::hours SCHEDULE_MIN_LEAD{1};

using LocalTime = date::local_seconds;

// The schedule zone from the system's time-zone database.
const date::time_zone* schedule_zone();

// A system time as wall-clock time of the schedule zone, to the second (fractions dropped).
LocalTime to_schedule_local(std::chrono::system_clock::time_point t);

// "YYYY-MM-DDTHH:MM:SS", "YYYY-MM-DDTHH:MM" and "YYYYMMDD_HHMMSS".
std::string format_iso_seconds(LocalTime t);
std::string format_iso_minutes(LocalTime t);
std::string format_stamp(LocalTime t);

// "YYYY-MM-DD": the day the local time falls on.
std::string format_iso_date(LocalTime t);

// Reads an ISO 8601 local date-time: "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS", optionally with a
// fraction of a second (dropped); a blank instead of the "T" is accepted. Anything else, including a
// zone offset or an impossible date, gives nothing.
std::optional<LocalTime> parse_local_datetime(std::string_view text);

// A time on the machine's local clock (not the schedule zone): "HHMMSS" for the suffixes added on
// name collisions, or any strftime format.
std::string machine_local_hhmmss(std::chrono::system_clock::time_point t);
std::string machine_local_format(std::chrono::system_clock::time_point t, const char* strftime_format);

}  // namespace zentrel::base
