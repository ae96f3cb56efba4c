// The three ways a call to the Velmorin service fails. Every failure of the service client
// reaches its caller as exactly one of these; none derives from another, so a handler that
// catches one never sees the others by accident.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/screen_text.h"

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

// Every failure, told apart the way screens tell them apart. Screens classify a failure once
// and choose their words from the kind; none looks at exception types itself.
enum class FailureKind {
  unreachable,  // ServerUnreachableException: no answer
  rateLimited,  // RateLimitedException: 429
  service,      // ApiException: any other error status
  badAnswer,    // an answer that could not be read: not JSON, or not the shape of its record
  other,        // anything else: a file that could not be read or saved, no random bytes, ...
};

struct Failure {
  FailureKind kind = FailureKind::other;
  // service: the HTTP status (0 when the answer had none).
  int statusCode = 0;
  // service and rateLimited: the service's "error" text; badAnswer and other: the exception's
  // own description (what()), empty when there is none.
  std::string error;
  // unreachable: the base URL that could not be reached.
  std::string baseUrl;
  // rateLimited: seconds to wait, when the service said.
  std::optional<long long> retryAfter;

  // The text form screens show for an error: the form of the three service errors, else the
  // description ("unknown error" when there is none). Never empty.
  std::string textForm() const;

  // The ApiException predicates, false for every other kind.
  bool isInvalidOrExpiredCode() const;
  bool isInvalidTotp() const;
  bool isTotpRequired() const;
};

Failure classifyFailure(const std::exception_ptr& error);

// What a screen shows for a failure it has no words of its own for: the text form of the three
// service errors, the localized `badAnswer` for an answer that could not be read, and
// `actionFailed` with the failure's text form for anything else. Never empty.
ScreenText failureText(const Failure& failure);
ScreenText failureText(const std::exception_ptr& error);

// A failure's text form as screen text, for screens that show the text form itself.
ScreenText failureTextForm(const std::exception_ptr& error);

// The short form of an unreachable service some screens use: "Can't reach the server (<base URL>).".
ScreenText cannotReachServerText(const Failure& failure);

// The text of an exception for diagnostic lines: what(), or "unknown error" when it is empty.
std::string describeException(const std::exception& error);

}  // namespace velmorin
