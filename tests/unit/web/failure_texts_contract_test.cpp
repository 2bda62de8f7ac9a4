// Every failure the program raises carries its category from where it is raised to the text the
// worker stores, and the dashboard's substring rules, which sort records of older runs that carry
// only the text, give that same category for the stored text.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "base/failure_category.h"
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
namespace wk = worker::failure_wording;
using C = base::FailureCategory;

// What the worker stores when the failure ends the video's attempts.
base::FailureText stored(const std::exception_ptr& failure, int attempt = 3) {
  return worker::failure_text(worker::classify_failure(failure), attempt);
}

template <class E, class Message>
base::FailureText stored_as(const Message& message) {
  return stored(std::make_exception_ptr(E(message)));
}

TEST(FailureTextContract, EachProducerCarriesItsCategoryAndTheRulesAgree) {
  const std::string kernel_reply = "/api/v1/browser/start code=-10013 msg=Chrome[131] 内核不存在";
  const struct {
    base::FailureText failure;
    C category;
  } cases[] = {
      {stored_as<uploader::ProductNotFound>(up::product_not_found("1729")), C::product_not_found},
      {stored_as<uploader::PublishError>(up::picker_stuck("1729", 60)), C::product_commit_stuck},
      {stored_as<uploader::PublishError>(up::music_not_found("Lluvia", 0)), C::music_tab_stuck},
      {stored_as<uploader::PublishError>(up::music_not_found("Lluvia", 12)), C::music_not_found},
      {stored_as<uploader::PublishError>(up::music_tab_unstable(0)), C::music_tab_stuck},
      {stored_as<uploader::PublishError>(up::music_tab_unstable(3)), C::other},
      {stored_as<uploader::PublishError>(up::post_timeout(180)), C::post_timeout},
      {wk::post_interrupted("2025-03-10T12:05:00"), C::post_interrupted},
      {stored_as<uploader::ContentRestricted>(up::restricted("Duplicate video")), C::content_restricted},
      {stored_as<uploader::ContentRestricted>(up::restricted("")), C::content_restricted},
      {stored_as<uploader::LoginRequired>(up::login_page("https://www.tiktok.com/login")), C::login_required},
      {stored_as<uploader::CaptchaOrRisk>(std::string("verification needed")), C::captcha},
      {wk::hub_start_failed(kernel_reply), C::hubstudio_kernel},
      {wk::hub_start_failed("/api/v1/browser/start code=-1 msg=busy"), C::hubstudio_busy},
      {stored_as<uploader::PublishError>(
           up::unknown_dialog(2, "Hmm", uploader::diagnostics::unknown_dialog_at_click(2))),
       C::unknown_dialog},
      {stored_as<uploader::PublishError>(
           up::unknown_dialog(0, "Hmm", std::string(uploader::diagnostics::UNKNOWN_DIALOG_AFTER_POST))),
       C::unknown_dialog},
      {stored_as<cdp::NavigationError>(std::string("net::ERR_HTTP_RESPONSE_CODE_FAILURE at https://www.tiktok.com/")),
       C::tiktok_http_error},
      {stored_as<cdp::TimeoutError>(std::string("locator.click: Timeout 8000ms exceeded")), C::other},
      {stored_as<uploader::PublishError>(std::string("schedule: expected 2 option lists, got 0")), C::other},
      {wk::file_missing(), C::other},
      {wk::no_attempt_made(), C::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.category, c.category) << c.failure.text;
    EXPECT_EQ(web::text_category(c.failure.text), c.category) << c.failure.text;
  }
}

// The stored category, not the text, decides once the record carries one: a dialog whose heading
// happens to hold "risk" is still an unknown dialog.
TEST(FailureTextContract, StoredCategoryBeatsTheRulesAndOldRecordsFallBack) {
  batch_store::VideoItem v;
  v.status = batch_store::VideoStatus::failed;
  const base::FailureText dialog =
      stored_as<uploader::PublishError>(up::unknown_dialog(1, "Risk of duplicate", "x"));
  v.error = dialog.text;
  EXPECT_EQ(web::categorize_error(v.error), "captcha");  // what the rules alone would say

  v.category = dialog.category;
  EXPECT_EQ(web::video_error_category(v), "unknown_dialog");

  v.category.reset();
  EXPECT_EQ(web::video_error_category(v), "captcha");

  v.category = C::post_timeout;
  v.error.reset();
  EXPECT_EQ(web::video_error_category(v), "none");  // a category without its text shows nothing

  v.error = dialog.text;
  v.status = batch_store::VideoStatus::cancelled;
  EXPECT_EQ(web::video_error_category(v), "none");
}

TEST(FailureTextContract, CategoryNamesRoundTripInRuleOrder) {
  const auto& names = web::error_category_names();
  ASSERT_EQ(names.size(), base::failure_categories().size());
  EXPECT_EQ(names.front(), "post_interrupted");
  EXPECT_EQ(names[names.size() - 2], "other");
  EXPECT_EQ(names.back(), "none");
  for (const auto c : base::failure_categories()) EXPECT_EQ(base::parse_failure_category(to_string(c)), c);
  EXPECT_EQ(base::parse_failure_category("Other"), std::nullopt);
}

}  // namespace
}  // namespace zentrel
