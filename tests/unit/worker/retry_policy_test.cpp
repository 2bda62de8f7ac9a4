#include "worker/retry_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zentrel::worker {
namespace {

using nlohmann::ordered_json;

TEST(ApplyMusicOverride, BatchChoiceBeatsConfigurationAndSkipBeatsName) {
  const ordered_json enabled = ordered_json::parse(R"({"upload_url":"u","music":{"enabled":true,"name":"Cfg"}})");
  const ordered_json disabled = ordered_json::parse(R"({"upload_url":"u","music":{"enabled":false}})");
  const ordered_json absent = ordered_json::parse(R"({"upload_url":"u"})");
  const ordered_json null_block = ordered_json::parse(R"({"upload_url":"u","music":null})");
  struct Case {
    const char* what;
    ordered_json settings;
    bool skip;
    std::optional<std::string> name;
    ordered_json want_music;  // null: the settings come back unchanged
  };
  const Case cases[] = {
      {"skip while config enables", enabled, true, std::nullopt, ordered_json::parse(R"({"enabled":false,"name":"Cfg"})")},
      {"skip beats a name", enabled, true, "Song", ordered_json::parse(R"({"enabled":false,"name":"Cfg"})")},
      {"skip without a block", absent, true, std::nullopt, ordered_json::parse(R"({"enabled":false})")},
      {"skip with a null block", null_block, true, std::nullopt, ordered_json::parse(R"({"enabled":false})")},
      {"name while config disables", disabled, false, "Song", ordered_json::parse(R"({"enabled":true,"name":"Song"})")},
      {"name without a block", absent, false, "Song", ordered_json::parse(R"({"enabled":true,"name":"Song"})")},
      {"empty name leaves config", enabled, false, "", nullptr},
      {"no choice leaves config", disabled, false, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ordered_json before = c.settings;
    const ordered_json out = apply_music_override(c.settings, c.skip, c.name);
    EXPECT_EQ(c.settings, before) << "the given settings must not change";
    if (c.want_music.is_null()) {
      EXPECT_EQ(out, c.settings);
    } else {
      EXPECT_EQ(out["music"], c.want_music);
      EXPECT_EQ(out["upload_url"], "u");
    }
  }
}

TEST(RetryPolicy, RateLimitIsRecognisedInAnyLetterCase) {
  EXPECT_TRUE(is_rate_limited("page.goto: net::ERR_HTTP_RESPONSE_CODE_FAILURE at https://x"));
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
  const Case cases[] = {
      {FailureClass::login_required, 2, "login required: boom"},
      {FailureClass::captcha_or_risk, 1, "captcha/risk: boom"},
      {FailureClass::content_restricted, 1, "content restricted: boom"},
      {FailureClass::product_not_found, 1, "product not found: boom"},
      {FailureClass::retryable, 3, "attempt 3: TimeoutError: boom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text(ClassifiedFailure{c.cls, "TimeoutError", "boom"}, c.attempt), c.want);
  }
}

}  // namespace
}  // namespace zentrel::worker
