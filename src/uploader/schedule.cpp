// Setting a scheduled post: the schedule option, the month calendar and the two-column time
// picker, then a check that both inputs show what was wanted.
#include <limits>

#include <fmt/format.h>

#include "base/json_read.h"
#include "base/log.h"
#include "base/schedule_zone.h"
#include "base/sleeper.h"
#include "base/text.h"
#include "cdp/errors.h"
#include "uploader/failures.h"
#include "uploader/step_rules.h"
#include "uploader/studio_uploader.h"
#include "uploader/tiktok_selectors.h"

namespace zentrel::uploader {

namespace asio = boost::asio;
namespace selectors = tiktok_selectors;

namespace {

const log::UnitLogger logger{"uploader"};

// Each pair carries the element's position among all matches of the selector, the number that
// nth() and INPUT_VALUE_AT_JS later use to reach the same input.
const char* READ_INPUTS_JS =
    R"JS((sel) => Array.from(document.querySelectorAll(sel)).map((e, i) => [i, e.value || '']))JS";

// No calendar gives null, while a calendar without a title gives an empty string;
// _pick_calendar_date tells the two apart in its warnings.
const char* CALENDAR_HEADER_JS = R"JS(() => {
  const cal = document.querySelector('.calendar-wrapper');
  if (!cal) return null;
  const m = cal.querySelector('.month-title');
  const y = cal.querySelector('.year-title');
  return {month: m ? (m.textContent || '').trim() : '', year: y ? (y.textContent || '').trim() : ''};
})JS";

// An input that is gone reads as an empty string, so the polling caller sees a mismatch and not a
// script error.
const char* INPUT_VALUE_AT_JS = R"JS((a) => {
  const e = document.querySelectorAll(a.sel)[a.index];
  return e ? (e.value || '') : '';
})JS";

// Malformed entries are dropped instead of failing the run, and a non-array gives an empty list.
// The index is taken from the pair itself, so a dropped entry does not shift the ones after it.
std::vector<std::pair<int, std::string>> to_inputs(const cdp::Json& j) {
  std::vector<std::pair<int, std::string>> out;
  if (!j.is_array()) return out;
  for (const auto& e : j) {
    if (!e.is_array() || e.size() < 2 || !e[1].is_string()) continue;
    const auto index = base::whole_number(e[0]);
    if (!index || *index < 0 || *index > std::numeric_limits<int>::max()) continue;
    out.emplace_back(static_cast<int>(*index), e[1].get<std::string>());
  }
  return out;
}

std::string inputs_text(const std::vector<std::pair<int, std::string>>& inputs) {
  std::string out = "[";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i) out += ", ";
    out += "(" + std::to_string(inputs[i].first) + ", " + quoted_literal(inputs[i].second) + ")";
  }
  return out + "]";
}

// Accepts plain digits, so a sign, a space or an empty text gives nullopt. The limit of nine
// digits keeps the largest value, 999999999, within a 32-bit int, so stoi cannot overflow. A
// leading zero is fine: "08" gives 8.
std::optional<int> parse_int(const std::string& s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoi(s);
}

// Used for the schedule option and the two read-only inputs; the arrows, day cells and time
// entries are clicked without force.
cdp::ClickOptions forced() {
  cdp::ClickOptions o;
  o.force = true;
  return o;
}

}  // namespace

// Returns only once both inputs show the wanted values. The two indexes found in the first read
// are reused for every later click and check, so the page must keep the order of its matching
// inputs throughout.
asio::awaitable<void> StudioUploader::_set_schedule(cdp::Page page, base::LocalTime schedule_at) {
  const base::LocalTime now = seams.schedule_now();
  bool adjusted = false;
  // From here on everything uses the adjusted time, so the checks at the end compare with it and
  // not with the caller's schedule_at.
  const base::LocalTime wanted = adjust_past_schedule(schedule_at, now, adjusted);
  if (adjusted)
    logger()->warn("schedule date {} is in the past (Mexico City now={}), adjusted to {}", format_minutes(schedule_at),
               format_minutes(now), format_minutes(wanted));

  std::string failure;
  try {
    cdp::ClickOptions o = forced();
    o.timeout_ms = 5000;
    co_await page.locator(selectors::SCHEDULE_RADIO_SCHEDULE).first().click(o);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw PublishError("schedule: Programación radio click failed: " + failure);
  // The inputs are read once right after this, with no retry, so the page needs time to show them.
  co_await sleep_for(1.2);
  co_await _shot(page, "sched_01_programacion");

  auto inputs = to_inputs(co_await page.evaluate(READ_INPUTS_JS, selectors::SCHEDULE_READONLY_INPUTS, "READ_INPUTS_JS"));
  auto found = identify_schedule_inputs(inputs);
  if (!found.date_index || !found.time_index)
    throw PublishError("schedule: could not identify date/time inputs: " + inputs_text(inputs));

  // Splits the time into the texts the inputs are compared with: 2031-03-09 14:05 gives
  // "2031-03-09", "14" and "05". The comparisons are on strings, so the zero padding matters.
  const auto day = date::floor<date::days>(wanted);
  const std::string want_date = date::format("%Y-%m-%d", day);
  const auto tod = date::make_time(wanted - day);
  const std::string hh = fmt::format("{:02d}", tod.hours().count());
  const std::string mm = fmt::format("{:02d}", tod.minutes().count());

  std::string date_value;
  for (auto& [i, v] : inputs)
    if (i == *found.date_index) date_value = base::trim(v);
  // The calendar is left closed when the day already matches. The time has no such shortcut and is
  // picked on every run.
  if (date_value != want_date)
    co_await _pick_calendar_date(page, *found.date_index, wanted);
  else
    logger()->info("schedule: date already {}", want_date);
  co_await _pick_time(page, *found.time_index, hh, mm);

  // _pick_time does not look at the input, so this read is what catches a wrong time. The date is
  // compared again too, which covers a change made while the time was being picked.
  auto after = to_inputs(co_await page.evaluate(READ_INPUTS_JS, selectors::SCHEDULE_READONLY_INPUTS, "READ_INPUTS_JS"));
  std::string got_date, got_time;
  for (auto& [i, v] : after) {
    if (i == *found.date_index) got_date = base::trim(v);
    if (i == *found.time_index) got_time = base::trim(v);
  }
  if (got_date != want_date)
    throw PublishError("schedule date verify failed: TikTok input shows " + quoted_literal(got_date) + ", wanted " +
                       quoted_literal(want_date) +
                       ". The day cell click did not register — see sched_01a_date_picker DOM dump.");
  const std::string want_time = hh + ":" + mm;
  if (got_time != want_time)
    throw PublishError("schedule time verify failed: TikTok input shows " + quoted_literal(got_time) + ", wanted " +
                       quoted_literal(want_time) + ".");
  co_await _shot(page, "sched_02_set");
  logger()->info("schedule set to {} {}:{} (verified)", want_date, hh, mm);
}

// Opens the calendar, steps to the month, clicks the day and waits for the input to follow.
// Trouble while stepping is merely logged: the day search and the final look at the input decide
// whether the date was set.
asio::awaitable<void> StudioUploader::_pick_calendar_date(cdp::Page page, int date_index, base::LocalTime wanted) {
  auto input = page.locator(selectors::SCHEDULE_READONLY_INPUTS).nth(date_index);
  co_await input.click(forced());
  co_await sleep_for(1.2);
  co_await _shot(page, "sched_01a_date_picker");
  {
    const std::vector<std::string> focus = {"[data-e2e=\"schedule_container\"]", ".calendar-wrapper"};
    co_await _dom_snapshot(page, "sched_01a_date_picker", focus);
  }

  // The flag carries the timeout out of the handler because co_await is not allowed inside a catch
  // block. Errors other than a timeout leave the method.
  bool shown = true;
  try {
    co_await page.locator(".calendar-wrapper").first().wait_for(cdp::ElementState::visible, 4000);
  } catch (const cdp::TimeoutError&) {
    shown = false;
  }
  // Visibility is not awaited again after the second click; a calendar that is still absent shows
  // up below as a null header.
  if (!shown) {
    logger()->info("calendar-wrapper not visible after first click; clicking again");
    co_await input.click(forced());
    co_await sleep_for(1.0);
  }

  const auto ymd = date::year_month_day(date::floor<date::days>(wanted));
  const int want_year = static_cast<int>(ymd.year());
  const int want_month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  const int want_day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  const std::string want_date = date::format("%Y-%m-%d", date::floor<date::days>(wanted));

  // Also set when the loop gives up for a reason it has already logged, so it means that no
  // warning about exhausted attempts is due, not that the month was found.
  bool reached = false;
  for (int pass = 0; pass < 18; ++pass) {
    auto header = co_await page.evaluate(CALENDAR_HEADER_JS, nullptr, "CALENDAR_HEADER_JS");
    if (!header.is_object()) {
      logger()->warn("calendar header not found — see sched_01a_date_picker dump");
      reached = true;
      break;
    }
    const std::string month_text = header.value("month", "");
    const std::string year_text = header.value("year", "");
    auto month = calendar_month(month_text);
    auto year = parse_int(year_text);
    if (!month || !year) {
      logger()->warn("calendar header unparsed: month={} year={}", quoted_literal(month_text), quoted_literal(year_text));
      reached = true;
      break;
    }
    logger()->info("calendar header: {}-{:02d} (target {}-{:02d})", *year, *month, want_year, want_month);
    if (*year == want_year && *month == want_month) {
      reached = true;
      break;
    }
    // Pairs compare the year first, so going from 2030-12 to 2031-01 counts as forward although 1
    // is less than 12. The second arrow goes forward, the first back.
    const bool forward = std::make_pair(want_year, want_month) > std::make_pair(*year, *month);
    std::string nav_failure;
    try {
      cdp::ClickOptions o;
      o.timeout_ms = 2000;
      co_await page.locator(".calendar-wrapper .month-header-wrapper .arrow").nth(forward ? 1 : 0).click(o);
    } catch (const std::exception& e) {
      nav_failure = e.what();
    }
    if (!nav_failure.empty()) {
      logger()->warn("calendar nav arrow click failed: {}", nav_failure);
      reached = true;
      break;
    }
    // Without the pause the next pass could read the old header and click once too often.
    co_await sleep_for(0.45);
  }
  if (!reached) logger()->warn("calendar nav exhausted 18 attempts without reaching {}-{:02d}", want_year, want_month);

  // The match is on the whole trimmed text without padding: day 5 looks for "5", which neither
  // "15" nor "05" satisfies. The first match wins.
  auto days = page.locator(".calendar-wrapper .day.valid");
  const int n = co_await days.count();
  std::optional<cdp::Locator> cell;
  const std::string day_text = std::to_string(want_day);
  for (int i = 0; i < n && !cell; ++i) {
    try {
      auto t = co_await days.nth(i).text_content(2000);
      if (t && base::trim(*t) == day_text) cell = days.nth(i);
    } catch (const std::exception&) {
      // a cell that cannot be read is passed over
    }
  }
  if (!cell) {
    // This list serves the error text alone; if reading it fails, the error is still thrown with
    // an empty list.
    std::vector<std::string> visible;
    try {
      auto all = co_await page.evaluate(
          "(sel) => Array.from(document.querySelectorAll(sel)).map((e) => (e.textContent || '').trim())",
          ".calendar-wrapper .day.valid");
      for (const auto& v : all) visible.push_back(quoted_literal(v.get<std::string>()));
    } catch (const std::exception&) {
      visible.clear();
    }
    throw PublishError("schedule date " + want_date + ": day " + day_text +
                       " not found among .calendar-wrapper .day.valid cells (visible: " + log::bracketed(visible) +
                       "). See sched_01a_date_picker DOM dump.");
  }
  std::string failure;
  try {
    cdp::ClickOptions o;
    o.timeout_ms = 3000;
    co_await cell->click(o);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    throw PublishError("schedule date " + want_date + ": click on day " + day_text + " failed: " + failure);

  // Five looks, each after half a second, make up the 2.5s of the message. The full date is
  // compared, so a day clicked in the wrong month fails here: 2031-07-05 is not 2031-08-05.
  std::string last;
  for (int i = 0; i < 5; ++i) {
    co_await sleep_for(0.5);
    cdp::Json a = {{"sel", selectors::SCHEDULE_READONLY_INPUTS}, {"index", date_index}};
    auto v = co_await page.evaluate(INPUT_VALUE_AT_JS, a, "INPUT_VALUE_AT_JS");
    last = v.is_string() ? base::trim(v.get<std::string>()) : "";
    if (last == want_date) {
      logger()->info("calendar date set to {} (verified)", want_date);
      co_return;
    }
  }
  throw PublishError("schedule date " + want_date + ": clicked day " + day_text + " but input still shows " +
                     quoted_literal(last) + " after 2.5s. See sched_01a_date_picker DOM dump.");
}

// Picks the hour in the first column, then the minute in the second. It logs what was clicked
// beside what was wanted and leaves the comparison to _set_schedule.
asio::awaitable<void> StudioUploader::_pick_time(cdp::Page page, int time_index, std::string hour, std::string minute) {
  co_await page.locator(selectors::SCHEDULE_READONLY_INPUTS).nth(time_index).click(forced());
  co_await sleep_for(1.0);
  co_await _shot(page, "sched_01b_time_picker");
  auto lists =
      page.locator(".tiktok-timepicker-time-picker-container").first().locator(".tiktok-timepicker-option-list");
  const int count = co_await lists.count();
  if (count < 2) throw PublishError("schedule: expected 2 option lists, got " + std::to_string(count));
  const int h = co_await _pick_timepicker_option(lists.nth(0), hour, "hour");
  co_await sleep_for(0.4);
  const int m = co_await _pick_timepicker_option(lists.nth(1), minute, "minute");
  co_await sleep_for(0.4);
  logger()->info("time picked: {:02d}:{:02d} (wanted {}:{})", h, m, hour, minute);
  // Both values are chosen by now, so a failed click is ignored; _set_schedule still reads the
  // inputs afterwards.
  try {
    cdp::ClickOptions at;
    at.timeout_ms = 1500;
    at.position = cdp::Position{10, 10};
    co_await page.locator("body").click(at);
  } catch (const std::exception&) {
    // the click only closes the picker
  }
}

// Returns the number of the entry it clicked, which the caller logs next to the wanted one.
asio::awaitable<int> StudioUploader::_pick_timepicker_option(cdp::Locator option_list, std::string wanted,
                                                             std::string kind) {
  auto items = option_list.locator(selectors::TIME_PICKER_OPTION_ITEM);
  const int n = co_await items.count();
  // Holds the readable entries with their place in the page's list. The two orders differ once an
  // entry is skipped: if entry 0 has no number, numbered[0] has position 1.
  std::vector<NumberedOption> numbered;
  for (int i = 0; i < n; ++i) {
    try {
      auto t = co_await items.nth(i).text_content(2000);
      if (auto v = parse_int(base::trim(t.value_or("")))) numbered.push_back({i, *v});
    } catch (const std::exception&) {
      // an entry that cannot be read is passed over
    }
  }
  auto want = parse_int(wanted).value_or(0);
  auto chosen = choose_timepicker_option(numbered, want);
  if (!chosen) throw PublishError("schedule: no numeric options in " + kind + " column");
  // The choice is an index into numbered, so the click has to go through position to hit the right
  // entry.
  auto entry = items.nth(numbered[*chosen].position);
  co_await entry.scroll_into_view_if_needed(3000);
  co_await sleep_for(0.2);
  cdp::ClickOptions o;
  o.timeout_ms = 3000;
  co_await entry.click(o);
  co_return numbered[*chosen].number;
}

}  // namespace zentrel::uploader
