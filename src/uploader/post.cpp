// Posting (or saving a draft) and reading the outcome: the dialogs the service may open after the
// post button, and the signs that the post went through.
#include <chrono>
#include <functional>

#include "base/log.h"
#include "base/sleeper.h"
#include "cdp/errors.h"
#include "cdp/page_state.h"
#include "uploader/diagnostics_names.h"
#include "uploader/failure_texts.h"
#include "uploader/failures.h"
#include "uploader/open_dialog.h"
#include "uploader/step_rules.h"
#include "uploader/studio_uploader.h"
#include "uploader/tiktok_selectors.h"

namespace zentrel::uploader {

namespace asio = boost::asio;
namespace selectors = tiktok_selectors;

namespace {

// Clicks the post button, answers the dialogs that follow, and then watches the page until it
// shows an outcome; saving a draft is a shorter path of its own. In _post, the click loop
// classifies what opened after each click and either clicks again, throws, or moves on to the
// watch loop, which ends with a result or an exception. The member post_clicked_ is shared between
// attempts, so that the hook before the first click is not repeated once it has succeeded.
// Evidence is saved before the dialog and timeout errors are thrown.
const log::UnitLogger logger{"uploader"};

// The first dialog with a size decides, and the order of tests matters. Replace comes first, so a
// dialog with both a Replace and a Post label counts as restricted and is not confirmed. Labels
// are compared by substring and before any button text: an aria-label "Publicar ahora" contains
// "Publicar" and gives continue_to_post, while the same words as plain text on an unlabelled
// primary button give pre_publish_review.
const char* CLASSIFY_DIALOG_JS = R"JS(() => {
  const dialogs = Array.from(document.querySelectorAll('[role="dialog"][class*="TUXModal"]'));
  for (const d of dialogs) {
    const r = d.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const h = d.querySelector('h1, h2, [class*="Title"]:not(button):not(span)');
    const title = h ? Array.from((h.textContent || '').trim()).slice(0, 200).join('') : '(no heading)';
    const labelled = (words) => Array.from(d.querySelectorAll('button')).some((b) => {
      const l = b.getAttribute('aria-label');
      return l !== null && words.some((w) => l.includes(w));
    });
    if (labelled(['Reemplazar', 'Replace'])) return {type: 'content_restricted', title};
    if (labelled(['Activar', 'Activate'])) return {type: 'ai_label', title};
    if (labelled(['Publicar', 'Post'])) return {type: 'continue_to_post', title};
    // The "Post now" confirmation some accounts get: its primary button carries no label, only the text.
    const postNow = Array.from(d.querySelectorAll('button.TUXButton--primary')).some((b) =>
      /^post\s*now$/.test((b.textContent || '').trim().toLowerCase()));
    if (postNow) return {type: 'continue_to_post', title};
    const review = Array.from(d.querySelectorAll('button.TUXButton--primary')).some((b) =>
      /publicar\s*ahora|publish\s*now/.test((b.textContent || '').trim().toLowerCase()));
    if (review) return {type: 'pre_publish_review', title};
    return {type: 'unknown', title};
  }
  return {type: 'none', title: ''};
})JS";

// A shown notice (a toast, or an element of role status or alert) that says success by its class
// ("Toast--success") or its text. An attribute merely containing "success" elsewhere on the page
// (a banner's data-e2e, a hidden template) is no sign: such elements are there before the post.
const char* SUCCESS_NOTICE_JS = R"JS(() => {
  const said = /\b(publicad[oa]s?|published|posted|programad[oa]|scheduled)\b/i;
  const notices = document.querySelectorAll('[class*="Toast"], [role="status"], [role="alert"]');
  for (const e of notices) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const cls = typeof e.className === 'string' ? e.className : (e.getAttribute('class') || '');
    const text = (e.textContent || '').trim();
    if (/(^|[\s_-])success\b/i.test(cls) || said.test(text)) return Array.from(text).slice(0, 100).join('');
  }
  return null;
})JS";

// The same selector as in CLASSIFY_DIALOG_JS. Change both together, because _post classifies
// through the script and clicks through this one.
const char* MODAL_DIALOG = "[role=\"dialog\"][class*=\"TUXModal\"]";

// The dialog selectors stand before body so that they are saved even when body runs into the
// snapshot's size limit.
const std::vector<std::string> POST_CLICK_FOCUS = {"[role=\"dialog\"]", "[data-floating-ui-portal]",
                                                   "[class*=\"TUXModal\"]", "body"};

// Every address without the upload fragment counts as having left, whatever page it leads to, so
// callers that care about the destination have to test for it themselves.
bool left_upload_page(const std::string& url) {
  return url.find(selectors::POST_SUCCESS_URL_EXCLUDES) == std::string::npos;
}

// The kind the classification script names; a name it does not use counts as no dialog.
DialogKind dialog_kind_named(const std::string& type) {
  static const std::pair<const char*, DialogKind> kinds[] = {
      {"content_restricted", DialogKind::content_restricted}, {"ai_label", DialogKind::ai_label},
      {"continue_to_post", DialogKind::continue_to_post},     {"pre_publish_review", DialogKind::pre_publish_review},
      {"unknown", DialogKind::unknown},
  };
  for (const auto& [name, kind] : kinds)
    if (type == name) return kind;
  // The script's own "none" ends here too, as it has no row in the table. A new type added to the
  // script needs a row, or _post will take its dialog for no dialog and stop clicking.
  return DialogKind::none;
}

}  // namespace

// Called ahead of each click attempt. On attempt 1 it runs the hook and sets the flag; on attempt
// 2 it returns at the flag.
asio::awaitable<void> StudioUploader::_before_first_post_click() {
  _refuse_in_rehearsal("Post");
  if (post_clicked_) co_return;
  if (before_post_click_) co_await before_post_click_();
  // Set only after the hook has returned: a hook that throws leaves the flag false, and the click
  // does not happen. It is set before the click itself, because a click reported as failed may
  // still have reached the page.
  post_clicked_ = true;
}

// An answer that is no object gives kind none. Errors other than a lost page context go on to the
// caller.
asio::awaitable<OpenDialog> StudioUploader::_classify_open_dialog(cdp::Page page) {
  cdp::Json r;
  bool navigated = false;
  try {
    r = co_await page.evaluate(CLASSIFY_DIALOG_JS, nullptr, "CLASSIFY_DIALOG_JS");
  } catch (const cdp::Error& e) {
    // A successful post leaves the page: the document the script ran in is gone. That is a sign to
    // look at the address again, not a failure.
    if (!cdp::detail::is_context_lost(e)) throw;
    navigated = true;
  }
  if (navigated) {
    logger()->info("the page navigated while its dialogs were read (now at {})", page.url());
    co_return OpenDialog{DialogKind::navigated, ""};
  }
  OpenDialog open;
  if (!r.is_object()) co_return open;
  open.kind = dialog_kind_named(r.value("type", "none"));
  open.title = r.value("title", "");
  co_return open;
}

// Returns "ok" with the address once a sign of success is seen. Otherwise it throws: LoginRequired
// for a sign-in page, ContentRestricted for a flagged video, PublishError for an unknown dialog or
// for no sign in time.
asio::awaitable<PublishResult> StudioUploader::_post(cdp::Page page) {
  _refuse_in_rehearsal("Post");
  auto button = co_await detail::_require_locator(page, selectors::POST_BUTTON, "post button", 10000);

  // In this loop `continue` means clicking Post again and `break` means going on to watch for the
  // outcome. Using up all attempts also leads to the watch, since an earlier click may have gone
  // through.
  for (int n = 1; n <= diagnostics::POST_CLICK_ATTEMPTS; ++n) {
    std::string click_failure;
    // Kept outside the try, so a refusal by the hook ends the post instead of being counted as a
    // failed click.
    co_await _before_first_post_click();
    try {
      cdp::ClickOptions o;
      o.timeout_ms = 8000;
      co_await button.click(o);
    } catch (const std::exception& e) {
      click_failure = e.what();
    }
    if (!click_failure.empty()) {
      logger()->warn("post click attempt {}: {}", n, click_failure);
      // A dialog lying over the button is one cause of a failed click. The answer only decides the
      // log line; the next attempt follows after 1 s either way.
      if (co_await detail::_dismiss_any_blocking_dialog(page))
        logger()->info("post-click attempt {} blocked by a dialog — dismissed via structural fallback, retrying", n);
      co_await sleep_for(1.0);
      continue;
    }
    // Gives a dialog time to open. With the 0.8 s further down, classification starts at least 2.3
    // s after the click.
    co_await sleep_for(1.5);
    // The attempt number keeps the evidence apart: the second click writes 06_post_click_2.
    const std::string label = "06_post_click_" + std::to_string(n);
    co_await _shot(page, label);
    co_await _dom_snapshot(page, label, POST_CLICK_FOCUS);
    co_await sleep_for(0.8);

    const OpenDialog open = co_await _classify_open_dialog(page);
    const std::string& title = open.title;
    auto dialog = page.locator(MODAL_DIALOG).first();
    if (open.kind == DialogKind::content_restricted) {
      const std::string l = diagnostics::restricted_at_click(n);
      co_await _shot(page, l);
      co_await _dom_snapshot(page, l, POST_CLICK_FOCUS);
      throw ContentRestricted(failure_wording::restricted(title));
    }
    // A dialog that is not recognised is not clicked, because its primary button could do
    // anything; the post stops here with evidence saved.
    if (open.kind == DialogKind::unknown) {
      const std::string l = diagnostics::unknown_dialog_at_click(n);
      co_await _shot(page, l);
      co_await _dom_snapshot(page, l, POST_CLICK_FOCUS);
      throw PublishError(failure_wording::unknown_dialog(n, title, l));
    }
    // Navigated is not yet success: the watch loop reads the new address and decides between a
    // finished post and a sign-in page.
    if (open.kind == DialogKind::none || open.kind == DialogKind::navigated) break;
    std::string confirm_failure;
    // Turning on the label does not post the video, so Post has to be clicked again whether or not
    // this click worked. Each such round uses up one attempt.
    if (open.kind == DialogKind::ai_label) {
      logger()->info("AI-label dialog (title={}) — clicking primary", quoted_literal(title));
      try {
        co_await detail::_click_primary_in(dialog);
        co_await sleep_for(0.5);
      } catch (const std::exception& e) {
        confirm_failure = e.what();
      }
      if (!confirm_failure.empty()) logger()->warn("ai-label dismiss failed: {}", confirm_failure);
      continue;
    }
    // Here the primary button itself confirms the post. After a successful click another Post
    // click could send it twice, so the loop ends; only a failed one leads to a new attempt.
    if (open.kind == DialogKind::continue_to_post) {
      logger()->info("'Continue to post?' dialog (title={}) — clicking primary", quoted_literal(title));
      try {
        co_await detail::_click_primary_in(dialog);
      } catch (const std::exception& e) {
        confirm_failure = e.what();
      }
      if (!confirm_failure.empty()) {
        logger()->warn("continue-to-post primary click failed: {}", confirm_failure);
        continue;
      }
      co_await _shot(page, "06b_continue_confirmed_" + std::to_string(n));
      break;
    }
    if (open.kind == DialogKind::pre_publish_review) {
      logger()->info("'Continue publishing before review?' dialog (title={}) — clicking 'Publicar ahora'",
                 quoted_literal(title));
      try {
        co_await detail::_click_primary_in(dialog);
      } catch (const std::exception& e) {
        confirm_failure = e.what();
      }
      if (!confirm_failure.empty()) {
        logger()->warn("pre_publish_review primary click failed: {}", confirm_failure);
        continue;
      }
      co_await _shot(page, "06f_pre_publish_review_" + std::to_string(n));
      break;
    }
    // All present dialog kinds are dealt with above; a kind added later without a branch would end
    // up in the watch loop.
    break;
  }

  // A steady clock, so that a change of the system time cannot stretch or cut the wait. The limit
  // is tested only between rounds, and a round begun at 179 s still runs to its end.
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(180)) {
    const std::string url = page.url();
    // Sent to sign in instead of on to the posts: the session ended, the post did not go through.
    if (url.find(selectors::LOGIN_REDIRECT_URL_CONTAINS) != std::string::npos)
      throw LoginRequired(failure_wording::login_page(url));
    // Tested after the sign-in address, because left_upload_page would accept a sign-in page as
    // well if its address lacks the upload fragment.
    if (left_upload_page(url)) {
      logger()->info("redirected to {}", url);
      co_await _shot(page, "07_post_success");
      PublishResult done{"ok", url};
      co_return done;
    }
    cdp::Json notice;
    try {
      notice = co_await page.evaluate(SUCCESS_NOTICE_JS, nullptr, "SUCCESS_NOTICE_JS");
    } catch (const std::exception&) {
      notice = nullptr;  // a failing look counts as none
    }
    // An empty string counts as well: the script returns one for a shown notice whose class says
    // success but which has no text.
    if (notice.is_string()) {
      logger()->info("post-success toast: {}", quoted_literal(notice.get<std::string>()));
      co_await _shot(page, "07_post_success_toast");
      PublishResult done{"ok", page.url()};
      co_return done;
    }
    // Dialogs can also open late, after the click loop has ended. If the page is leaving at this
    // moment the kind is navigated, no branch applies, and the next round reads the new address.
    const OpenDialog open = co_await _classify_open_dialog(page);
    const std::string& title = open.title;
    if (open.kind == DialogKind::content_restricted) {
      const std::string l(diagnostics::RESTRICTED_AFTER_POST);
      co_await _shot(page, l);
      co_await _dom_snapshot(page, l, POST_CLICK_FOCUS);
      throw ContentRestricted(failure_wording::restricted(title));
    }
    if (open.kind == DialogKind::unknown) {
      const std::string l(diagnostics::UNKNOWN_DIALOG_AFTER_POST);
      co_await _shot(page, l);
      co_await _dom_snapshot(page, l, POST_CLICK_FOCUS);
      // Click attempts are numbered from 1, so 0 marks a dialog that belongs to none of them.
      throw PublishError(failure_wording::unknown_dialog(0, title, l));
    }
    if (open.kind == DialogKind::pre_publish_review) {
      logger()->info("'Continue publishing before review?' dialog appeared during post-wait — clicking primary");
      std::string confirm_failure;
      try {
        co_await detail::_click_primary_in(page.locator(MODAL_DIALOG).first());
      } catch (const std::exception& e) {
        confirm_failure = e.what();
      }
      if (!confirm_failure.empty()) {
        logger()->warn("pre_publish_review primary click failed during post-wait: {}", confirm_failure);
        continue;
      }
      co_await _shot(page, "07_pre_publish_review_confirmed");
      co_await sleep_for(1.0);
      // Confirming is no proof of the post, so the watch goes on until the address or a notice
      // shows it.
      continue;
    }
    co_await sleep_for(1.0);
  }
  co_await _shot(page, "07_post_result_unclear");
  {
    // Other focus areas than after a click: the question now is which success sign was missed, so
    // notices and post markers come first.
    const std::vector<std::string> focus = {"[class*=\"Toast\"]", "[data-e2e*=\"post\"]", "[data-e2e*=\"success\"]",
                                            "[role=\"status\"]", "body"};
    co_await _dom_snapshot(page, "07_post_timeout", focus);
  }
  // The number is the limit of the loop above in seconds; change them together.
  throw PublishError(failure_wording::post_timeout(180));
}

// One click without retries: an error from it goes straight to the caller.
asio::awaitable<PublishResult> StudioUploader::_save_draft(cdp::Page page) {
  _refuse_in_rehearsal("Save draft");
  auto button = co_await detail::_require_locator(page, selectors::SAVE_DRAFT_BUTTON, "save draft button", 10000);
  co_await button.click();
  co_await _shot(page, "06_save_draft_clicked");
  try {
    std::function<bool(const std::string&)> away = left_upload_page;
    // Waits up to 30 s for the page to move on. Only the timeout is tolerated; other errors still
    // fail the draft.
    co_await page.wait_for_url(away, "leave the upload page", 30000);
  } catch (const cdp::TimeoutError&) {
    // a draft counts as saved whether or not the page moved on
  }
  co_await sleep_for(0.5);
  co_await _shot(page, "07_draft_saved");
  // May still be the upload page's address, when the wait above timed out.
  const std::string url = page.url();
  logger()->info("draft saved; final url={}", url);
  PublishResult done{"draft", url};
  co_return done;
}

}  // namespace zentrel::uploader
