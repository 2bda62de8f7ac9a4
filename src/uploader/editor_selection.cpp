/*
 * Asks the page whether the current selection spans the whole text of an editable element and, if
 * it does not, selects that text by script. Each of the two page calls looks the element up again
 * by selector, so an element that disappears between them is still noticed and reported.
 */
#include "uploader/editor_selection.h"

#include "base/log.h"
#include "uploader/failures.h"

namespace zentrel::uploader {

namespace {

const log::UnitLogger logger{"uploader"};

// Compared without white space: an editor's line breaks are elements, which a selection's text
// renders as line feeds while textContent leaves them out.
const char* const kSelectionCoversJs = R"JS((sel) => {
  const e = document.querySelector(sel);
  if (!e) return { found: false };
  const squeeze = (t) => String(t || '').replace(/\s+/g, '');
  const content = squeeze(e.textContent);
  if (!content) return { found: true, covers: true };
  const s = window.getSelection();
  if (!s || !s.rangeCount) return { found: true, covers: false };
  const r = s.getRangeAt(0);
  const inside = e.contains(r.commonAncestorContainer) || r.commonAncestorContainer.contains(e);
  return { found: true, covers: inside && squeeze(r.toString()) === content };
})JS";

// Old ranges are cleared first because Chromium ignores addRange while another range exists.
// Inputs and text areas hold their value outside the DOM tree, so a range cannot cover it and
// select() is used instead.
const char* const kSelectContentJs = R"JS((sel) => {
  const e = document.querySelector(sel);
  if (!e) return false;
  e.focus();
  const s = window.getSelection();
  s.removeAllRanges();
  if (e.tagName === 'INPUT' || e.tagName === 'TEXTAREA') { e.select(); return true; }
  const range = document.createRange();
  range.selectNodeContents(e);
  s.addRange(range);
  return true;
})JS";

}  // namespace

boost::asio::awaitable<bool> ensure_content_selected(cdp::Page page, std::string selector, std::string what) {
  cdp::Json probe = co_await page.evaluate(kSelectionCoversJs, selector, "selection check of " + what);
  // A reply that is not an object counts as a vanished element, so the insertion cannot go ahead
  // on an unknown state.
  if (!probe.is_object() || !probe.value("found", false)) throw PublishError(what + " vanished before the insertion");
  if (probe.value("covers", false)) co_return true;
  logger()->info("{}: select-all chord left the content unselected — selecting it by script", what);
  cdp::Json done = co_await page.evaluate(kSelectContentJs, selector, "content selection of " + what);
  if (!done.is_boolean() || !done.get<bool>()) throw PublishError(what + " vanished before the insertion");
  co_return false;
}

}  // namespace zentrel::uploader
