#pragma once
// StudioUploader publishes one video through the TikTok Studio upload page in the already running
// browser of one account. The worker makes a fresh one per attempt with its own copy of the
// settings (the batch's music choice applied), calls
// publish() once and drops it. publish() attaches, opens its own page, runs the upload flow on it,
// and closes the page and detaches whatever happens; the browser keeps running.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/platform/system.h"
#include "base/schedule_zone.h"
#include "base/seams.h"
#include "cdp/locator.h"
#include "cdp/page.h"
#include "shell/settings.h"
#include "uploader/failures.h"
#include "uploader/open_dialog.h"
#include "uploader/rehearsal.h"

namespace zentrel::testing {
class StudioUploaderTestPeer;
}

namespace zentrel::uploader {

using Json = nlohmann::ordered_json;

inline constexpr bool IS_MAC = base::platform::IS_MACOS;
// The select-all chord of this system.
inline constexpr const char* SELECT_ALL = IS_MAC ? "Meta+A" : "Control+A";

// {"status": "ok" | "draft", "url": the page's address when success was seen}.
struct PublishResult {
  std::string status;
  std::string url;
  Json to_json() const;
  bool operator==(const PublishResult&) const = default;
};

// Runs just before the first click on the Post button of an attempt; the click waits for it and is
// not made when it fails (its failure ends the attempt).
using BeforePostClick = std::function<boost::asio::awaitable<void>()>;

struct PublishArgs {
  std::filesystem::path video_path;
  std::string caption;
  std::optional<std::string> product_id;    // never empty: publish() turns "" into none
  std::optional<base::LocalTime> schedule_at;  // a wall-clock time of the schedule zone; none: post now
};

// Only publish() and what the worker needs around it are public; the page steps are reached by
// tests through testing::StudioUploaderTestPeer.
class StudioUploader {
 public:
  // Stores the five and creates the diagnostics folder (with parents). The seams pace the page
  // steps and tell the schedule step what time it is.
  StudioUploader(std::string cdp_url, std::filesystem::path screenshot_dir, shell::UploaderSettings settings,
                 base::Seams seams, bool draft = false);

  boost::asio::awaitable<PublishResult> publish(std::filesystem::path video_path, std::string caption,
                                                std::optional<std::string> product_id,
                                                std::optional<base::LocalTime> schedule_at);

  void set_before_post_click(BeforePostClick hook) { before_post_click_ = std::move(hook); }
  // Whether a click on Post was made (or started) in this attempt: from then on the video may be
  // published, whatever the attempt raises.
  bool post_clicked() const { return post_clicked_; }
  // Remarks for the video's record gathered during the attempt (a page time zone other than the
  // schedule zone while a schedule was set).
  const std::vector<std::string>& notes() const { return notes_; }

  // Runs the flow on the sample video with a schedule for tomorrow, stops once the Post button is
  // ready and closes the tab; never clicks Post or Save draft (both refuse in this mode). Never
  // fails: a failure becomes the report's last, failed step.
  // The whole run is cut off after `deadline_seconds` like a publish attempt, with a
  // cdp::TimeoutError "rehearsal exceeded its deadline of <n>s" as its failed last step.
  boost::asio::awaitable<RehearsalReport> rehearse(std::filesystem::path sample_video, double deadline_seconds);

 private:
  friend class testing::StudioUploaderTestPeer;

  // The body of one attempt on a fresh page: the upload flow (flow.cpp).
  boost::asio::awaitable<PublishResult> _flow(cdp::Page page, PublishArgs args);

  // Diagnostics and clean-up on the page; none of them ever fails.
  boost::asio::awaitable<void> _shot(cdp::Page page, std::string label);
  boost::asio::awaitable<void> _dom_snapshot(cdp::Page page, std::string step, std::vector<std::string> focus = {});
  boost::asio::awaitable<void> _nuke_joyride(cdp::Page page);
  boost::asio::awaitable<void> _dismiss_blocking_modal(cdp::Page page);
  boost::asio::awaitable<void> _dismiss_draft_popup(cdp::Page page);

  // The page steps of the upload flow, in flow order (flow.cpp and one file per group of steps).
  boost::asio::awaitable<void> _fill_caption(cdp::Page page, std::string caption);
  boost::asio::awaitable<void> _attach_product(cdp::Page page, std::string product_id);
  boost::asio::awaitable<void> _verify_product_attached(cdp::Page page, std::string product_id,
                                                        std::string stage_label, std::string shot_name_on_fail);
  boost::asio::awaitable<void> _select_music(cdp::Page page, std::string name);
  boost::asio::awaitable<void> _set_schedule(cdp::Page page, base::LocalTime schedule_at);
  boost::asio::awaitable<void> _pick_calendar_date(cdp::Page page, int date_index, base::LocalTime wanted);
  boost::asio::awaitable<void> _pick_time(cdp::Page page, int time_index, std::string hour, std::string minute);
  boost::asio::awaitable<int> _pick_timepicker_option(cdp::Locator option_list, std::string wanted, std::string kind);
  boost::asio::awaitable<void> _set_privacy(cdp::Page page, std::string privacy);
  boost::asio::awaitable<void> _expand_advanced_settings(cdp::Page page);
  boost::asio::awaitable<void> _set_switch(cdp::Page page, std::string container_de2e, bool desired, std::string label);
  boost::asio::awaitable<void> _set_content_check(cdp::Page page, bool desired);
  // The first visible dialog of the upload page, by kind.
  boost::asio::awaitable<OpenDialog> _classify_open_dialog(cdp::Page page);
  boost::asio::awaitable<PublishResult> _post(cdp::Page page);
  boost::asio::awaitable<PublishResult> _save_draft(cdp::Page page);

  // The hook, then the mark, before the first click on Post.
  boost::asio::awaitable<void> _before_first_post_click();

  // Rehearsal (rehearsal.cpp): the end of its flow, its report's steps, and the guard of the
  // clicks that would publish.
  boost::asio::awaitable<PublishResult> _stop_before_post(cdp::Page page);
  void _note_step(std::string name, std::string screenshot, std::string error = {});
  boost::asio::awaitable<void> _note_failure(cdp::Page page, std::exception_ptr failure);
  void _refuse_in_rehearsal(const char* click) const;

  // The page's own time zone, read once it has loaded (page_time_zone.cpp); a schedule set while
  // it differs from the schedule zone is logged and noted, and set all the same.
  boost::asio::awaitable<void> _read_page_time_zone(cdp::Page page);
  void _note_schedule_zone(base::LocalTime schedule_at);

  std::string cdp_url;
  std::filesystem::path screenshot_dir;
  shell::UploaderSettings settings;
  bool draft = false;
  base::Seams seams;
  // The chord pressed before replacing an editor's text; this system's own.
  std::string select_all_chord = SELECT_ALL;

  // The page steps' pauses, through the seams.
  boost::asio::awaitable<void> sleep_for(double seconds) const { return seams.sleep_for(seconds); }

  BeforePostClick before_post_click_;
  bool post_clicked_ = false;

  std::string page_time_zone_;
  std::vector<std::string> notes_;

  bool rehearsal_ = false;
  RehearsalReport report_;
  std::chrono::system_clock::time_point last_step_at_;
};

// Locator and dialog helpers of the page steps.

namespace detail {
// The first selector whose first match reaches the state within timeout_ms (each selector gets the
// full time-out); none when all timed out. Other client failures propagate.
boost::asio::awaitable<std::optional<cdp::Locator>> _try_locators(cdp::Page page, std::vector<std::string> selectors,
                                                                  int timeout_ms = 3000,
                                                                  cdp::ElementState state = cdp::ElementState::visible);
// As _try_locators, or PublishError "could not find <description>; tried <n> selectors".
boost::asio::awaitable<cdp::Locator> _require_locator(cdp::Page page, std::vector<std::string> selectors,
                                                      std::string description, int timeout_ms = 15000,
                                                      cdp::ElementState state = cdp::ElementState::visible);
// The first visible dialog whose title attribute is one of the titles and that holds a primary
// button; each title is probed for half the time-out (at least 250 ms). Failures mean "none".
boost::asio::awaitable<std::optional<cdp::Locator>> _find_titled_modal(cdp::Page page, std::vector<std::string> titles,
                                                                       int timeout_ms = 600);
// Clicks the primary button of the first visible dialog that has one; true when it clicked.
boost::asio::awaitable<bool> _dismiss_any_blocking_dialog(cdp::Page page);
// Clicks the dialog's first primary button, falling back to a forced click; failures propagate.
boost::asio::awaitable<void> _click_primary_in(cdp::Locator dialog, int timeout_ms = 5000);
}  // namespace detail

}  // namespace zentrel::uploader
