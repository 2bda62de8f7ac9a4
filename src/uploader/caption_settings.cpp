// The form steps without a picker: caption, privacy, advanced settings, the disclosure switches
// and the content check. All but the caption are lenient: what is absent or does not react is
// logged and the flow goes on.
#include "base/log.h"
#include "base/sleeper.h"
#include "base/text.h"
#include "cdp/errors.h"
#include "uploader/editor_selection.h"
#include "uploader/step_rules.h"
#include "uploader/studio_uploader.h"
#include "uploader/tiktok_selectors.h"

namespace zentrel::uploader {

namespace asio = boost::asio;
namespace selectors = tiktok_selectors;

namespace {

const log::UnitLogger logger{"uploader"};

std::size_t utf8_chars(const std::string& s) { return base::utf8_length(s); }

// Compares the attribute in script instead of building a selector from the value, so the value
// needs no quoting.
const char* SCROLL_INTO_VIEW_JS = R"JS((value) => {
  const el = Array.from(document.querySelectorAll('[data-e2e]')).find((e) => e.getAttribute('data-e2e') === value);
  if (el) el.scrollIntoView({block: 'center'});
})JS";

// A click made by script needs no pointer position, so it reaches an element that is covered or
// scrolled out of view. False means that nothing matched.
const char* JS_CLICK_JS = R"JS((sel) => {
  const el = document.querySelector(sel);
  if (!el) return false;
  el.click();
  return true;
})JS";

// A missing element gives false, so a wait on this goes on until it appears. String() covers
// elements whose className is not plain text, such as SVG.
const char* ADVANCED_EXPANDED_JS = R"JS((sel) => {
  const el = document.querySelector(sel);
  return !!el && !String(el.className || '').includes('collapsed');
})JS";

std::string state_text(const std::optional<std::string>& s) { return s ? *s : "None"; }

}  // namespace

// Replaces the editor's whole content: select everything, then insert over the selection. A
// missing editor is not tolerated here as missing controls are in the other steps.
asio::awaitable<void> StudioUploader::_fill_caption(cdp::Page page, std::string caption) {
  auto editor = co_await detail::_require_locator(page, selectors::CAPTION_EDITOR, "caption editor", 15000);
  co_await editor.click();
  co_await sleep_for(0.3);
  co_await page.press(select_all_chord);
  co_await sleep_for(0.2);
  // Has to come before the insert, because text inserted without a selection would be added to
  // what the editor already holds.
  co_await ensure_content_selected(page, editor.chain().front().selector, "caption editor");
  co_await page.insert_text(caption);
  co_await sleep_for(0.4);
  co_await page.press("Escape");
  co_await sleep_for(0.3);

  // Reading back serves only the log. A failed read leaves this unset, and a difference gives a
  // warning without a second attempt.
  std::optional<std::string> actual;
  try {
    auto text = co_await editor.text_content();
    actual = base::trim(text.value_or(""));
  } catch (const std::exception& e) {
    logger()->debug("caption text_content read failed: {}", e.what());
  }
  logger()->info("caption intended={} actual={}", quoted_literal(caption), actual ? quoted_literal(*actual) : "None");
  const std::string wanted = base::trim(caption);
  // Both sides are trimmed, so outer white space is no mismatch. An empty reading gives no
  // warning.
  if (actual && !actual->empty() && *actual != wanted)
    logger()->warn("caption mismatch: actual {} chars vs wanted {}", utf8_chars(*actual), utf8_chars(wanted));
  try {
    cdp::ClickOptions at;
    at.timeout_ms = 1500;
    // Clicks near the top left corner of the body, with a short time-out because the result does
    // not matter to the caption.
    at.position = cdp::Position{10, 10};
    co_await page.locator("body").click(at);
  } catch (const std::exception&) {
    // leaving the editor is a courtesy; the caption is already in
  }
}

// Picks the option by its position in the list and not by its text, so PRIVACY_INDEX has to match
// the order in which the page shows the options.
asio::awaitable<void> StudioUploader::_set_privacy(cdp::Page page, std::string privacy) {
  const std::string name = base::lower_ascii(privacy);
  const int idx = selectors::PRIVACY_INDEX(name);
  if (idx < 0) {
    logger()->warn("unknown privacy {}, skipping", privacy);
    co_return;
  }
  auto trigger = co_await detail::_try_locators(page, selectors::PRIVACY_DROPDOWN_TRIGGER, 3000);
  if (!trigger) {
    logger()->warn("privacy dropdown trigger not found");
    co_return;
  }
  std::string failure;
  try {
    co_await trigger->click();
    co_await sleep_for(0.5);
    auto options = page.locator(selectors::PRIVACY_OPTION);
    const int count = co_await options.count();
    // The index counts from 0: index 2 needs at least three options. With fewer, the dropdown is
    // closed again so that it does not stay open over the next steps.
    if (count <= idx) {
      logger()->warn("privacy: only {} options, wanted idx {}; closing dropdown", count, idx);
      co_await page.press("Escape");
      co_return;
    }
    co_await options.nth(idx).click();
    logger()->info("privacy -> {} (idx {})", privacy, idx);
    co_await sleep_for(0.4);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The Escape is sent here because co_await is not allowed in the catch handler above; failure
  // carries the text across.
  if (!failure.empty()) {
    logger()->warn("privacy set failed: {}", failure);
    try {
      co_await page.press("Escape");
    } catch (const std::exception&) {
      // the dropdown may already be gone with the page
    }
  }
}

asio::awaitable<void> StudioUploader::_expand_advanced_settings(cdp::Page page) {
  const std::string sel = std::string("[data-e2e=\"") + selectors::ADVANCED_SETTINGS_CONTAINER + "\"]";
  auto container = page.locator(sel).first();
  std::string lookup_failure;
  bool absent = false;
  try {
    // A time-out means the container is absent, which is logged as information; other errors are
    // logged as warnings. Both end the step without failing the flow.
    co_await container.wait_for(cdp::ElementState::attached, 5000);
  } catch (const cdp::TimeoutError&) {
    absent = true;
  } catch (const std::exception& e) {
    lookup_failure = e.what();
  }
  if (absent) {
    logger()->info("advanced settings container not found — may already be expanded or absent");
    co_return;
  }
  if (!lookup_failure.empty()) {
    logger()->warn("advanced settings lookup failed: {}", lookup_failure);
    co_return;
  }
  std::string failure;
  try {
    auto cls = (co_await container.get_attribute("class")).value_or("");
    // The class is the only sign of the state: any class text containing "collapsed" means closed,
    // and a missing class attribute counts as expanded.
    if (cls.find("collapsed") == std::string::npos) {
      logger()->info("advanced settings already expanded");
      co_return;
    }
    cdp::ClickOptions o;
    o.timeout_ms = 3000;
    co_await container.locator(".more-btn").first().click(o);
    // The click alone proves nothing, so this waits up to 5 s for "collapsed" to leave the class.
    // The script's querySelector and first() above both take the first match of sel.
    co_await page.wait_for_function(ADVANCED_EXPANDED_JS, sel, 5000);
    logger()->info("expanded publish options via Mostrar más");
    co_await sleep_for(0.3);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) logger()->warn("expand advanced settings failed: {}", failure);
}

// Reads the state, clicks only if it differs from the wanted one, then reads it again for the log.
// The switch is not clicked a second time if it did not react.
asio::awaitable<void> StudioUploader::_set_switch(cdp::Page page, std::string container_de2e, bool desired,
                                                  std::string label) {
  const std::string sel = "[data-e2e=\"" + container_de2e + "\"] .Switch__content";
  auto sw = page.locator(sel).first();
  bool absent = false;
  try {
    // Only a time-out counts as absent; other errors from this wait go to the caller.
    co_await sw.wait_for(cdp::ElementState::attached, 5000);
  } catch (const cdp::TimeoutError&) {
    absent = true;
  }
  if (absent) {
    logger()->warn("{} switch not in DOM", label);
    co_return;
  }
  try {
    co_await page.evaluate(SCROLL_INTO_VIEW_JS, container_de2e);
    co_await sleep_for(0.3);
  } catch (const std::exception&) {
    // scrolling only helps the screenshots
  }
  const std::string desired_text = desired ? "True" : "False";
  auto state = co_await sw.get_attribute("data-state");
  logger()->info("{} is {}, desired={}", label, state_text(state), desired_text);
  // A state other than "checked", including a missing attribute, counts as off. With desired false
  // it ends here; with desired true the click follows.
  if ((state && *state == "checked") == desired) co_return;

  std::string failure;
  try {
    auto clicked = co_await page.evaluate(JS_CLICK_JS, sel, "JS_CLICK_JS");
    if (!clicked.is_boolean() || !clicked.get<bool>()) {
      logger()->warn("{} wrapper not found for JS click", label);
      co_return;
    }
    co_await sleep_for(0.4);
    // A confirmation dialog is looked for only when switching on. If none is found, the flow goes
    // straight on to reading the state.
    if (desired) {
      auto dialog = co_await detail::_find_titled_modal(page, selectors::MODAL_AI_LABEL, 2000);
      if (dialog) {
        logger()->info("{} confirmation dialog — clicking primary", label);
        std::string click_failure;
        try {
          co_await detail::_click_primary_in(*dialog);
          co_await sleep_for(0.5);
        } catch (const std::exception& e) {
          click_failure = e.what();
        }
        // A failed confirmation is only logged; the state read next shows whether the switch
        // changed anyway.
        if (!click_failure.empty()) logger()->warn("{} confirm primary click failed: {}", label, click_failure);
      }
    }
    auto after = co_await sw.get_attribute("data-state");
    logger()->info("{} after click: {}", label, state_text(after));
    const std::string expect = desired ? "checked" : "unchecked";
    // A missing attribute becomes "" and matches neither word, so it is reported whichever state
    // was wanted.
    if (after.value_or("") != expect)
      logger()->warn("{} state did not update to desired ({} vs {})", label, state_text(after), desired_text);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) logger()->warn("{} click failed: {}", label, failure);
}

// Leaves both finding and toggling the switch to page scripts that answer with an object; an
// answer of another shape is treated as not found or not toggled.
asio::awaitable<void> StudioUploader::_set_content_check(cdp::Page page, bool desired) {
  auto probe = co_await page.evaluate(selectors::CONTENT_CHECK_LITE_JS, nullptr, "CONTENT_CHECK_LITE_JS");
  if (!probe.is_object() || !probe.value("found", false)) {
    logger()->warn("content_check switch not found in DOM");
    co_return;
  }
  const std::string state =
      probe.contains("state") && probe["state"].is_string() ? probe["state"].get<std::string>() : "None";
  logger()->info("content_check is {}, desired={}", state, desired ? "True" : "False");
  // As with the other switches, an unknown state counts as off, so a toggle is attempted only when
  // on is wanted.
  if ((state == "checked") == desired) co_return;
  auto toggled = co_await page.evaluate(selectors::CONTENT_CHECK_LITE_TOGGLE_JS, nullptr, "CONTENT_CHECK_LITE_TOGGLE_JS");
  if (!toggled.is_object() || !toggled.value("toggled", false)) {
    logger()->warn("content_check toggle failed: {}", toggled.is_object() ? toggled.value("reason", "?") : "?");
    co_return;
  }
  co_await sleep_for(0.5);
  // The toggle script reports the new state itself. It is logged and not compared with the wanted
  // one.
  const auto& after = toggled["after"];
  logger()->info("content_check after click: {}", after.is_string() ? after.get<std::string>() : "None");
}

}  // namespace zentrel::uploader
