#include "worker/retry_policy.h"

#include <algorithm>
#include <cctype>

#include "uploader/failures.h"
#include "worker/failure_info.h"

namespace zentrel::worker {

std::string failure_text(const ClassifiedFailure& f, int attempt) {
  switch (f.cls) {
    case FailureClass::login_required:
      return "login required: " + f.message;
    case FailureClass::captcha_or_risk:
      return "captcha/risk: " + f.message;
    case FailureClass::content_restricted:
      return "content restricted: " + f.message;
    case FailureClass::product_not_found:
      return "product not found: " + f.message;
    case FailureClass::retryable:
      break;
  }
  return "attempt " + std::to_string(attempt) + ": " + f.kind + ": " + f.message;
}

bool is_rate_limited(const std::string& message) {
  std::string lower = message;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("err_http_response_code_failure") != std::string::npos;
}

nlohmann::ordered_json apply_music_override(const nlohmann::ordered_json& settings, bool skip_music,
                                            const std::optional<std::string>& music_name) {
  nlohmann::ordered_json out = settings;
  if (skip_music) {
    nlohmann::ordered_json music = nlohmann::ordered_json::object();
    if (settings.is_object() && settings.contains("music") && settings["music"].is_object()) {
      music = settings["music"];
    }
    music["enabled"] = false;
    out["music"] = std::move(music);
  } else if (music_name && !music_name->empty()) {
    nlohmann::ordered_json music = nlohmann::ordered_json::object();
    if (settings.is_object() && settings.contains("music") && settings["music"].is_object()) {
      music = settings["music"];
    }
    music["enabled"] = true;
    music["name"] = *music_name;
    out["music"] = std::move(music);
  }
  return out;
}

}  // namespace zentrel::worker

namespace zentrel::worker {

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
  return f;
}

}  // namespace zentrel::worker
