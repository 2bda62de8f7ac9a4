#pragma once
// Failures of HTTP calls (client side) and of request handling (server side).
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace zentrel::net {

// A transport failure of an outgoing request: no connection, a time-out, a broken answer.
class HttpClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connection was not made: the name does not resolve, the peer refuses, or the connect
// time-out passed. Only this kind of failure may be retried at another address.
class ConnectError : public HttpClientError {
 public:
  using HttpClientError::HttpClientError;
};

// A stage of the request (connecting, sending, awaiting the reply) took longer than allowed.
class TimeoutError : public HttpClientError {
 public:
  using HttpClientError::HttpClientError;
};

// An answer whose status lies outside 200..299.
class HttpStatusError : public std::runtime_error {
 public:
  HttpStatusError(int status, std::string body, const std::string& message)
      : std::runtime_error(message), status_(status), body_(std::move(body)) {}
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  int status_;
  std::string body_;
};

// A handled failure of a request handler: answered with its status and {"detail": detail}.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, std::string detail)
      : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}
  HttpError(int status, const char* detail) : HttpError(status, std::string(detail)) {}
  HttpError(int status, nlohmann::ordered_json detail)
      : std::runtime_error(detail.is_string() ? detail.get<std::string>() : detail.dump()),
        status_(status), detail_(std::move(detail)) {}
  int status() const { return status_; }
  const nlohmann::ordered_json& detail() const { return detail_; }

 private:
  int status_;
  nlohmann::ordered_json detail_;
};

// A request that does not match its declared record: answered 422 with {"detail": errors}, each
// error an object {"type", "loc", "msg", "input"}.
class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(nlohmann::ordered_json errors)
      : std::runtime_error("request validation failed: " + errors.dump()), errors_(std::move(errors)) {}
  const nlohmann::ordered_json& errors() const { return errors_; }

 private:
  nlohmann::ordered_json errors_;
};

// The standard reason phrase of a status ("Not Found" for 404).
std::string reason_phrase(int status);

}  // namespace zentrel::net
