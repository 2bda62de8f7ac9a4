#pragma once
// Making sure an editable element's whole content is selected before a text insertion replaces it.
// The select-all chord reaches the editing command only when the browser's user agent names the
// system the chord belongs to, and account browsers disguise their user agent; so after the chord
// the page is asked whether the selection covers the content, and the content is selected by a
// script range when it does not.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cdp/page.h"

namespace zentrel::uploader {

// `selector`'s first match is the element. Returns true when the chord's selection already covered
// the content (or there is no content to cover), false when a script range had to select it.
// An element that is gone fails with PublishError naming `what`.
boost::asio::awaitable<bool> ensure_content_selected(cdp::Page page, std::string selector, std::string what);

}  // namespace zentrel::uploader
