#pragma once
// The failure kinds of a publish attempt. The message is stored in the video's record together with
// the failure's category, decided where the failure is raised; records of older runs carry only the
// text, which the dashboard sorts by substring, so the wording stays part of the contract. Every kind
// reports its name; failure_kind() names any failure the worker may meet ("TimeoutError" for a page
// operation of the DevTools client that ran out of time).
#include <exception>
#include <stdexcept>
#include <string>

#include "base/failure_category.h"

namespace zentrel::uploader {

// A failure that a page step detects itself; retried by the worker. Its category is "other" unless
// the step says what went wrong (a failure text of failure_texts.h carries its own).
class PublishError : public std::runtime_error {
 public:
  explicit PublishError(const std::string& message, base::FailureCategory category = base::FailureCategory::other)
      : std::runtime_error(message), category_(category) {}
  explicit PublishError(const base::FailureText& failure) : PublishError(failure.text, failure.category) {}
  static constexpr const char* KIND = "PublishError";
  virtual const char* kind() const noexcept { return KIND; }
  base::FailureCategory category() const noexcept { return category_; }

 private:
  base::FailureCategory category_;
};

// The upload page landed on a sign-in page; fatal for the batch.
class LoginRequired : public PublishError {
 public:
  explicit LoginRequired(const std::string& message) : PublishError(message, base::FailureCategory::login_required) {}
  static constexpr const char* KIND = "LoginRequired";
  const char* kind() const noexcept override { return KIND; }
};

// A captcha or risk check needs a person; fatal for the batch.
class CaptchaOrRisk : public PublishError {
 public:
  explicit CaptchaOrRisk(const std::string& message) : PublishError(message, base::FailureCategory::captcha) {}
  static constexpr const char* KIND = "CaptchaOrRisk";
  const char* kind() const noexcept override { return KIND; }
};

// The service refused the video's content; not retried.
class ContentRestricted : public PublishError {
 public:
  explicit ContentRestricted(const std::string& message) : PublishError(message, base::FailureCategory::content_restricted) {}
  static constexpr const char* KIND = "ContentRestricted";
  const char* kind() const noexcept override { return KIND; }
};

// The product id is in no row of the shop's product picker; not retried.
class ProductNotFound : public PublishError {
 public:
  explicit ProductNotFound(const std::string& message) : PublishError(message, base::FailureCategory::product_not_found) {}
  static constexpr const char* KIND = "ProductNotFound";
  const char* kind() const noexcept override { return KIND; }
};

// The kind name of any failure: the kinds above, the DevTools client's kinds ("TimeoutError",
// "TargetClosedError", "ProtocolError", "Error"), and the unqualified name of its type for anything
// else ("TimeoutError" for the HTTP client's time-out, "invalid_argument"). The one place that names
// failure kinds: the worker's failure texts and traces use it too.
std::string failure_kind(const std::exception& e);
std::string failure_kind(const std::exception_ptr& e);

}  // namespace zentrel::uploader
