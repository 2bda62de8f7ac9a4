#include "uploader/sign_in_watch.h"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "base/race.h"
#include "uploader/failure_texts.h"
#include "uploader/failures.h"
#include "uploader/tiktok_selectors.h"

namespace zentrel::uploader {

namespace asio = boost::asio;
namespace selectors = tiktok_selectors;

namespace {

const log::UnitLogger logger{"uploader"};

// The address is kept current by the page's navigation events; looking at it costs no round trip.
constexpr std::chrono::milliseconds kLookEvery{250};

bool on_sign_in_page(const std::string& url) { return url.find(selectors::LOGIN_REDIRECT_URL_CONTAINS) != std::string::npos; }
bool on_upload_page(const std::string& url) { return url.find(selectors::POST_SUCCESS_URL_EXCLUDES) != std::string::npos; }

// Ends when the page reaches a sign-in address after it showed the upload page. A page sent to the
// sign-in page by the first load never arms it: the flow reports that itself, after its evidence.
asio::awaitable<void> sign_in_after_upload_page(cdp::Page page) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool armed = false;
  for (;;) {
    const std::string url = page.url();
    if (on_upload_page(url)) armed = true;
    if (armed && on_sign_in_page(url)) co_return;
    timer.expires_after(kLookEvery);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

asio::awaitable<PublishResult> until_signed_out(cdp::Page page, asio::awaitable<PublishResult> steps) {
  auto result = co_await base::unless_event(std::move(steps), sign_in_after_upload_page(page));
  if (result) co_return std::move(*result);
  logger()->warn("the page went to a sign-in address mid-flow: {}", page.url());
  throw LoginRequired(failure_wording::login_page(page.url()));
}

}  // namespace zentrel::uploader
