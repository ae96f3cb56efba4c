#include "core/api_exceptions.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "core/app_text.h"
#include "core/models/mail_models.h"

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

std::string failureText(const std::exception_ptr& error, std::string_view language) {
  std::string detail;
  try {
    std::rethrow_exception(error);
  } catch (const ServerUnreachableException& e) {
    return e.toString();
  } catch (const RateLimitedException& e) {
    return e.toString();
  } catch (const ApiException& e) {
    return e.toString();
  } catch (const ApiDecodeException&) {
    return appText(language, "badAnswer");
  } catch (const MailDecodeException&) {
    return appText(language, "badAnswer");
  } catch (const nlohmann::json::exception&) {
    return appText(language, "badAnswer");
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
  }
  if (detail.empty()) detail = "unknown error";
  return appText(language, "actionFailed", {{"error", detail}});
}

}  // namespace velmorin
