#pragma once
// The failure kinds of a publish attempt. The message is stored in the video's record and sorted
// into categories by substring, so its wording is part of the contract. Every kind reports its
// name; failure_kind() names any failure the worker may meet ("TimeoutError" for a page operation
// of the DevTools client that ran out of time).
#include <exception>
#include <stdexcept>
#include <string>

namespace zentrel::uploader {

// A failure that a page step detects itself; retried by the worker.
class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  static constexpr const char* KIND = "PublishError";
  virtual const char* kind() const noexcept { return KIND; }
};

// The upload page landed on a sign-in page; fatal for the batch.
class LoginRequired : public PublishError {
 public:
  using PublishError::PublishError;
  static constexpr const char* KIND = "LoginRequired";
  const char* kind() const noexcept override { return KIND; }
};

// A captcha or risk check needs a person; fatal for the batch.
class CaptchaOrRisk : public PublishError {
 public:
  using PublishError::PublishError;
  static constexpr const char* KIND = "CaptchaOrRisk";
  const char* kind() const noexcept override { return KIND; }
};

// The service refused the video's content; not retried.
class ContentRestricted : public PublishError {
 public:
  using PublishError::PublishError;
  static constexpr const char* KIND = "ContentRestricted";
  const char* kind() const noexcept override { return KIND; }
};

// The product id is in no row of the shop's product picker; not retried.
class ProductNotFound : public PublishError {
 public:
  using PublishError::PublishError;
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
