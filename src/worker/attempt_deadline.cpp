/*
 * Puts a time limit on one publish attempt by racing it through base::with_timeout.
 */
#include "worker/attempt_deadline.h"

#include <chrono>
#include <cmath>
#include <string>

#include "base/race.h"
#include "cdp/errors.h"

namespace zentrel::worker {

boost::asio::awaitable<uploader::PublishResult> within_attempt_deadline(
    boost::asio::awaitable<uploader::PublishResult> attempt, double seconds) {
  // The limit is rounded to milliseconds but the message to whole seconds: 90.4 gives a limit of
  // 90400 ms and a text ending in "90s".
  const auto limit = std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
  const std::string text = "publish attempt exceeded its deadline of " + std::to_string(std::llround(seconds)) + "s";
  base::TimeoutFn on_timeout = [text] { return std::make_exception_ptr(cdp::TimeoutError(text)); };
  co_return co_await base::with_timeout(std::move(attempt), limit, on_timeout);
}

}  // namespace zentrel::worker
