// Choosing a favourite sound in the video editor and returning to the upload form.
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

const log::UnitLogger logger{"uploader"};

// Reads the three signs in one call, so they describe the same moment. An element that is missing
// gives false or 0 rather than an error.
const char* FAVORITES_STATE_JS = R"JS(() => {
  const tab = !!document.querySelector('[role="tab"][aria-selected="true"][aria-controls="panel-favorites"]');
  const panel = !!document.querySelector('#panel-favorites[data-state="active"]');
  const items = document.querySelectorAll('#panel-favorites [role="listitem"]').length;
  return {tab, panel, items};
})JS";

// Clicks the add button of the first row whose title equals the wanted name or begins with it,
// ignoring case and outer spaces. List order decides, not closeness: for "sun", a row "Sunset"
// standing above "Sun" is taken. Rows without a title or an add button are passed over but still
// counted in scanned.
const char* ADD_FAVORITE_JS = R"JS((a) => {
  const want = (a.name || '').trim().toLowerCase();
  const items = Array.from(document.querySelectorAll(a.item));
  for (const it of items) {
    const t = it.querySelector(a.title);
    if (!t) continue;
    const title = (t.textContent || '').trim();
    const low = title.toLowerCase();
    if (low !== want && !low.startsWith(want)) continue;
    const btn = it.querySelector(a.add);
    if (!btn) continue;
    btn.click();
    return {clicked: true, itemId: it.getAttribute('data-item-id'), title};
  }
  return {clicked: false, scanned: items.length};
})JS";

// Starts at the selected clip and climbs through up to 20 ancestors, searching the whole subtree
// of each for a primary button whose full text is one of the given words. The first hit therefore
// belongs to the closest shared container, which avoids a button with the same text elsewhere on
// the page. The returned depth is 0 when the button is inside the clip itself.
const char* SAVE_IN_CLIP_PANEL_JS = R"JS((texts) => {
  const anchor = document.querySelector('[class*="AudioClip__root"][class*="isSelected-true"]');
  if (!anchor) return {clicked: false, reason: 'no AudioClip active anchor (music not added)'};
  const wanted = texts.map((t) => t.toLowerCase());
  let node = anchor;
  for (let depth = 0; node && depth <= 20; depth++, node = node.parentElement) {
    const buttons = node.querySelectorAll('button.Button__root--type-primary, button.TUXButton--primary');
    for (const b of buttons) {
      if (wanted.includes((b.textContent || '').trim().toLowerCase())) {
        b.click();
        return {clicked: true, depth, container_class: Array.from(String(node.className || '')).slice(0, 120).join('')};
      }
    }
  }
  return {clicked: false, reason: 'no Guardar in ancestor chain'};
})JS";

// All three signs are required, so a selected tab with an empty list does not count as switched.
// An account without favourites therefore ends in the unstable-tab failure below.
bool switched(const cdp::Json& s) {
  return s.is_object() && s.value("tab", false) && s.value("panel", false) && base::int_field(s, "items", 0) > 0;
}

}  // namespace

// Opens the editor, switches to the favourites tab, adds the matching row, saves, and waits for
// the upload form to return. Each stage relies on the one before: the row search reads the
// favourites list, and the save button is found starting from the clip that adding the row
// selects.
asio::awaitable<void> StudioUploader::_select_music(cdp::Page page, std::string name) {
  std::string failure;
  try {
    auto btn = page.locator(selectors::EDITOR_SOUNDS_BUTTON).first();
    co_await btn.scroll_into_view_if_needed(3000);
    cdp::ClickOptions o;
    o.timeout_ms = 5000;
    co_await btn.click(o);
  } catch (const std::exception& e) {
    // Whatever goes wrong while scrolling or clicking is kept as text and raised again as a
    // PublishError, so the step reports one kind of failure.
    failure = e.what();
  }
  if (!failure.empty()) throw PublishError("music: Sonidos button click failed: " + failure);

  try {
    co_await page.locator(selectors::EDITOR_TAB_FAVORITOS).first().wait_for(cdp::ElementState::attached, 15000);
  } catch (const std::exception&) {
    // Not fatal, because the search for a visible tab below decides whether the editor can be
    // used.
    logger()->warn("music: editor-rendered signal (Favoritos tab) not seen in 15s — continuing anyway");
  }
  co_await sleep_for(1.5);
  co_await _shot(page, "music_01_editor_opened");
  {
    const std::vector<std::string> focus = {
        "[role=\"tab\"]",      "[role=\"tabpanel\"]", "[class*=\"MusicPanel\"]", "[class*=\"Editor\"]",
        "[class*=\"editor\"]", "[class*=\"Modal\"]",  "[class*=\"Overlay\"]",    "body"};
    co_await _dom_snapshot(page, "music_01_editor_opened", focus);
  }

  // The selector can match several elements, some of them hidden, so each is probed in turn and
  // the first visible one is kept.
  auto tabs = page.locator(selectors::EDITOR_TAB_FAVORITOS);
  const int count = co_await tabs.count();
  std::optional<cdp::Locator> tab;
  for (int i = 0; i < count && !tab; ++i) {
    try {
      if (co_await tabs.nth(i).is_visible(500)) tab = tabs.nth(i);
    } catch (const std::exception&) {
      // a probe that fails passes over this one
    }
  }
  if (!tab) throw PublishError("music: no visible Favoritos tab found among " + std::to_string(count) + " matches");
  co_await sleep_for(1.0);

  // Up to three rounds of click and watch, because the page can switch the tab and then revert it.
  // One good reading is thus not enough.
  bool stable = false;
  int last_items = 0;
  for (int attempt = 1; attempt <= 3 && !stable; ++attempt) {
    try {
      cdp::ClickOptions o;
      o.timeout_ms = 4000;
      o.delay_ms = 100;
      // The first click goes through the normal checks; later ones are forced.
      o.force = attempt >= 2;
      co_await tab->click(o);
    } catch (const std::exception& e) {
      // A failed click does not end the round. The state is still read, since the tab may have
      // switched anyway.
      logger()->warn("music: Favoritos click attempt {} raised: {}", attempt, e.what());
    }
    int streak = 0;
    cdp::Json last = cdp::Json::object();
    // Up to 30 readings with pauses of 0.2 s, about 6 s, until three in a row are good. Readings
    // of good, good, bad, good, good, good give streaks 1, 2, 0, 1, 2, 3 and stop at the sixth.
    for (int read = 0; read < 30; ++read) {
      bool ok = false;
      try {
        last = co_await page.evaluate(FAVORITES_STATE_JS, nullptr, "favourites state");
        ok = switched(last);
        last_items = base::int_field(last, "items", 0);
      } catch (const std::exception&) {
        // A reading that throws breaks the streak but leaves last and last_items at their previous
        // values, so the final message still shows the latest state that was actually read.
        ok = false;
      }
      streak = ok ? streak + 1 : 0;
      if (streak >= 3) break;
      co_await sleep_for(0.2);
    }
    if (streak >= 3) {
      logger()->info("music: Favoritos stable on attempt {} (tab+panel+items consecutive for {}ms)", attempt, 200 * streak);
      stable = true;
    } else {
      logger()->warn("music: Favoritos attempt {} did not reach stable state in 6s (last state: {}) — retrying with force",
                 attempt, last.dump());
    }
  }
  // The item count picks the category: 0 gives music_tab_stuck, while 4 items under a tab that
  // kept reverting give other.
  if (!stable) throw PublishError(failure_wording::music_tab_unstable(last_items));

  co_await sleep_for(0.3);
  co_await _shot(page, "music_02_favoritos");
  {
    const std::vector<std::string> focus = {"[role=\"tabpanel\"]", "[class*=\"MusicPanel\"]", "[class*=\"Editor\"]",
                                            "[class*=\"editor\"]", "body"};
    co_await _dom_snapshot(page, "music_02_favoritos", focus);
  }

  cdp::Json args = {{"item", selectors::MUSIC_LISTITEM},
                    {"title", selectors::MUSIC_ITEM_TITLE},
                    {"add", selectors::MUSIC_ITEM_ADD_BUTTON},
                    {"name", name}};
  auto added = co_await page.evaluate(ADD_FAVORITE_JS, args, "ADD_FAVORITE_JS");
  // A reply that is not an object is handled as nothing found. With scanned at 0 the failure is
  // filed as a stuck tab, with 12 as missing music.
  if (!added.is_object() || !added.value("clicked", false)) {
    const int scanned = base::int_field(added, "scanned", 0);
    throw PublishError(failure_wording::music_not_found(name, scanned));
  }
  logger()->info("music row clicked: item_id={} title={}",
             added["itemId"].is_string() ? added["itemId"].get<std::string>() : "None",
             quoted_literal(added.value("title", "")));

  // Also not fatal: the save script looks for the same selected clip and reports its absence as
  // the reason.
  try {
    co_await page.locator("[class*=\"AudioClip__root\"][class*=\"isSelected-true\"]")
        .first()
        .wait_for(cdp::ElementState::attached, 6000);
  } catch (const cdp::TimeoutError&) {
    logger()->warn(
        "music: AudioClip__root--isSelected-true not seen in 6s — music may not have been added; Guardar "
        "walk-up below will fail with a clearer error");
  }
  co_await sleep_for(0.4);
  co_await _shot(page, "music_03_added");
  {
    const std::vector<std::string> focus = {"[class*=\"AudioClip__root\"][class*=\"isSelected-true\"]",
                                            "[class*=\"AudioClip\"]",
                                            "[class*=\"BaseClip\"]",
                                            "[class*=\"Track__root\"]",
                                            "[class*=\"MusicPanel\"]",
                                            "[class*=\"Editor\"]",
                                            "[class*=\"Popover\"]",
                                            "[data-floating-ui-portal]",
                                            "body"};
    co_await _dom_snapshot(page, "music_03_added", focus);
  }

  cdp::Json texts = cdp::Json::array();
  for (const auto& t : selectors::EDITOR_SAVE_TEXT) texts.push_back(t);
  auto saved = co_await page.evaluate(SAVE_IN_CLIP_PANEL_JS, texts, "SAVE_IN_CLIP_PANEL_JS");
  if (!saved.is_object() || !saved.value("clicked", false)) {
    const std::string reason =
        saved.is_object() && saved["reason"].is_string() ? saved["reason"].get<std::string>() : "?";
    throw PublishError("music: Guardar button not found in editor subtree (" + reason + ")");
  }
  logger()->info("music Guardar clicked: depth={} container={}", base::int_field(saved, "depth", 0),
             quoted_literal(saved.value("container_class", "")));

  // The post button being visible again is the sign that the upload form is back, which the later
  // form steps need. Only a time-out becomes the message below; other errors pass through
  // unchanged.
  bool back = true;
  try {
    co_await page.locator(selectors::POST_BUTTON.front()).first().wait_for(cdp::ElementState::visible, 15000);
  } catch (const cdp::TimeoutError&) {
    back = false;
  }
  if (!back) throw PublishError("music: did not return to upload page after Guardar");
  co_await sleep_for(0.5);
}

}  // namespace zentrel::uploader
