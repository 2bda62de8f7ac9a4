#pragma once
// Failures of the DevTools client. Each carries its message and the name of its kind, which the
// worker writes into failure texts ("TimeoutError" for a page operation that ran out of time).
#include <stdexcept>
#include <string>

namespace zentrel::cdp {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* kind() const noexcept { return "Error"; }
};

// A page operation ran out of time; the message names the operation, the selector and the
// time-out.
class TimeoutError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "TimeoutError"; }
};

// The page, its session or the whole connection went away while an operation needed it.
class TargetClosedError : public Error {
 public:
  TargetClosedError() : Error("Target page, context or browser has been closed") {}
  explicit TargetClosedError(const std::string& what) : Error(what) {}
  const char* kind() const noexcept override { return "TargetClosedError"; }
};

// The page's renderer crashed: every pending and later operation on it fails with this, and the
// tab is closed. Kept apart from an ordinary close so that a failure text says what happened.
class PageCrashedError : public TargetClosedError {
 public:
  PageCrashedError() : TargetClosedError("page crashed") {}
};

// The browser answered a call with an error.
class ProtocolError : public Error {
 public:
  ProtocolError(std::string method, int code, std::string message)
      : Error("Protocol error (" + method + "): " + message), method_(std::move(method)), code_(code),
        message_(std::move(message)) {}
  const char* kind() const noexcept override { return "ProtocolError"; }
  const std::string& method() const { return method_; }
  int code() const { return code_; }
  const std::string& protocol_message() const { return message_; }

 private:
  std::string method_;
  int code_;
  std::string message_;
};

// A navigation failed (the browser's network error name, e.g. "net::ERR_HTTP_RESPONSE_CODE_FAILURE").
class NavigationError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "Error"; }
};

// A page script threw.
class JavaScriptError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "Error"; }
};

// An action that cannot succeed however long it is retried (filling a non-editable element,
// setting files on something that is not a file input, a forced click on an element without a box).
class ActionError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "Error"; }
};

}  // namespace zentrel::cdp
