// Failure texts sorted into categories: every rule, and the cases where rule order decides.
#include "web/error_categories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using zentrel::web::categorize_error;

struct Case {
  const char* text;
  const char* category;
};

const Case kCases[] = {
    {"", "none"},
    {"product 1234567890 not found in picker after 3 pages", "product_not_found"},
    {"Product Not Found: 1234567890", "product_not_found"},
    {"product not in shop", "product_not_found"},
    {"picker modal did not close after confirm", "product_commit_stuck"},
    {"music 'x' not found in Favoritos (scanned 0 items)", "music_tab_stuck"},
    {"music 'x' not found in Favoritos (scanned 12 items)", "music_not_found"},
    {"no post-success hint within 90s", "post_timeout"},
    {"post outcome unknown: the Post button was clicked at 2025-03-10T12:05:00 and the program stopped", "post_interrupted"},
    {"ContentRestricted: see 07_content_restricted.png", "content_restricted"},
    {"content restricted by the service", "content_restricted"},
    {"LoginRequired: redirected", "login_required"},
    {"login required", "login_required"},
    {"captcha/risk: verify dialog", "captcha"},
    {"CaptchaOrRisk", "captcha"},
    {"the word asterisk merely contains risk", "captcha"},
    {"HubStudio start_browser failed: Chrome[131] 内核不存在", "hubstudio_kernel"},
    {"HubStudio start_browser failed: code=-10013", "hubstudio_busy"},
    {"unknown dialog blocking post: 'Hmm'", "unknown_dialog"},
    {"net::ERR_HTTP_RESPONSE_CODE_FAILURE at https://x", "tiktok_http_error"},
    {"TimeoutError: locator.click", "other"},
    // Earlier rules win over later ones.
    {"product not found while a captcha showed", "product_not_found"},
    {"scanned 0 items in favoritos", "music_tab_stuck"},
    {"content restricted; login required", "content_restricted"},
};

TEST(CategorizeError, EveryRuleInOrder) {
  for (const auto& c : kCases) {
    EXPECT_EQ(categorize_error(std::string_view(c.text)), c.category) << "text: " << c.text;
  }
  EXPECT_EQ(categorize_error(std::optional<std::string>{}), "none");
}

// The names list (which the front end's table must match) is exactly what the rules can give.
TEST(CategorizeError, NamesListMatchesTheRules) {
  const auto& names = zentrel::web::error_category_names();
  std::set<std::string> listed(names.begin(), names.end());
  EXPECT_EQ(listed.size(), names.size());
  std::set<std::string> produced;
  for (const auto& c : kCases) produced.insert(categorize_error(std::string_view(c.text)));
  EXPECT_EQ(listed, produced);
}

// The dashboard's category table carries exactly the classifier's names.
TEST(CategorizeError, FrontEndTableHasTheSameNames) {
  const char* src = std::getenv("ZENTREL_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::ifstream in(std::string(src) + "/src/static/app.js");
  ASSERT_TRUE(in) << "app.js not found";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string js = ss.str();
  const auto start = js.find("const ERROR_CATEGORY_META = {");
  ASSERT_NE(start, std::string::npos);
  const auto end = js.find("\n  };", start);
  ASSERT_NE(end, std::string::npos);
  const std::string table = js.substr(start, end - start);
  std::set<std::string> keys;
  const std::regex key(R"(\n    ([a-z_]+): \{)");
  for (std::sregex_iterator it(table.begin(), table.end(), key), last; it != last; ++it) keys.insert((*it)[1]);
  const auto& names = zentrel::web::error_category_names();
  EXPECT_EQ(keys, std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
