#include "web/error_categories.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <initializer_list>

namespace zentrel::web {

namespace {

// Full Unicode lower-casing, so that matching does not depend on the case the author used.
std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool has_any(const std::string& hay, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (hay.find(n) != std::string::npos) return true;
  }
  return false;
}

bool has_all(const std::string& hay, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (hay.find(n) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::string categorize_error(std::string_view text) {
  if (text.empty()) return "none";
  const std::string t = lower(text);
  // The first rule that holds decides; the order matters where texts carry several markers.
  if (has_any(t, {"not found in picker", "product not found", "product not in shop"}))
    return "product_not_found";
  if (has_any(t, {"picker modal did not close"})) return "product_commit_stuck";
  if (has_all(t, {"favoritos", "scanned 0 items"})) return "music_tab_stuck";
  if (has_any(t, {"not found in favoritos"})) return "music_not_found";
  if (has_any(t, {"no post-success hint within"})) return "post_timeout";
  if (has_any(t, {"content restricted", "contentrestricted"})) return "content_restricted";
  if (has_any(t, {"login required", "loginrequired"})) return "login_required";
  if (has_any(t, {"captcha", "risk"})) return "captcha";
  if (has_all(t, {"chrome[", "内核不存在"})) return "hubstudio_kernel";
  if (has_any(t, {"hubstudio start_browser failed"})) return "hubstudio_busy";
  if (has_any(t, {"unknown dialog blocking post"})) return "unknown_dialog";
  if (has_any(t, {"err_http_response_code_failure"})) return "tiktok_http_error";
  return "other";
}

std::string categorize_error(const std::optional<std::string>& text) {
  return text ? categorize_error(std::string_view(*text)) : std::string("none");
}

const std::vector<std::string>& error_category_names() {
  static const std::vector<std::string> names = {
      "product_not_found", "product_commit_stuck", "music_tab_stuck",   "music_not_found",
      "post_timeout",      "content_restricted",   "login_required",    "captcha",
      "hubstudio_kernel",  "hubstudio_busy",       "unknown_dialog",    "tiktok_http_error",
      "other",             "none"};
  return names;
}

}  // namespace zentrel::web
