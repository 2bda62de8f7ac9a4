// Every failure that the dashboard sorts into a category, as its producer words it and as the
// worker stores it, lands in that category.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "cdp/errors.h"
#include "uploader/diagnostics_names.h"
#include "uploader/failure_texts.h"
#include "uploader/failures.h"
#include "web/error_categories.h"
#include "worker/failure_texts.h"
#include "worker/retry_policy.h"

namespace zentrel {
namespace {

namespace up = uploader::failure_wording;

// The text the worker keeps when the failure ends the video's attempts.
std::string stored(std::exception_ptr failure, int attempt = 3) {
  return worker::failure_text(worker::classify_failure(failure), attempt);
}

template <class E>
std::string stored_as(const std::string& message) {
  return stored(std::make_exception_ptr(E(message)));
}

TEST(FailureTextContract, EachProducerLandsInItsCategory) {
  const std::string kernel_reply = "/api/v1/browser/start code=-10013 msg=Chrome[131] 内核不存在";
  const struct {
    std::string text;
    const char* category;
  } cases[] = {
      {stored_as<uploader::ProductNotFound>(up::product_not_found("1729")), "product_not_found"},
      {stored_as<uploader::PublishError>(up::picker_stuck("1729", 60)), "product_commit_stuck"},
      {stored_as<uploader::PublishError>(up::music_not_found("Lluvia", 0)), "music_tab_stuck"},
      {stored_as<uploader::PublishError>(up::music_not_found("Lluvia", 12)), "music_not_found"},
      {stored_as<uploader::PublishError>(up::music_tab_unstable(0)), "music_tab_stuck"},
      {stored_as<uploader::PublishError>(up::music_tab_unstable(3)), "other"},
      {stored_as<uploader::PublishError>(up::post_timeout(180)), "post_timeout"},
      {worker::failure_wording::post_interrupted("2025-03-10T12:05:00"), "post_interrupted"},
      {stored_as<uploader::ContentRestricted>(up::restricted("Duplicate video")), "content_restricted"},
      {stored_as<uploader::ContentRestricted>(up::restricted("")), "content_restricted"},
      {stored_as<uploader::LoginRequired>(up::login_page("https://www.tiktok.com/login")), "login_required"},
      {stored_as<uploader::CaptchaOrRisk>("verification needed"), "captcha"},
      {worker::failure_wording::hub_start_failed(kernel_reply), "hubstudio_kernel"},
      {worker::failure_wording::hub_start_failed("/api/v1/browser/start code=-1 msg=busy"), "hubstudio_busy"},
      {stored_as<uploader::PublishError>(
           up::unknown_dialog(2, "Hmm", uploader::diagnostics::unknown_dialog_at_click(2))),
       "unknown_dialog"},
      {stored_as<uploader::PublishError>(
           up::unknown_dialog(0, "Hmm", std::string(uploader::diagnostics::UNKNOWN_DIALOG_AFTER_POST))),
       "unknown_dialog"},
      {stored_as<cdp::NavigationError>("net::ERR_HTTP_RESPONSE_CODE_FAILURE at https://www.tiktok.com/"),
       "tiktok_http_error"},
      {stored_as<cdp::TimeoutError>("locator.click: Timeout 8000ms exceeded"), "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(web::categorize_error(std::string_view(c.text)), c.category) << c.text;
}

}  // namespace
}  // namespace zentrel
