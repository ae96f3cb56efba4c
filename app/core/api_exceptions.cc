#include "core/api_exceptions.h"

#include <utility>

namespace velmorin {

namespace {
constexpr const char* kInvalidOrExpiredCode = "invalid or expired login code";
constexpr const char* kInvalidTotp = "invalid authenticator code";
constexpr const char* kTotpRequired = "authenticator code required";
}  // namespace

ApiException::ApiException(int statusCode, std::string error) : statusCode_(statusCode), error_(std::move(error)) {}

bool ApiException::isInvalidOrExpiredCode() const { return error_ == kInvalidOrExpiredCode; }
bool ApiException::isInvalidTotp() const { return error_ == kInvalidTotp; }
bool ApiException::isTotpRequired() const { return error_ == kTotpRequired; }

RateLimitedException::RateLimitedException(std::string error, std::optional<long long> retryAfter)
    : error_(std::move(error)), retryAfter_(retryAfter) {}

ServerUnreachableException::ServerUnreachableException(std::string baseUrl)
    : baseUrl_(std::move(baseUrl)), text_("Cannot reach the Velmorin server at " + baseUrl_) {}

}  // namespace velmorin
