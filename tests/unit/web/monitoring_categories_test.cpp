// Failure texts sorted into categories: every rule, and the cases where rule order decides; what the
// dashboard shows for each category.
#include "web/error_categories.h"
#include "web/category_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>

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

// The names list is exactly what the rules can give.
TEST(CategorizeError, NamesListMatchesTheRules) {
  const auto& names = zentrel::web::error_category_names();
  std::set<std::string> listed(names.begin(), names.end());
  EXPECT_EQ(listed.size(), names.size());
  std::set<std::string> produced;
  for (const auto& c : kCases) produced.insert(categorize_error(std::string_view(c.text)));
  EXPECT_EQ(listed, produced);
}

// What the dashboard shows for a category is listed once per name the classifier gives, in its order,
// each with a label and a colour the style sheet has.
TEST(CategoryLabels, OneRowPerCategoryInRuleOrder) {
  const auto& names = zentrel::web::error_category_names();
  const auto labels = zentrel::web::category_labels();
  ASSERT_EQ(labels.size(), names.size());
  const std::set<std::string_view> colors = {"red", "orange", "yellow", "gray"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(labels[i].name, names[i]);
    EXPECT_FALSE(labels[i].label.empty()) << names[i];
    EXPECT_TRUE(colors.count(labels[i].color)) << names[i] << ": " << labels[i].color;
    EXPECT_EQ(labels[i].hint.empty(), names[i] == "none") << names[i];
  }
}

// The badges the operator has learnt: their colour, and their text where it is fixed.
TEST(CategoryLabels, FixedBadges) {
  struct Badge {
    std::string_view name, color, label;  // an empty label: only the colour is fixed
  };
  const Badge fixed[] = {
      {"product_not_found", "red", "商品不在店铺"}, {"music_tab_stuck", "yellow", "音乐切换失败"},
      {"music_not_found", "red", "音乐未收藏"},     {"post_timeout", "yellow", ""},
      {"content_restricted", "red", "内容受限"},    {"login_required", "yellow", "请重新登录"},
      {"captcha", "yellow", ""},
  };
  const auto labels = zentrel::web::category_labels();
  for (const auto& b : fixed) {
    auto row = std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.name == b.name; });
    ASSERT_NE(row, labels.end()) << b.name;
    EXPECT_EQ(row->color, b.color) << b.name;
    if (!b.label.empty()) EXPECT_EQ(row->label, b.label) << b.name;
  }
}

}  // namespace
