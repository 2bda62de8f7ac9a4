// Locator, dialog and diagnostics helpers of the page steps.
#include <fmt/format.h>

#include "base/json_read.h"
#include "base/atomic_file.h"
#include "base/describe.h"
#include "base/log.h"
#include "base/sleeper.h"
#include "cdp/errors.h"
#include "uploader/studio_uploader.h"
#include "uploader/tiktok_selectors.h"

namespace zentrel::uploader {

namespace asio = boost::asio;
using asio::awaitable;
namespace sel = tiktok_selectors;

namespace {

// Locates elements and dialogs for the page steps, clicks through dialogs that get in the way, and
// saves screenshots and DOM snapshots for diagnosis. Lookups try one selector or title after
// another and report a miss as an empty optional; _require_locator turns that miss into a
// PublishError. Dialogs are found by a script in the page that returns positions, which are then
// used with nth() on the same selector. Screenshots, snapshots and popup dismissals are best
// effort: their failures are logged and do not end the step that asked for them.
const log::UnitLogger logger{"uploader"};

// Builds the DOM digest and the HTML chunks of the focus areas in one pass over the page.
const char* const kDomSnapshotJs = R"JS((focus) => {
  const cut = (v, n) => Array.from(v == null ? '' : String(v)).slice(0, n).join('');
  const className = (e) => typeof e.className === 'string' ? e.className : (e.getAttribute('class') || '');
  const digest = (e) => {
    const attrs = {};
    for (const a of Array.from(e.attributes)) {
      if (a.name === 'class' || a.name === 'style') continue;
      attrs[a.name] = cut(a.value, 120);
    }
    return {
      tag: e.tagName.toLowerCase(),
      cls: cut(className(e), 200),
      attrs: attrs,
      text: cut((e.textContent || '').trim(), 160),
      childCount: e.childElementCount,
    };
  };
  const dataE2e = Array.from(document.querySelectorAll('[data-e2e]')).slice(0, 120).map(digest);
  const dialogs = Array.from(document.querySelectorAll('[role="dialog"]')).slice(0, 10).map((d) => {
    const node = digest(d);
    node.buttons = Array.from(d.querySelectorAll('button')).slice(0, 20).map((b) => {
      const data = {};
      for (const a of Array.from(b.attributes)) {
        if (a.name.startsWith('data-')) data[a.name] = cut(a.value, 80);
      }
      return { text: cut((b.textContent || '').trim(), 60), cls: cut(className(b), 200), data: data };
    });
    node.inputs = Array.from(d.querySelectorAll('input, textarea')).slice(0, 10).map((i) => ({
      tag: i.tagName.toLowerCase(),
      type: i.getAttribute('type'),
      placeholder: i.getAttribute('placeholder'),
      aria: i.getAttribute('aria-label'),
    }));
    return node;
  });
  const LIMIT = 10485760;
  const chunks = [];
  let total = 0;
  outer: for (const selector of focus) {
    for (const el of Array.from(document.querySelectorAll(selector))) {
      const copy = el.cloneNode(true);
      for (const junk of Array.from(copy.querySelectorAll('script, style, noscript, link[rel="stylesheet"]'))) junk.remove();
      const chunk = '\n\n<!-- ' + selector + ' -->\n' + copy.outerHTML;
      total += chunk.length;
      if (total > LIMIT) {
        chunks.push('\n\n<!-- TRUNCATED at 10MB safety rail; selector ' + selector + ' was too broad -->');
        break outer;
      }
      chunks.push(chunk);
    }
  }
  return {
    digest: {
      url: location.href,
      title: document.title,
      ts: new Date().toISOString(),
      data_e2e: dataE2e,
      dialogs: dialogs,
      html_bytes: total,
    },
    html: chunks.join('\n'),
  };
})JS";

// Positions, among the matches of `dialogs`, of those shown on screen that hold a primary button;
// null when there are none. Tested by walking the structure: the browser's own ":has()" is missing
// from older browser kernels, where a selector using it fails as a whole.
const char* const kShownDialogsWithPrimaryJs = R"JS((a) => {
  const shown = (e) => {
    if (typeof e.checkVisibility === 'function' && !e.checkVisibility()) return false;
    if (getComputedStyle(e).visibility !== 'visible') return false;
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const out = [];
  Array.from(document.querySelectorAll(a.dialogs)).forEach((d, i) => {
    if (d.querySelector(a.primary) && shown(d)) out.push(i);
  });
  return out.length ? out : null;
})JS";

using base::describe;

}  // namespace

// Selectors are tried in list order and each gets the whole timeout_ms, so three selectors at
// 10000 ms can take 30 s before the result is empty. Only a timeout moves on to the next one; any
// other error goes to the caller. The list comes by value because the coroutine frame has to own
// it while suspended.
awaitable<std::optional<cdp::Locator>> detail::_try_locators(cdp::Page page, std::vector<std::string> selectors,
                                                     int timeout_ms, cdp::ElementState state) {
  for (const auto& s : selectors) {
    cdp::Locator loc = page.locator(s).first();
    try {
      co_await loc.wait_for(state, timeout_ms);
      co_return loc;
    } catch (const cdp::TimeoutError&) {
      // on to the next selector
    }
  }
  co_return std::nullopt;
}

awaitable<cdp::Locator> detail::_require_locator(cdp::Page page, std::vector<std::string> selectors, std::string description,
                                         int timeout_ms, cdp::ElementState state) {
  // Counted before the move below, since a moved-from vector no longer tells how many selectors
  // were tried.
  const size_t n = selectors.size();
  auto found = co_await detail::_try_locators(page, std::move(selectors), timeout_ms, state);
  if (!found) throw PublishError(fmt::format("could not find {}; tried {} selectors", description, n));
  co_return *found;
}

// An empty result means either that no such dialog opened or that looking for it failed; only the
// debug log tells the two apart.
awaitable<std::optional<cdp::Locator>> detail::_find_titled_modal(cdp::Page page, std::vector<std::string> titles,
                                                          int timeout_ms) {
  // Each title gets half the timeout but at least 250 ms: 10000 gives 5000 per title, while 400
  // gives 250 rather than 200. The total therefore grows with the number of titles and can exceed
  // timeout_ms.
  const int probe = std::max(timeout_ms / 2, 250);
  for (const auto& title : titles) {
    const std::string dialogs = sel::dialog_with_title(title);
    try {
      Json arg = {{"dialogs", dialogs}, {"primary", sel::BTN_PRIMARY_SEL}};
      // The script answers null while nothing matches, which keeps the wait going; a non-empty
      // list of positions ends it.
      Json found = co_await page.wait_for_function(kShownDialogsWithPrimaryJs, arg, probe);
      if (found.is_array() && !found.empty()) {
        // The position counts all matches of `dialogs`, hidden ones included, so nth() has to be
        // given that same selector string. The range test comes before the cast, so that a
        // negative or huge number from the page never reaches the int.
        if (auto i = base::whole_number(found.front()); i && *i >= 0 && *i < 10000)
          co_return page.locator(dialogs).nth(static_cast<int>(*i));
      }
    } catch (const cdp::TimeoutError&) {
      // not open within its share of the time
    } catch (const std::exception& e) {
      logger()->debug("titled modal probe {} failed: {}", title, e.what());
    }
  }
  co_return std::nullopt;
}

// True means that a primary button was clicked, not that its dialog has closed. The dialog's title
// is not looked at: the first shown dialog whose button takes the click is the one answered.
awaitable<bool> detail::_dismiss_any_blocking_dialog(cdp::Page page) {
  const std::string any_dialog = "[role=\"dialog\"]";
  Json shown;
  try {
    Json arg = {{"dialogs", any_dialog}, {"primary", sel::BTN_PRIMARY_SEL}};
    // Looks once without waiting. With no fitting dialog the script gives null, which is no array,
    // and the answer below is false.
    shown = co_await page.evaluate(kShownDialogsWithPrimaryJs, arg, "shown dialogs with a primary button");
  } catch (const std::exception& e) {
    logger()->debug("dismiss blocking dialog: lookup failed: {}", e.what());
    co_return false;
  }
  if (!shown.is_array()) co_return false;
  for (const auto& index : shown) {
    const auto whole = base::whole_number(index);
    if (!whole || *whole < 0 || *whole >= 10000) continue;
    const int i = static_cast<int>(*whole);
    // Declared inside the loop so that each dialog starts without the failure of the one before.
    // The limits below add up to 500 + 1500 + 3000 + 3000 ms, about 8 s for a dialog that resists
    // every attempt.
    std::exception_ptr failure;
    try {
      cdp::Locator dialog = page.locator(any_dialog).nth(i);
      // A second look, because the dialog may have closed since the script listed it or while an
      // earlier one was being tried.
      if (!co_await dialog.is_visible(500)) continue;
      cdp::Locator button = dialog.locator(sel::BTN_PRIMARY_SEL).first();
      co_await button.wait_for(cdp::ElementState::visible, 1500);
      // The forced click has to wait until the handler is left, because C++ allows no co_await
      // inside a catch block; this flag carries the outcome out. If the forced click fails too,
      // the outer handler takes it and the next dialog is tried.
      bool clicked = false;
      try {
        cdp::ClickOptions o;
        o.timeout_ms = 3000;
        co_await button.click(o);
        clicked = true;
      } catch (const std::exception& e) {
        logger()->debug("dismiss blocking dialog {}: click failed, forcing: {}", i, e.what());
      }
      if (!clicked) {
        cdp::ClickOptions o;
        o.timeout_ms = 3000;
        o.force = true;
        co_await button.click(o);
      }
      co_return true;
    } catch (...) {
      failure = std::current_exception();
    }
    logger()->debug("dismiss blocking dialog {} failed: {}", i, describe(failure));
  }
  co_return false;
}

// Throws when the button does not become visible or when the forced click fails as well, so
// callers that can go on without the click catch it themselves. The wait and both clicks each get
// timeout_ms, up to three times that in all.
awaitable<void> detail::_click_primary_in(cdp::Locator dialog, int timeout_ms) {
  cdp::Locator button = dialog.locator(sel::BTN_PRIMARY_SEL).first();
  co_await button.wait_for(cdp::ElementState::visible, timeout_ms);
  cdp::ClickOptions o;
  o.timeout_ms = timeout_ms;
  std::exception_ptr failure;
  try {
    co_await button.click(o);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  logger()->debug("primary click fell back to force: {}", describe(failure));
  // The same options are used again, so the forced click keeps the timeout of the first.
  o.force = true;
  co_await button.click(o);
}

// The label is the file name, so steps that repeat need a number in it to keep their pictures
// apart.
awaitable<void> StudioUploader::_shot(cdp::Page page, std::string label) {
  std::exception_ptr failure;
  try {
    std::string png = co_await page.screenshot();
    base::write_file_atomic(screenshot_dir / (label + ".png"), png);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logger()->warn("screenshot {} failed: {}", label, describe(failure));
  // In a rehearsal the step is noted even when the picture failed, then with an empty file name.
  if (rehearsal_) _note_step(label, failure ? std::string() : label + ".png");
}

// Writes two files per step under _dom: the digest as JSON and the focus areas as HTML. Focus
// selectors are handled in order until the script's size limit, so the most telling ones belong
// first.
awaitable<void> StudioUploader::_dom_snapshot(cdp::Page page, std::string step, std::vector<std::string> focus) {
  std::exception_ptr failure;
  try {
    auto dir = screenshot_dir / "_dom";
    std::filesystem::create_directories(dir);
    if (focus.empty()) focus.push_back("body");
    Json arg = focus;
    Json r = co_await page.evaluate(kDomSnapshotJs, arg);
    // Caught by the handler of this same method, so it ends as a warning and not as an error for
    // the caller.
    if (!r.is_object() || !r.contains("digest")) throw PublishError("dom snapshot script returned nothing");
    const Json& digest = r["digest"];
    std::string html = r.value("html", std::string());
    // With the replace handler, invalid UTF-8 in page text is substituted; the library's default
    // would throw and lose the snapshot.
    base::write_file_atomic(dir / (step + ".json"), digest.dump(2, ' ', false, Json::error_handler_t::replace));
    std::string header = "<!-- url=" + digest.value("url", std::string()) + " title=" +
                         digest.value("title", std::string()) + " ts=" + digest.value("ts", std::string()) + " -->";
    base::write_file_atomic(dir / (step + ".html"), header + "\n" + html);
    // The script adds up string lengths, which JavaScript counts in UTF-16 units, so the logged KB
    // is an estimate: 2048 units are shown as 2.0 KB.
    double bytes = digest.value("html_bytes", 0.0);
    logger()->info("dom snapshot [{}] saved ({} e2e nodes, {} dialogs, html {:.1f} KB)", step, digest["data_e2e"].size(),
               digest["dialogs"].size(), bytes / 1024.0);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logger()->warn("dom snapshot [{}] failed: {}", step, describe(failure));
}

awaitable<void> StudioUploader::_nuke_joyride(cdp::Page page) {
  std::exception_ptr failure;
  try {
    // The style rule is added besides removing the element, so a portal the page creates later
    // under the same id stays hidden. It lasts as long as the document does; after a navigation
    // this has to run again.
    Json css = "#" + sel::JOYRIDE_PORTAL_ID + " { display:none !important; }";
    co_await page.evaluate(
        "(css) => { const s = document.createElement('style'); s.textContent = css;"
        " (document.head || document.documentElement).appendChild(s); }",
        css);
    Json id = sel::JOYRIDE_PORTAL_ID;
    co_await page.evaluate("(id) => { const e = document.getElementById(id); if (e) e.remove(); }", id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logger()->debug("joyride nuke: {}", describe(failure));
}

awaitable<void> StudioUploader::_dismiss_blocking_modal(cdp::Page page) {
  std::exception_ptr failure;
  try {
    // 400 ms comes to 250 ms per title, which keeps the check short in the usual case of no such
    // modal.
    auto modal = co_await detail::_find_titled_modal(page, sel::MODAL_DISCARD_CONFIRM, 400);
    if (modal) {
      logger()->info("closing stuck Discard-confirm modal");
      co_await detail::_click_primary_in(*modal);
      co_await sleep_for(0.8);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logger()->warn("dismiss blocking modal failed: {}", describe(failure));
}

// The order follows the page: a confirmation left open from before is closed first, then the draft
// popup is discarded, then the confirmation which that click may open is answered.
awaitable<void> StudioUploader::_dismiss_draft_popup(cdp::Page page) {
  co_await _dismiss_blocking_modal(page);
  cdp::Locator discard = page.locator(sel::DRAFT_POPUP_DISCARD).first();
  // Stays false when the probe fails, so a failed look is treated like an absent popup.
  bool visible = false;
  try {
    visible = co_await discard.is_visible(1500);
  } catch (const std::exception& e) {
    logger()->debug("draft popup probe failed: {}", e.what());
  }
  if (!visible) co_return;
  logger()->info("draft popup — clicking Discard (neutral button in draft container)");
  std::exception_ptr failure;
  try {
    co_await discard.click();
    co_await sleep_for(0.4);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logger()->warn("draft discard click failed: {}", describe(failure));
    // Without the discard click there is no confirmation to wait for. Leaving here also means that
    // `failure` is still empty when the confirm step below uses it again.
    co_return;
  }
  auto modal = co_await detail::_find_titled_modal(page, sel::MODAL_DISCARD_CONFIRM, 2500);
  if (!modal) {
    logger()->info("no discard confirmation modal");
    co_return;
  }
  try {
    co_await detail::_click_primary_in(*modal);
    co_await sleep_for(1.0);
    logger()->info("confirmed discard");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logger()->warn("confirm discard click failed: {}", describe(failure));
}

}  // namespace zentrel::uploader
