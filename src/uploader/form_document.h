#pragma once
// The form is filled in on one document. A page that reloads meanwhile comes back without what was
// set (caption, product, schedule, switches) yet may offer the uploaded video ready to post; posting
// it would publish something other than what was asked. The document is marked once the upload is
// in, and the mark is required before posting or saving a draft.
#include <boost/asio/awaitable.hpp>

#include "cdp/page.h"

namespace zentrel::uploader {

boost::asio::awaitable<void> mark_form_document(cdp::Page page);

// PublishError when the page is no longer the document that was marked.
boost::asio::awaitable<void> require_marked_form_document(cdp::Page page);

}  // namespace zentrel::uploader
