/*
 * Decides what a failed attempt means and how it is worded. settle_attempt passes the caught
 * exception to classify_failure and the result to failure_text; cool_down uses is_rate_limited to
 * choose the pause, and attempt_once applies the music choice before it makes an uploader. The
 * functions share no state.
 */
#include "worker/retry_policy.h"

#include <algorithm>
#include <cctype>

#include "uploader/failures.h"
#include "worker/failure_info.h"
#include "worker/failure_texts.h"

namespace zentrel::worker {

base::FailureText failure_text(const ClassifiedFailure& f, int attempt) {
  const auto opened = [&](std::string_view opening) { return std::string(opening) + ": " + f.message; };
  switch (f.cls) {
    case FailureClass::login_required:
      return {opened(failure_wording::LOGIN_REQUIRED), f.category};
    case FailureClass::captcha_or_risk:
      return {opened(failure_wording::CAPTCHA_OR_RISK), f.category};
    case FailureClass::content_restricted:
      return {opened(failure_wording::CONTENT_RESTRICTED), f.category};
    case FailureClass::product_not_found:
      return {opened(failure_wording::PRODUCT_NOT_FOUND), f.category};
    case FailureClass::retryable:
      break;
  }
  // Only retryable failures carry the attempt number and kind: attempt 2 with kind "TimeoutError"
  // and message "no reply" gives "attempt 2: TimeoutError: no reply".
  return {"attempt " + std::to_string(attempt) + ": " + f.kind + ": " + f.message, f.category};
}

bool is_rate_limited(const std::string& message) {
  std::string lower = message;
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Only the message is lowered, so RATE_LIMITED itself must be written in lower case to match.
  return lower.find(failure_wording::RATE_LIMITED) != std::string::npos;
}

shell::UploaderSettings apply_music_override(const shell::UploaderSettings& settings, bool skip_music,
                                             const std::optional<std::string>& music_name) {
  shell::UploaderSettings out = settings;
  // With skip_music set, a given name is ignored and the configured name stays in place. An empty
  // name counts as none given, while a real one turns music on even where the settings had it off.
  if (skip_music) {
    out.music.enabled = false;
  } else if (music_name && !music_name->empty()) {
    out.music.enabled = true;
    out.music.name = *music_name;
  }
  return out;
}

}  // namespace zentrel::worker

namespace zentrel::worker {

// The pointer must hold an exception, since rethrowing a null exception_ptr is undefined. What
// none of the named handlers catches stays retryable.
ClassifiedFailure classify_failure(const std::exception_ptr& failure) {
  ClassifiedFailure f{FailureClass::retryable, failure_kind(failure), failure_message(failure)};
  try {
    std::rethrow_exception(failure);
  } catch (const uploader::LoginRequired&) {
    f.cls = FailureClass::login_required;
  } catch (const uploader::CaptchaOrRisk&) {
    f.cls = FailureClass::captcha_or_risk;
  } catch (const uploader::ContentRestricted&) {
    f.cls = FailureClass::content_restricted;
  } catch (const uploader::ProductNotFound&) {
    f.cls = FailureClass::product_not_found;
  } catch (...) {
  }
  // Rethrown a second time because the first pass ends at the handler it matches, which would
  // leave a failure that is also a PublishError without its category.
  try {
    std::rethrow_exception(failure);
  } catch (const uploader::PublishError& e) {
    f.category = e.category();
  } catch (...) {
  }
  // The DevTools client's navigation failure names the browser's network error; the retry waits
  // longer for the same reason.
  if (f.category == base::FailureCategory::other && is_rate_limited(f.message))
    f.category = base::FailureCategory::tiktok_http_error;
  return f;
}

}  // namespace zentrel::worker
