/*
 * Defines the service's exception types and turns any caught exception into a Failure record, and
 * from that into screen text. classifyFailure rethrows the pointer, sorts it by type into a kind,
 * and fills only the fields that kind uses. textForm and failureText then read just those fields.
 * The sign-in predicates compare the error text exactly against fixed strings, so any other
 * wording or case makes them false.
 */
#include "core/api_exceptions.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "core/models/mail_models.h"

namespace velmorin {

namespace {
constexpr const char* kInvalidOrExpiredCode = "invalid or expired login code";
constexpr const char* kInvalidTotp = "invalid authenticator code";
constexpr const char* kTotpRequired = "authenticator code required";
}  // namespace

// The error text is kept as given; the three predicates below compare against it byte for byte.
ApiException::ApiException(int statusCode, std::string error) : statusCode_(statusCode), error_(std::move(error)) {}

bool ApiException::isInvalidOrExpiredCode() const { return error_ == kInvalidOrExpiredCode; }
bool ApiException::isInvalidTotp() const { return error_ == kInvalidTotp; }
bool ApiException::isTotpRequired() const { return error_ == kTotpRequired; }

RateLimitedException::RateLimitedException(std::string error, std::optional<long long> retryAfter)
    : error_(std::move(error)), retryAfter_(retryAfter) {}

ServerUnreachableException::ServerUnreachableException(std::string baseUrl)
    : baseUrl_(std::move(baseUrl)), text_("Cannot reach the Velmorin server at " + baseUrl_) {}

namespace {
constexpr const char* kUnknownError = "unknown error";
}  // namespace

// Catch clauses are tried in order, so a later clause is reached only when no earlier one matches
// the thrown type.
Failure classifyFailure(const std::exception_ptr& error) {
  Failure failure;
  try {
    std::rethrow_exception(error);
  } catch (const ServerUnreachableException& e) {
    failure.kind = FailureKind::unreachable;
    failure.baseUrl = e.baseUrl();
  } catch (const RateLimitedException& e) {
    failure.kind = FailureKind::rateLimited;
    failure.error = e.error();
    failure.retryAfter = e.retryAfter();
  } catch (const ApiException& e) {
    failure.kind = FailureKind::service;
    failure.statusCode = e.statusCode();
    failure.error = e.error();
  } catch (const std::exception& e) {
    // An answer that is not JSON, or not the shape of its record.
    const bool unreadable = dynamic_cast<const ApiDecodeException*>(&e) != nullptr ||
                            dynamic_cast<const MailDecodeException*>(&e) != nullptr ||
                            dynamic_cast<const nlohmann::json::exception*>(&e) != nullptr;
    // Only the three decode types become badAnswer; any other std::exception keeps the default
    // kind but still records its what() text.
    if (unreadable) failure.kind = FailureKind::badAnswer;
    failure.error = e.what();
  } catch (...) {
  }
  // A thrown value that is not a std::exception leaves every field as default-constructed.
  return failure;
}

std::string Failure::textForm() const {
  switch (kind) {
    case FailureKind::unreachable:
      // Reuses the exception's own text so the unreachable wording exists in one place.
      return ServerUnreachableException(baseUrl).toString();
    case FailureKind::rateLimited:
    case FailureKind::service:
      return error;
    case FailureKind::badAnswer:
    case FailureKind::other:
      break;
  }
  // For badAnswer and other kinds, an empty error falls back to "unknown error".
  return error.empty() ? kUnknownError : error;
}

// Requires the service kind, so a rate-limited failure carrying the same text does not match.
bool Failure::isInvalidOrExpiredCode() const { return kind == FailureKind::service && error == kInvalidOrExpiredCode; }
bool Failure::isInvalidTotp() const { return kind == FailureKind::service && error == kInvalidTotp; }
bool Failure::isTotpRequired() const { return kind == FailureKind::service && error == kTotpRequired; }

ScreenText failureText(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::unreachable:
    case FailureKind::rateLimited:
    case FailureKind::service:
      return ScreenText::literal(failure.textForm());
    case FailureKind::badAnswer:
      // The detail text is dropped here; the user sees only the fixed badAnswer key.
      return ScreenText::key("badAnswer");
    case FailureKind::other:
      break;
  }
  // Other failures are wrapped in the actionFailed key with textForm passed as its "error"
  // parameter.
  return ScreenText::key("actionFailed", {{"error", failure.textForm()}});
}

ScreenText failureText(const std::exception_ptr& error) { return failureText(classifyFailure(error)); }

ScreenText failureTextForm(const std::exception_ptr& error) {
  return ScreenText::literal(classifyFailure(error).textForm());
}

// Uses only baseUrl, which classifyFailure fills for unreachable failures alone.
ScreenText cannotReachServerText(const Failure& failure) {
  return ScreenText::literal("Can't reach the server (" + failure.baseUrl + ").");
}

std::string describeException(const std::exception& error) {
  const char* what = error.what();
  // A null or empty what() falls back to "unknown error".
  return what != nullptr && *what != '\0' ? what : kUnknownError;
}

}  // namespace velmorin
