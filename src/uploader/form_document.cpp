/*
 * Sets a flag on the page's window object and later insists that it is still there. A newly loaded
 * document gets a fresh window without the flag, whereas changes made within the same document
 * keep it.
 */
#include "uploader/form_document.h"

#include "base/log.h"
#include "uploader/failures.h"

namespace zentrel::uploader {

namespace {

const log::UnitLogger logger{"uploader"};

const char* const MARK_JS = "() => { window.__zentrelFormDocument = true; }";
const char* const MARKED_JS = "() => window.__zentrelFormDocument === true";

}  // namespace

boost::asio::awaitable<void> mark_form_document(cdp::Page page) { co_await page.evaluate(MARK_JS, nullptr, "mark form"); }

boost::asio::awaitable<void> require_marked_form_document(cdp::Page page) {
  const auto marked = co_await page.evaluate(MARKED_JS, nullptr, "form mark");
  // Only a literal true passes; any other reply counts as a reloaded page.
  if (marked.is_boolean() && marked.get<bool>()) co_return;
  logger()->warn("the upload page was loaded again while the form was filled (now at {})", page.url());
  throw PublishError("upload page reloaded while the form was filled — caption and settings lost, not submitted");
}

}  // namespace zentrel::uploader
