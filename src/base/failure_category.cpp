/*
 * One table links categories and stored names in both directions: an enumerator's value is the
 * index of its name. Names and enumerators must therefore keep the same order.
 */
#include "base/failure_category.h"

#include <array>
#include <cstddef>

namespace zentrel::base {

namespace {

// Indexed by the enumerator's value.
constexpr std::array<std::string_view, 15> kNames = {
    "post_interrupted", "product_not_found", "product_commit_stuck", "music_tab_stuck", "music_not_found",
    "post_timeout",     "content_restricted", "login_required",      "captcha",         "hubstudio_kernel",
    "hubstudio_busy",   "unknown_dialog",    "tiktok_http_error",    "other",           "none"};
// The enumerator none has the value 14, so 15 entries are required. Only the count is checked, not
// the order.
static_assert(kNames.size() == static_cast<std::size_t>(FailureCategory::none) + 1, "one name per category");

}  // namespace

// The index is not range-checked, so c must be a declared enumerator.
std::string_view to_string(FailureCategory c) { return kNames[static_cast<std::size_t>(c)]; }

std::optional<FailureCategory> parse_failure_category(std::string_view name) {
  // The match is exact, including case.
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<FailureCategory>(i);
  return std::nullopt;
}

const std::vector<FailureCategory>& failure_categories() {
  // Built once, on first use.
  static const std::vector<FailureCategory> all = [] {
    std::vector<FailureCategory> out;
    for (std::size_t i = 0; i < kNames.size(); ++i) out.push_back(static_cast<FailureCategory>(i));
    return out;
  }();
  return all;
}

}  // namespace zentrel::base
