// One publish attempt on a fresh page: open the upload page, upload the file, fill the form in a
// fixed order, guard the product link, then post or save a draft.
#include "base/log.h"
#include "base/sleeper.h"
#include "cdp/errors.h"
#include "shell/settings.h"
#include "uploader/failure_texts.h"
#include "uploader/failures.h"
#include "uploader/flow_scripts.h"
#include "uploader/form_document.h"
#include "uploader/studio_uploader.h"
#include "uploader/tiktok_selectors.h"

namespace zentrel::uploader {

namespace asio = boost::asio;
namespace selectors = tiktok_selectors;

namespace {

const log::UnitLogger logger{"uploader"};

}  // namespace

// True once the upload status shows completion: no progress reading such as "12.5 MB / 40 MB"
// (tested first, so a reading next to a check icon still counts as uploading), then the check icon
// or one of the words "Uploaded", "Subido", "Cargado".
const char* const UPLOAD_COMPLETE_JS = R"JS(() => {
  const c = document.querySelector('[data-e2e="upload_status_container"]');
  if (!c) return false;
  const text = (c.textContent || '').trim();
  if (text.length < 3) return false;
  if (/\d+(?:\.\d+)?\s*[KMG]?B\s*\/\s*\d+(?:\.\d+)?\s*[KMG]?B/i.test(text)) return false;
  if (c.querySelector('[data-icon="Check"], [data-testid="Check"]')) return true;
  return /uploaded|subido|cargado/i.test(text);
})JS";

// Runs the steps strictly in sequence on one page. Time-outs of the three readiness waits caught
// below are only logged, while other failures leave through the exception and end the attempt
// before anything later runs.
asio::awaitable<PublishResult> StudioUploader::_flow(cdp::Page page, PublishArgs args) {
  const auto video_path = args.video_path;
  const auto caption = args.caption;
  auto product_id = args.product_id;
  // An empty id is treated as no id, so both the attaching step and the guard before submission
  // are skipped.
  if (product_id && product_id->empty()) product_id.reset();
  const auto schedule_at = args.schedule_at;
  const std::string upload_url = settings.upload_url;

  co_await page.goto_url(upload_url, 60000);
  // A page that keeps making requests may never become idle, so running out of time here is not a
  // failure. Other errors still propagate.
  try {
    co_await page.wait_for_network_idle(15000);
  } catch (const cdp::TimeoutError&) {
    logger()->info("networkidle not reached in 15s, continuing");
  }
  try {
    co_await page.locator(selectors::CAPTION_CONTAINER).first().wait_for(cdp::ElementState::attached, 10000);
  } catch (const cdp::TimeoutError&) {
    logger()->info("caption_container not attached in 10s, continuing anyway");
  }
  co_await sleep_for(0.3);
  logger()->info("page settled at {}", page.url());
  co_await _read_page_time_zone(page);
  co_await _shot(page, "01_loaded");
  {
    const std::vector<std::string> focus = {"body"};
    co_await _dom_snapshot(page, "01_loaded", focus);
  }
  // Tested after the waits, so a redirect has had time to happen, and after the "01_loaded" shot
  // and snapshot, so the sign-in page is on record when the batch stops.
  if (page.url().find(selectors::LOGIN_REDIRECT_URL_CONTAINS) != std::string::npos)
    throw LoginRequired(failure_wording::login_page(page.url()));

  co_await _nuke_joyride(page);
  co_await _dismiss_draft_popup(page);

  // Waits for attached rather than visible, because upload pages commonly hide the real file input
  // behind a styled button.
  auto input =
      co_await detail::_require_locator(page, selectors::UPLOAD_FILE_INPUT, "file input", 30000, cdp::ElementState::attached);
  // The browser opens the file itself, in its own process, so a relative path could resolve
  // against a different working directory.
  const std::vector<std::string> files = {std::filesystem::absolute(video_path).string()};
  co_await input.set_input_files(files);
  co_await _shot(page, "02_file_set");

  // Two waits follow, each with its own limit of 180 s, so a slow upload can hold the attempt here
  // for about six minutes. The first is for the editor to be ready, the second for the file to
  // have arrived in full.
  co_await detail::_require_locator(page, selectors::UPLOAD_COMPLETE_HINT, "post-button-enabled (editor UI ready)", 180000);
  bool complete = true;
  try {
    co_await page.wait_for_function(UPLOAD_COMPLETE_JS, nullptr, 180000, 500);
  } catch (const cdp::TimeoutError&) {
    // A missing completion signal only leads to a warning, since the status text may be worded in
    // a way the script does not recognise.
    complete = false;
  }
  if (complete)
    logger()->info("upload fully complete");
  else
    logger()->warn("upload completion signal not seen in 180s; continuing");
  co_await sleep_for(0.5);
  co_await _nuke_joyride(page);
  co_await _dismiss_blocking_modal(page);
  co_await _shot(page, "03_upload_complete");
  {
    const std::vector<std::string> focus = {"[data-e2e=\"anchor_container\"]", "[data-e2e*=\"upload\"]",
                                            "[data-e2e*=\"caption\"]", "[data-e2e*=\"post\"]",
                                            "[data-e2e*=\"schedule\"]"};
    co_await _dom_snapshot(page, "03_upload_complete", focus);
  }

  // The mark has to be set before the first field is filled. A reload from here on drops it, and
  // the check ahead of submission then stops the attempt.
  co_await mark_form_document(page);
  co_await _fill_caption(page, caption);
  co_await _shot(page, "04_caption");

  if (product_id) {
    co_await _nuke_joyride(page);
    co_await _attach_product(page, *product_id);
    co_await _shot(page, "04b_product_attached");
    {
      const std::vector<std::string> focus = {"[data-e2e=\"anchor_container\"]", "[data-e2e*=\"anchor\"]",
                                              "[data-e2e*=\"product\"]", "[data-e2e*=\"link\"]"};
      co_await _dom_snapshot(page, "04b_product_attached", focus);
    }
  }

  // This step goes into the video editor and comes back. It has to stay within the marked
  // document, or the mark check below would reject the form.
  if (settings.music.enabled) {
    const std::string name = shell::required_music_name(settings.music);
    co_await _nuke_joyride(page);
    co_await _select_music(page, name);
    co_await _shot(page, "04c_music_selected");
    {
      const std::vector<std::string> focus = {"[data-e2e=\"anchor_container\"]", "[data-e2e*=\"anchor\"]",
                                              "[data-e2e*=\"music\"]", "[data-e2e*=\"sound\"]"};
      co_await _dom_snapshot(page, "04c_music_selected", focus);
    }
  }

  if (schedule_at) {
    co_await _nuke_joyride(page);
    _note_schedule_zone(*schedule_at);
    co_await _set_schedule(page, *schedule_at);
    co_await _shot(page, "04d_schedule_set");
  }

  co_await _set_privacy(page, settings.privacy);
  co_await _nuke_joyride(page);
  co_await _expand_advanced_settings(page);
  co_await _nuke_joyride(page);
  // The switch is only ever turned on here; a false setting leaves it as the page has it.
  if (settings.ai_disclosure)
    co_await _set_switch(page, selectors::AI_DISCLOSURE_CONTAINER, true, "AI disclosure");
  // The setting has three states, and only an explicit false acts. Both true and unset leave the
  // switch untouched.
  if (settings.commercial_content == std::optional<bool>(false))
    co_await _set_switch(page, selectors::COMMERCIAL_CONTENT_CONTAINER, false, "commercial content");
  co_await _set_content_check(page, settings.content_check);
  co_await _shot(page, "05_options");
  {
    const std::vector<std::string> focus = {"[data-e2e=\"anchor_container\"]", "[data-e2e*=\"anchor\"]",
                                            "[data-e2e*=\"product\"]", "[data-e2e*=\"schedule\"]",
                                            "[data-e2e*=\"post\"]"};
    co_await _dom_snapshot(page, "05_options", focus);
  }

  co_await _nuke_joyride(page);
  co_await _dismiss_blocking_modal(page);
  // Comes before all three endings, so a rehearsal and a draft are held to the same check as a
  // real post.
  co_await require_marked_form_document(page);
  // The product was attached many steps ago, and the music, schedule and option steps have changed
  // the page since, so the link is checked once more just before submission.
  if (product_id)
    co_await _verify_product_attached(page, *product_id, "pre_submit_guard", "05b_product_missing_before_submit");

  // The order decides which mode wins: a rehearsal stops even when draft is set, and posting is
  // reached only when neither applies.
  if (rehearsal_) co_return co_await _stop_before_post(page);
  if (draft) co_return co_await _save_draft(page);
  co_return co_await _post(page);
}

}  // namespace zentrel::uploader
