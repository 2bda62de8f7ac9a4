// The rehearsal mode of the uploader: the flow up to a ready Post button, a report of the
// milestones it reached, and the refusal of every click that would publish.
#include "uploader/rehearsal.h"

#include <cmath>

#include <date/date.h>

#include "base/atomic_file.h"
#include "base/describe.h"
#include "base/log.h"
#include "base/schedule_zone.h"
#include "base/race.h"
#include "cdp/errors.h"
#include "uploader/diagnostics_names.h"
#include "uploader/failures.h"
#include "uploader/studio_uploader.h"
#include "uploader/tiktok_selectors.h"

namespace zentrel::uploader {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

namespace {

const log::UnitLogger logger{"uploader"};

std::string wall_clock(std::chrono::system_clock::time_point t) {
  return base::format_iso_seconds(base::to_schedule_local(t));
}

}  // namespace

bool RehearsalReport::ok() const {
  if (steps.empty()) return false;
  for (const auto& s : steps)
    if (!s.ok) return false;
  return steps.back().name == REHEARSAL_DISCARDED_STEP;
}

Json RehearsalReport::to_json() const {
  Json out;
  out["ok"] = ok();
  out["started_at"] = wall_clock(started_at);
  out["finished_at"] = wall_clock(finished_at);
  Json list = Json::array();
  for (const auto& s : steps) {
    Json j;
    j["name"] = s.name;
    j["status"] = s.ok ? "ok" : "failed";
    j["at"] = wall_clock(s.at);
    j["seconds"] = std::round(s.seconds * 10) / 10;
    j["screenshot"] = s.screenshot.empty() ? Json(nullptr) : Json(s.screenshot);
    if (!s.ok) j["error"] = s.error;
    list.push_back(std::move(j));
  }
  out["steps"] = std::move(list);
  return out;
}

asio::awaitable<RehearsalReport> StudioUploader::rehearse(std::filesystem::path sample_video, double deadline_seconds) {
  rehearsal_ = true;
  report_ = RehearsalReport{};
  report_.started_at = last_step_at_ = seams.now();
  // A schedule puts the date and time pickers through their paces too; tomorrow at the full hour
  // is always inside what the page accepts.
  const base::LocalTime tomorrow = date::floor<std::chrono::hours>(seams.schedule_now()) + date::days(1);
  std::exception_ptr failure;
  try {
    const auto limit = std::chrono::milliseconds(std::llround(deadline_seconds * 1000));
    const std::string text = "rehearsal exceeded its deadline of " + std::to_string(std::llround(deadline_seconds)) + "s";
    base::TimeoutFn on_timeout = [text] { return std::make_exception_ptr(cdp::TimeoutError(text)); };
    co_await base::with_timeout(publish(std::move(sample_video), REHEARSAL_CAPTION, std::nullopt, tomorrow), limit,
                                on_timeout);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    _note_step(REHEARSAL_DISCARDED_STEP, {});
  } else if (report_.steps.empty() || report_.steps.back().ok) {
    // Failed before any page was open (the browser could not be reached): nothing to show.
    _note_step(REHEARSAL_FAILED_SHOT, {}, failure_kind(failure) + ": " + base::describe(failure));
  } else {
    // The step was noted from inside the flow; when the deadline cut it off, what the flow saw was
    // the cancellation, and the cause the run ended with is the deadline.
    report_.steps.back().error = failure_kind(failure) + ": " + base::describe(failure);
  }
  report_.finished_at = seams.now();
  logger()->info("rehearsal finished: {} ({} steps)", report_.ok() ? "ok" : "failed", report_.steps.size());
  co_return report_;
}

asio::awaitable<PublishResult> StudioUploader::_stop_before_post(cdp::Page page) {
  co_await detail::_require_locator(page, tiktok_selectors::POST_BUTTON, "post button", 10000);
  co_await _shot(page, REHEARSAL_READY_STEP);
  logger()->info("rehearsal ready to post at {}; closing the tab without posting", page.url());
  PublishResult result{"rehearsal", page.url()};
  co_return result;
}

void StudioUploader::_note_step(std::string name, std::string screenshot, std::string error) {
  const auto now = seams.now();
  RehearsalStep step;
  step.name = std::move(name);
  step.ok = error.empty();
  step.at = now;
  step.seconds = std::chrono::duration<double>(now - last_step_at_).count();
  step.screenshot = std::move(screenshot);
  step.error = std::move(error);
  last_step_at_ = now;
  report_.steps.push_back(std::move(step));
}

asio::awaitable<void> StudioUploader::_note_failure(cdp::Page page, std::exception_ptr failure) {
  const std::string file = diagnostics::shot_file(REHEARSAL_FAILED_SHOT);
  std::string shot;
  try {
    std::string png = co_await page.screenshot();
    base::write_file_atomic(screenshot_dir / file, png);
    shot = file;
  } catch (const std::exception& e) {
    logger()->warn("screenshot {} failed: {}", REHEARSAL_FAILED_SHOT, e.what());
  }
  _note_step(REHEARSAL_FAILED_SHOT, shot, failure_kind(failure) + ": " + base::describe(failure));
}

void StudioUploader::_refuse_in_rehearsal(const char* click) const {
  if (rehearsal_) throw PublishError(std::string("rehearsal never publishes: the ") + click + " click is refused");
}

}  // namespace zentrel::uploader
