// The three ways a call to the Velmorin service fails. Every failure of the service client
// reaches its caller as exactly one of these; none derives from another, so a handler that
// catches one never sees the others by accident.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmorin {

// The service answered with an HTTP error status other than 429.
class ApiException : public std::exception {
 public:
  ApiException(int statusCode, std::string error);

  // The HTTP status; 0 when the answer had none.
  int statusCode() const { return statusCode_; }
  // The service's "error" text, or the client's own description of the failure.
  const std::string& error() const { return error_; }

  // Exact, case-sensitive comparisons with texts the service sends.
  bool isInvalidOrExpiredCode() const;
  bool isInvalidTotp() const;
  bool isTotpRequired() const;

  // The text form screens show: the error text.
  std::string toString() const { return error_; }
  const char* what() const noexcept override { return error_.c_str(); }

 private:
  int statusCode_;
  std::string error_;
};

// The service answered 429.
class RateLimitedException : public std::exception {
 public:
  RateLimitedException(std::string error, std::optional<long long> retryAfter);

  const std::string& error() const { return error_; }
  // Seconds from the "retry-after" header; none when it was missing or not an integer.
  std::optional<long long> retryAfter() const { return retryAfter_; }

  std::string toString() const { return error_; }
  const char* what() const noexcept override { return error_.c_str(); }

 private:
  std::string error_;
  std::optional<long long> retryAfter_;
};

// No answer: the connection failed or timed out, or there was no response at all.
class ServerUnreachableException : public std::exception {
 public:
  explicit ServerUnreachableException(std::string baseUrl);

  const std::string& baseUrl() const { return baseUrl_; }

  // "Cannot reach the Velmorin server at <base URL>".
  std::string toString() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string baseUrl_;
  std::string text_;
};

// A successful answer that could not be decoded (not JSON, or not the expected shape).
// Deliberately not one of the three service errors: the service did answer.
class ApiDecodeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a screen shows for a failure it has no words of its own for: the text form of the three
// service errors, the localized `badAnswer` for an answer that could not be read (not JSON, or
// not the shape of its record), and
// `actionFailed` with the error's own description for anything else. Never empty.
std::string failureText(const std::exception_ptr& error, std::string_view language);

}  // namespace velmorin
