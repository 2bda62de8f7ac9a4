// Linking a TikTok Shop product through the anchor section's two-step picker, and the check that
// the product chip is really shown.
#include "base/json_read.h"
#include "base/log.h"
#include "base/sleeper.h"
#include "cdp/errors.h"
#include "uploader/failure_texts.h"
#include "uploader/failures.h"
#include "uploader/step_rules.h"
#include "uploader/studio_uploader.h"
#include "uploader/tiktok_selectors.h"

namespace zentrel::uploader {

namespace asio = boost::asio;
namespace selectors = tiktok_selectors;

namespace {

// Links a product by driving the page's dialogs in a fixed order: the add button, the link-type
// modal, the picker with its search and pages, the confirmation of the row, and a name step that
// may be absent. After each change the dialog is looked up again before it is used. A step that
// cannot be completed throws PublishError, while ProductNotFound is kept for a search that went
// through the whole picker. At the end _verify_product_attached polls for the chip, because a
// closed picker alone does not prove the link.
const log::UnitLogger logger{"uploader"};

// Joins the titles into one CSS selector list, which matches a dialog with any of them, so a
// single wait covers all the wordings: two titles give "A, B". An empty list gives an empty
// string.
std::string titled_dialogs(const std::vector<std::string>& titles) {
  std::string out;
  for (const auto& t : titles) {
    if (!out.empty()) out += ", ";
    out += selectors::dialog_with_title(t);
  }
  return out;
}

// Only the .anchor-tag chip decides `attached`; the name may be empty and serves the log.
const char* ATTACHMENT_STATUS_JS = R"JS(() => {
  const c = document.querySelector('[data-e2e="anchor_container"]');
  if (!c) return {found: false, attached: false, productName: ''};
  const label = c.querySelector('.anchor-tag-label span');
  return {found: true, attached: !!c.querySelector('.anchor-tag'),
          productName: label ? (label.textContent || '').trim() : ''};
})JS";

// Gathered once the check has failed. The cuts at 4000 characters and 40 nodes keep the log
// readable, and anchorHtml is null when the container itself is missing.
const char* ATTACHMENT_DUMP_JS = R"JS(() => {
  const c = document.querySelector('[data-e2e="anchor_container"]');
  return {url: location.href, title: document.title,
          anchorHtml: c ? Array.from(c.outerHTML).slice(0, 4000).join('') : null,
          e2e: Array.from(document.querySelectorAll('[data-e2e]')).slice(0, 40).map((e) => e.getAttribute('data-e2e'))};
})JS";

// A result row or the empty-result marker: the picker has answered the search.
const char* const kPickerAnswer =
    "[role=\"dialog\"] table tbody tr, [role=\"dialog\"] [class*=\"empty\"], [role=\"dialog\"] [class*=\"Empty\"]";
// How long the picker may take to answer: searches of large shops have been seen taking 8 s.
constexpr int kSearchAnswerMs = 15000;
// Against a next-page arrow that never disables: no shop's picker holds this many pages.
constexpr int kMaxPageTurns = 200;

}  // namespace

// Waits for the first primary button of the picker to be enabled, checking `tries` times 1 s apart.
static asio::awaitable<bool> primary_enabled_within(cdp::Locator dialog, int tries, base::Seams seams) {
  auto btn = dialog.locator(selectors::BTN_PRIMARY_SEL).first();
  for (int i = 0; i < tries; ++i) {
    if (!(co_await btn.is_disabled())) co_return true;
    // No pause after the last check: 30 tries make 29 pauses.
    if (i + 1 < tries) co_await seams.sleep_for(1.0);
  }
  co_return false;
}

// Returns only once the chip has been seen; every other way out is an exception. Each step depends
// on the dialog the step before it opened, so the order cannot be changed.
asio::awaitable<void> StudioUploader::_attach_product(cdp::Page page, std::string product_id) {
  const std::string P = "product " + product_id;
  // Shared by the click steps below. Each one throws as soon as it is set, so it is empty again
  // whenever the next step begins.
  std::string failure;

  try {
    auto add = page.locator(selectors::ANCHOR_ADD_BUTTON).first();
    co_await add.scroll_into_view_if_needed(3000);
    cdp::ClickOptions o;
    o.timeout_ms = 5000;
    co_await add.click(o);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw PublishError(P + ": Agregar click failed: " + failure);

  co_await sleep_for(1.2);
  co_await _shot(page, "prod_01_modal_open");
  // 5000 ms means 2500 ms for each title, as _find_titled_modal gives every title half.
  auto add_link = co_await detail::_find_titled_modal(page, selectors::MODAL_ADD_LINK, 5000);
  if (!add_link) throw PublishError(P + ": 'Add link' modal not opened");
  try {
    co_await detail::_click_primary_in(*add_link);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw PublishError(P + ": Add-link primary click failed: " + failure);

  // Kept for two waits: for the picker to appear here, and for it to go away at the end.
  const std::string picker_sel = titled_dialogs(selectors::MODAL_PRODUCT_PICKER);
  try {
    // A timeout is only logged, because the lookup below decides. That one asks for more than
    // visibility: the dialog must also hold a primary button.
    co_await page.locator(picker_sel).first().wait_for(cdp::ElementState::visible, 10000);
  } catch (const cdp::TimeoutError&) {
    logger()->info("picker dialog not visible in 10s — downstream _find_titled_modal will error cleanly");
  }
  co_await sleep_for(0.3);
  co_await _shot(page, "prod_02_picker_open");
  {
    const std::vector<std::string> focus = {"[role=\"dialog\"]"};
    co_await _dom_snapshot(page, "prod_02_picker_open", focus);
  }

  auto picker = co_await detail::_find_titled_modal(page, selectors::MODAL_PRODUCT_PICKER, 10000);
  if (!picker) throw PublishError(P + ": product picker not opened");

  // What kept the search from covering the whole shop; while any holds, a missing row says
  // nothing about the product and the attempt fails as an ordinary, retried error.
  std::string search_failure;
  // A failure here is remembered and not thrown, as the product may still stand in the unfiltered
  // list. It becomes the reported error only if the row is not found.
  try {
    auto search = picker->locator("input[type=\"text\"]").first();
    cdp::ClickOptions o;
    o.timeout_ms = 3000;
    co_await search.click(o);
    co_await search.fill(product_id, 5000);
    co_await page.press("Enter");
  } catch (const std::exception& e) {
    search_failure = e.what();
    logger()->warn("product search fill: {}", search_failure);
  }
  // Turns false when neither a row nor the empty marker came up in time. The scan runs all the
  // same, since rows may arrive just after the limit.
  bool answered = true;
  try {
    co_await page.locator(kPickerAnswer).first().wait_for(cdp::ElementState::attached, kSearchAnswerMs);
  } catch (const cdp::TimeoutError&) {
    answered = false;
    logger()->info("search results element not seen in {}s — row scan will handle", kSearchAnswerMs / 1000);
  }
  co_await sleep_for(0.5);
  co_await _shot(page, "prod_03_searched");

  auto scan = co_await page.evaluate(selectors::PRODUCT_PICKER_ROW_SCAN_JS, product_id, "PRODUCT_PICKER_ROW_SCAN_JS");
  // Anything but an object counts as not found, so a script that returned null does not cause a
  // type error.
  auto found = [](const cdp::Json& r) { return r.is_object() && r.value("found", false); };
  std::string turn_failure;
  if (!found(scan)) {
    auto info = co_await page.evaluate(selectors::PRODUCT_PAGINATION_INFO_JS, nullptr, "PRODUCT_PAGINATION_INFO_JS");
    int turns = 0;
    // Turns pages until the row is found, the last page is reached, a click fails, or 200 turns
    // are used up. The paging state is read again after each turn, because it decides whether
    // there is another page.
    for (; !found(scan) && info.value("hasNext", false) && turns < kMaxPageTurns; ++turns) {
      logger()->info("product_id not on page {} of {} — paginating", base::int_field(info, "current", 1), base::int_field(info, "total", 0));
      try {
        cdp::ClickOptions o;
        o.timeout_ms = 3000;
        co_await page.locator(selectors::PRODUCT_PAGINATION_NEXT).first().click(o);
      } catch (const std::exception& e) {
        turn_failure = e.what();
      }
      if (!turn_failure.empty()) {
        logger()->warn("pagination next click failed: {}", turn_failure);
        // `current` still names the page before the turn, so one is added: a failure on page 3
        // reads "turning to page 4 failed".
        turn_failure = "turning to page " + std::to_string(static_cast<long long>(base::int_field(info, "current", 1)) + 1) + " failed: " + turn_failure;
        break;
      }
      // Gives the new rows time to load before the scan; too early a scan could read the previous
      // page again and miss the product.
      co_await sleep_for(1.0);
      scan = co_await page.evaluate(selectors::PRODUCT_PICKER_ROW_SCAN_JS, product_id, "PRODUCT_PICKER_ROW_SCAN_JS");
      if (found(scan)) break;
      info = co_await page.evaluate(selectors::PRODUCT_PAGINATION_INFO_JS, nullptr, "PRODUCT_PAGINATION_INFO_JS");
    }
    // True only when the turn limit ended the loop: no row, no failed click, and still a next
    // page. Without this message an unfinished search would pass for a missing product.
    if (!found(scan) && turn_failure.empty() && info.value("hasNext", false))
      turn_failure = "the next-page arrow was still enabled after " + std::to_string(turns) + " pages";
  }
  if (!found(scan)) {
    // A picker that showed nothing within the bound may have answered meanwhile.
    if (!answered) answered = (co_await page.locator(kPickerAnswer).count()) > 0;
    co_await _shot(page, "prod_04_not_found");
    // The checks go from the earliest cause to the latest, so the message names what went wrong
    // first: the search box, then the silent picker, then the paging.
    if (!search_failure.empty())
      throw PublishError(P + ": search box could not be filled, the picker was not searched: " + search_failure);
    if (!answered)
      throw PublishError(P + ": picker showed neither rows nor its empty-result marker within " +
                         std::to_string(kSearchAnswerMs / 1000) + "s of the search");
    if (!turn_failure.empty()) throw PublishError(P + ": picker search stopped before the last page: " + turn_failure);
    // Reached only when the search was entered, the picker answered, and no further page was left;
    // only then does a missing row say something about the product.
    throw ProductNotFound(failure_wording::product_not_found(product_id));
  }
  logger()->info("product row matched: {}", scan.value("preview", ""));
  co_await sleep_for(0.8);
  co_await _shot(page, "prod_04_row_selected");

  picker = co_await detail::_find_titled_modal(page, selectors::MODAL_PRODUCT_PICKER, 3000);
  if (!picker) throw PublishError(P + ": picker disappeared before step-1 confirm");
  // The button may take a while to become enabled after the row is matched, and clicking it before
  // then would not advance the picker. 30 checks with 29 pauses make about 29 s.
  if (!(co_await primary_enabled_within(*picker, 30, seams))) {
    co_await _shot(page, "prod_04a_btn_still_disabled");
    throw PublishError(P + ": step-1 Next button still disabled after 30s");
  }
  try {
    co_await detail::_click_primary_in(*picker);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw PublishError(P + ": step-1 Siguiente click failed: " + failure);
  co_await sleep_for(1.5);
  co_await _shot(page, "prod_04b_step2_name_confirm");
  {
    const std::vector<std::string> focus = {"[role=\"dialog\"]"};
    co_await _dom_snapshot(page, "prod_04b_step2_name_confirm", focus);
  }

  // Both steps use the same picker titles, so finding the dialog again means that the name step is
  // open. Not finding it is accepted as a flow without that step; the wait for closing and the
  // chip check still follow.
  picker = co_await detail::_find_titled_modal(page, selectors::MODAL_PRODUCT_PICKER, 5000);
  if (!picker) {
    logger()->info("picker already closed after step 1 — no step-2 needed");
  } else {
    cdp::Json result;
    bool seen = false;
    // The script reports notFound until the name input exists, so it is repeated up to 15 times
    // with 14 pauses of 1 s. The first answer without notFound ends the loop.
    for (int i = 0; i < 15; ++i) {
      result = co_await page.evaluate(selectors::PRODUCT_NAME_SANITIZE_JS, nullptr, "PRODUCT_NAME_SANITIZE_JS");
      if (result.is_object() && !result.value("notFound", false)) {
        seen = true;
        break;
      }
      if (i + 1 < 15) co_await sleep_for(1.0);
    }
    // Not fatal: without the input the name stays as the page filled it in, and the confirm button
    // below decides whether that is accepted.
    if (!seen) logger()->warn("product name input never appeared in step 2");
    if (result.is_object() && result.value("changed", false)) {
      logger()->info("product name sanitized: {} → {}", quoted_literal(result.value("before", "")),
                 quoted_literal(result.value("after", "")));
      // Lets the page take in the changed name before its button is checked.
      co_await sleep_for(0.5);
    } else if (result.is_object() && result.value("notFound", false)) {
      logger()->warn("sanitize JS could not find input: {}", result.dump());
    }
    if (!(co_await primary_enabled_within(*picker, 15, seams))) {
      co_await _shot(page, "prod_04c_step2_btn_disabled");
      throw PublishError(P + ": step-2 Agregar button still disabled after 15s");
    }
    try {
      co_await detail::_click_primary_in(*picker);
      logger()->info("step-2 primary (Agregar) clicked");
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) throw PublishError(P + ": step-2 Agregar click failed: " + failure);
    co_await sleep_for(1.0);
  }

  // Carries the timeout out of the handler, because the screenshot needs a co_await, which C++
  // does not allow inside a catch block.
  bool stuck = false;
  try {
    co_await page.locator(picker_sel).first().wait_for(cdp::ElementState::hidden, 60000);
  } catch (const cdp::TimeoutError&) {
    stuck = true;
  }
  if (stuck) {
    co_await _shot(page, "prod_05a_picker_stuck");
    // The 60 is the wait above in seconds; keep the two in step.
    throw PublishError(failure_wording::picker_stuck(product_id, 60));
  }
  co_await sleep_for(1.5);
  co_await _shot(page, "prod_05_attached");
  {
    // The selectors go from the exact container to ever looser ones, so the snapshot still shows
    // something useful if the chip turned up elsewhere.
    const std::vector<std::string> focus = {"[data-e2e=\"anchor_container\"]", "[data-e2e*=\"anchor\"]",
                                            "[data-e2e*=\"product\"]", "[data-e2e*=\"link\"]",
                                            "[data-e2e*=\"attach\"]"};
    co_await _dom_snapshot(page, "prod_05_attached", focus);
  }
  co_await _verify_product_attached(page, product_id, "after_attach_commit", "prod_06_not_visible");
}

// The stage label only marks the log lines and the error, so a caller can tell which of its checks
// failed.
asio::awaitable<void> StudioUploader::_verify_product_attached(cdp::Page page, std::string product_id,
                                                               std::string stage_label, std::string shot_name_on_fail) {
  // 30 looks with 0.5 s after each come to the 15 s named in the error; the time the scripts take
  // is added to that.
  for (int i = 0; i < 30; ++i) {
    auto st = co_await page.evaluate(ATTACHMENT_STATUS_JS, nullptr, "ATTACHMENT_STATUS_JS");
    if (st.is_object() && st.value("attached", false)) {
      logger()->info("attach check [{}] pass (product={})", stage_label, quoted_literal(st.value("productName", "")));
      co_return;
    }
    co_await sleep_for(0.5);
  }
  auto dump = co_await page.evaluate(ATTACHMENT_DUMP_JS, nullptr, "ATTACHMENT_DUMP_JS");
  std::vector<std::string> nodes;
  if (dump.contains("e2e") && dump["e2e"].is_array())
    for (const auto& v : dump["e2e"]) nodes.push_back(v.is_string() ? v.get<std::string>() : "");
  logger()->warn("attach check [{}] FAIL url={} title={}", stage_label, dump.value("url", ""), dump.value("title", ""));
  logger()->warn("attach check [{}] anchor_container outerHTML:\n{}", stage_label,
             dump["anchorHtml"].is_string() ? dump["anchorHtml"].get<std::string>() : "None");
  logger()->warn("attach check [{}] data-e2e nodes: {}", stage_label, log::bracketed(nodes));
  co_await _shot(page, shot_name_on_fail);
  throw PublishError("product " + product_id + ": .anchor-tag chip missing from anchor_container at [" + stage_label +
                     "] after 15s poll — see DOM dump in log for actual page state");
}

}  // namespace zentrel::uploader
