#pragma once
// The wording of the batch failures that the worker raises itself, with their categories; records
// of older runs carry only the text, which the dashboard sorts by these fragments (compared without
// regard to case).
#include <string>
#include <string_view>

#include "base/failure_category.h"

namespace zentrel::worker::failure_wording {

// The openings of the texts of failures that end a video's attempts at once ("login required: {e}").
inline constexpr std::string_view LOGIN_REQUIRED = "login required";
inline constexpr std::string_view CAPTCHA_OR_RISK = "captcha/risk";
inline constexpr std::string_view CONTENT_RESTRICTED = "content restricted";
inline constexpr std::string_view PRODUCT_NOT_FOUND = "product not found";

// The browser's network error name when the upload page answers with an HTTP error status: the
// service's rate limit.
inline constexpr std::string_view RATE_LIMITED = "err_http_response_code_failure";

// A video whose Post button was clicked by a run that stopped before the outcome was seen.
inline constexpr std::string_view POST_INTERRUPTED = "post outcome unknown";
inline base::FailureText post_interrupted(const std::string& clicked_at) {
  return {std::string(POST_INTERRUPTED) + ": the Post button was clicked at " + clicked_at +
              " and the program stopped before the result was seen — check the account before sending it again",
          base::FailureCategory::post_interrupted};
}

inline constexpr std::string_view HUB_START_FAILED = "HubStudio start_browser failed";

// HubStudio's own wording when an environment needs a browser kernel that is not downloaded
// ("Chrome[131] 内核不存在"): the kernel's name opens with the first, the second says it is missing.
inline constexpr std::string_view HUB_KERNEL_NAME = "Chrome[";
inline constexpr std::string_view HUB_KERNEL_MISSING = "内核不存在";

// Every pending video of a batch whose browser did not start carries this text. HubStudio says a
// missing kernel only in its message, so the category is read from there.
inline base::FailureText hub_start_failed(const std::string& reason) {
  std::string lower = reason;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool kernel_missing =
      lower.find("chrome[") != std::string::npos && lower.find(HUB_KERNEL_MISSING) != std::string::npos;
  return {std::string(HUB_START_FAILED) + ": " + reason,
          kernel_missing ? base::FailureCategory::hubstudio_kernel : base::FailureCategory::hubstudio_busy};
}

// A video whose file is not in the batch folder, and one whose attempts ended without any failure
// to tell (no attempt was made).
inline base::FailureText file_missing() { return {"file missing", base::FailureCategory::other}; }
inline base::FailureText no_attempt_made() { return {"unknown", base::FailureCategory::other}; }

}  // namespace zentrel::worker::failure_wording
