#pragma once
// A whole publish attempt runs against a deadline, so a page that freezes, loops or never answers
// can hold an account's slot no longer than that, whatever each single step allows.
#include <boost/asio/awaitable.hpp>

#include "uploader/studio_uploader.h"

namespace zentrel::worker {

// Runs the attempt; when it has not ended after `seconds` it is cancelled and a cdp::TimeoutError
// "publish attempt exceeded its deadline of <n>s" is thrown (an ordinary, retried failure).
boost::asio::awaitable<uploader::PublishResult> within_attempt_deadline(
    boost::asio::awaitable<uploader::PublishResult> attempt, double seconds);

}  // namespace zentrel::worker
