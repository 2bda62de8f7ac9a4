#pragma once
// The per-video retry policy: the failure texts stored in a video's record (the dashboard sorts
// them into categories by substring, so their wording is fixed), the rate-limit test and the
// batch's music choice applied to an uploader's own settings.
#include <exception>
#include <optional>
#include <string>

#include "base/failure_category.h"
#include "shell/settings.h"

namespace zentrel::worker {

// How a failed attempt is treated.
enum class FailureClass {
  login_required,      // fatal for the batch, file stays
  captcha_or_risk,     // fatal for the batch, file stays
  content_restricted,  // not retried, file to _failed
  product_not_found,   // not retried, file to _failed
  retryable,           // everything else
};

struct ClassifiedFailure {
  FailureClass cls;
  std::string kind;     // "PublishError", "TimeoutError", or the failure's own kind name
  std::string message;  // the failure's message
  base::FailureCategory category = base::FailureCategory::other;
};

// Sorts a failure raised by an attempt (making the uploader, reading the schedule time, publish).
// The category is the one the uploader's failure carries; a failure of another kind is the
// service's rate limit when its message says so, else "other".
ClassifiedFailure classify_failure(const std::exception_ptr& failure);

// The text stored for a failure that ends the video's attempts at `attempt`, with the failure's
// category: "login required: {e}", "captcha/risk: {e}", "content restricted: {e}",
// "product not found: {e}" or "attempt {attempt}: {kind}: {e}".
base::FailureText failure_text(const ClassifiedFailure& f, int attempt);

// The service's rate limit shows as this network error name, in any letter case.
bool is_rate_limited(const std::string& message);

inline constexpr int RATE_LIMIT_PAUSE_LOW = 120;
inline constexpr int RATE_LIMIT_PAUSE_HIGH = 180;

// The upload settings with the batch's music choice applied: skipping music beats a named
// music, and either beats the configuration. Always returns a copy.
shell::UploaderSettings apply_music_override(const shell::UploaderSettings& settings, bool skip_music,
                                             const std::optional<std::string>& music_name);

}  // namespace zentrel::worker
