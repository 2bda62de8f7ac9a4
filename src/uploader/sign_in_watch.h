#pragma once
// The upload steps raced against the page's address: once the upload page was open, a sign-in
// address means the account's session ended mid-flow (a server redirect or a script sending the page
// there), and the attempt ends with LoginRequired at once instead of failing later at whatever step
// was looking for an element that is gone.
#include <boost/asio/awaitable.hpp>

#include "cdp/page.h"
#include "uploader/studio_uploader.h"

namespace zentrel::uploader {

// Runs `steps` on `page`; throws LoginRequired ("login page detected at <address>") when the page
// shows a sign-in address after having shown the upload page, cancelling the steps.
boost::asio::awaitable<PublishResult> until_signed_out(cdp::Page page, boost::asio::awaitable<PublishResult> steps);

}  // namespace zentrel::uploader
