/*
 * Checks how a batch's music choice is merged into uploader settings, how a rate limit is spotted
 * in an error text, and how a classified failure is worded. The tests share no state.
 */
#include "worker/retry_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zentrel::worker {
namespace {

TEST(ApplyMusicOverride, BatchChoiceBeatsConfigurationAndSkipBeatsName) {
  shell::UploaderSettings enabled;
  enabled.upload_url = "u";
  enabled.music.enabled = true;
  enabled.music.name = "Cfg";
  shell::UploaderSettings disabled;
  disabled.upload_url = "u";
  struct Case {
    const char* what;
    shell::UploaderSettings settings;
    bool skip;
    std::optional<std::string> name;
    bool want_enabled;
    std::optional<std::string> want_name;
  };
  // Skip switches music off but keeps the configured name, so skip with "Song" still ends with
  // "Cfg". A non-empty name replaces the configured one and switches music on; an empty name
  // counts as no choice, like nullopt.
  const Case cases[] = {
      {"skip while config enables", enabled, true, std::nullopt, false, "Cfg"},
      {"skip beats a name", enabled, true, "Song", false, "Cfg"},
      {"skip without a name", disabled, true, std::nullopt, false, std::nullopt},
      {"name while config disables", disabled, false, "Song", true, "Song"},
      {"name replaces the configured one", enabled, false, "Song", true, "Song"},
      {"empty name leaves config", enabled, false, "", true, "Cfg"},
      {"no choice leaves config", disabled, false, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const shell::UploaderSettings out = apply_music_override(c.settings, c.skip, c.name);
    EXPECT_EQ(out.music.enabled, c.want_enabled);
    EXPECT_EQ(out.music.name, c.want_name);
    // Catches an override that rebuilds the settings and loses fields unrelated to music.
    EXPECT_EQ(out.upload_url, "u");
  }
}

TEST(RetryPolicy, RateLimitIsRecognisedInAnyLetterCase) {
  EXPECT_TRUE(is_rate_limited("page.goto: net::ERR_HTTP_RESPONSE_CODE_FAILURE at https://x"));
  // The bare code must match too, so the net:: prefix cannot be required.
  EXPECT_TRUE(is_rate_limited("err_http_response_code_failure"));
  EXPECT_FALSE(is_rate_limited("net::ERR_CONNECTION_REFUSED"));
  EXPECT_FALSE(is_rate_limited(""));
}

TEST(RetryPolicy, FailureTexts) {
  struct Case {
    FailureClass cls;
    int attempt;
    const char* want;
  };
  // Only the retryable text carries the attempt number and error type; login_required gets attempt
  // 2 to show the number is dropped.
  const Case cases[] = {
      {FailureClass::login_required, 2, "login required: boom"},
      {FailureClass::captcha_or_risk, 1, "captcha/risk: boom"},
      {FailureClass::content_restricted, 1, "content restricted: boom"},
      {FailureClass::product_not_found, 1, "product not found: boom"},
      {FailureClass::retryable, 3, "attempt 3: TimeoutError: boom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text(ClassifiedFailure{c.cls, "TimeoutError", "boom"}, c.attempt).text, c.want);
  }
}

}  // namespace
}  // namespace zentrel::worker
