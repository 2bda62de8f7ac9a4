#include "web/error_categories.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <initializer_list>

#include "uploader/failure_texts.h"
#include "uploader/failures.h"
#include "worker/failure_texts.h"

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

// A category holds when the text carries any of `any` (when given) and all of `all`.
struct Rule {
  base::FailureCategory category;
  std::vector<std::string> any;
  std::vector<std::string> all;
};

std::vector<std::string> lowered(std::initializer_list<std::string_view> needles) {
  std::vector<std::string> out;
  for (auto n : needles) out.push_back(lower(n));
  return out;
}

bool holds(const Rule& rule, const std::string& hay) {
  for (const auto& n : rule.all)
    if (hay.find(n) == std::string::npos) return false;
  if (rule.any.empty()) return true;
  for (const auto& n : rule.any)
    if (hay.find(n) != std::string::npos) return true;
  return false;
}

// The first rule that holds decides; the order matters where texts carry several markers. The
// fragments are the producers' own (a failure record reads "<Kind>: <message>", so a kind's name
// marks its failures too).
const std::vector<Rule>& rules() {
  namespace up = uploader::failure_wording;
  namespace wk = worker::failure_wording;
  using C = base::FailureCategory;
  static const std::vector<Rule> table = {
      {C::post_interrupted, lowered({wk::POST_INTERRUPTED}), {}},
      {C::product_not_found, lowered({up::PRODUCT_NOT_IN_PICKER, wk::PRODUCT_NOT_FOUND, "product not in shop"}), {}},
      {C::product_commit_stuck, lowered({up::PICKER_DID_NOT_CLOSE}), {}},
      {C::music_tab_stuck, {}, lowered({up::MUSIC_TAB, up::MUSIC_NOTHING_SCANNED})},
      {C::music_not_found, lowered({up::MUSIC_NOT_IN_TAB}), {}},
      {C::post_timeout, lowered({up::NO_POST_SUCCESS}), {}},
      {C::content_restricted, lowered({wk::CONTENT_RESTRICTED, uploader::ContentRestricted::KIND}), {}},
      {C::login_required, lowered({wk::LOGIN_REQUIRED, uploader::LoginRequired::KIND}), {}},
      {C::captcha, lowered({"captcha", "risk"}), {}},
      {C::hubstudio_kernel, {}, lowered({wk::HUB_KERNEL_NAME, wk::HUB_KERNEL_MISSING})},
      {C::hubstudio_busy, lowered({wk::HUB_START_FAILED}), {}},
      {C::unknown_dialog, lowered({up::UNKNOWN_DIALOG}), {}},
      {C::tiktok_http_error, lowered({wk::RATE_LIMITED}), {}},
  };
  return table;
}

}  // namespace

base::FailureCategory text_category(std::string_view text) {
  if (text.empty()) return base::FailureCategory::none;
  const std::string t = lower(text);
  for (const auto& rule : rules())
    if (holds(rule, t)) return rule.category;
  return base::FailureCategory::other;
}

std::string categorize_error(std::string_view text) { return std::string(to_string(text_category(text))); }

std::string categorize_error(const std::optional<std::string>& text) {
  return text ? categorize_error(std::string_view(*text)) : std::string("none");
}

std::string video_error_category(const batch_store::VideoItem& video) {
  if (video.status != batch_store::VideoStatus::failed) return "none";
  // A stored category belongs to the stored text; a record without a text has nothing to show.
  if (video.category && video.error && !video.error->empty()) return std::string(to_string(*video.category));
  return categorize_error(video.error);
}

const std::vector<std::string>& error_category_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto c : base::failure_categories()) out.emplace_back(to_string(c));
    return out;
  }();
  return names;
}

}  // namespace zentrel::web
