// The single gateway to the Velmorin service: builds every URL from the base URL, attaches the
// session token, applies the connect and receive timeouts, ends the session when an
// authenticated request is refused with 401, and turns every failure into one of the three
// error types of core/api_exceptions.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_exceptions.h"
#include "core/async/task.h"

namespace velmorin {

// Response header names are stored in lower case; repeated headers are joined with ", ".
using ApiHeaders = std::map<std::string, std::string>;

struct ApiResponse {
  int status = 0;
  nlohmann::json body;  // the decoded JSON answer; null when the answer had no body
  ApiHeaders headers;

  std::optional<std::string> header(std::string_view name) const;
};

struct ApiDownload {
  int status = 0;
  std::vector<std::uint8_t> bytes;  // the body exactly as received
  ApiHeaders headers;

  std::optional<std::string> header(std::string_view name) const;
};

struct LoginResult {
  std::string token;
};

struct RequestCodeResult {};

// The compiled-in base URL of the service (an origin without a trailing slash).
std::string defaultApiBaseUrl();

// Largest JSON answer read: far above any page of mail, small enough that a runaway answer
// cannot exhaust memory.
inline constexpr std::size_t kMaxJsonAnswerBytes = 32u << 20;
// Largest error answer read; an error is a short text in a small object.
inline constexpr std::size_t kMaxErrorAnswerBytes = 64u << 10;
// Longest error text kept, in characters; the rest becomes "…".
inline constexpr std::size_t kMaxErrorTextChars = 300;

struct ApiClientOptions {
  std::string baseUrl = defaultApiBaseUrl();
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds receiveTimeout{20000};
  // Upper bound on every receive wait, the longer waits of single operations included, so a
  // test can make a slow answer time out quickly. None: no bound.
  std::optional<std::chrono::milliseconds> receiveTimeoutLimit = std::nullopt;
  // The slowest upload still waited for: sending a request may take its body's size at this
  // rate on top of the receive limit (32 KiB/s: 10 MiB of attachments get about 5 minutes).
  std::size_t minUploadBytesPerSecond = 32u << 10;
  // Largest JSON answer accepted (tests lower it).
  std::size_t maxJsonAnswerBytes = kMaxJsonAnswerBytes;
};

class ApiClient {
 public:
  // Returns the current session token, or none while signed out. Read afresh for every request.
  using TokenSource = std::function<std::optional<std::string>()>;
  // Ends the session. Started, never awaited, when an authenticated request gets a 401.
  using UnauthorizedHandler = std::function<Task<void>()>;
  // Query parameters in the order they are sent.
  using QueryParameters = std::vector<std::pair<std::string, std::string>>;

  // The receive time limit that long service operations ask for (adding a mailbox, sending).
  static constexpr std::chrono::milliseconds kLongReceiveTimeout{35000};

  ApiClient(TokenSource tokenSource, UnauthorizedHandler unauthorizedHandler, ApiClientOptions options = {});
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  const std::string& baseUrl() const;

  // Generic calls. `path` starts with "/v1/". Each fails with ApiException,
  // RateLimitedException or ServerUnreachableException; a 2xx answer that is not JSON, or that
  // is larger than the options allow, fails with ApiDecodeException. Reading stops at the
  // limit: an oversized answer is never held whole.
  Task<ApiResponse> authGet(std::string path, QueryParameters query = {});
  Task<ApiResponse> authPost(std::string path, nlohmann::ordered_json body,
                             std::optional<std::chrono::milliseconds> receiveTimeout = std::nullopt);
  Task<ApiResponse> authPatch(std::string path, nlohmann::ordered_json body);
  Task<ApiResponse> authDelete(std::string path);
  // The answer's bytes, at most `maxBytes` of them (more fails with ApiDecodeException).
  Task<ApiDownload> authDownload(std::string path, std::size_t maxBytes);

  // Sign-in calls. A missing or non-text "token" fails with ApiDecodeException.
  Task<LoginResult> loginPassword(std::string email, std::string password, std::string totpCode);
  Task<RequestCodeResult> requestLoginCode(std::string email, std::string locale);
  Task<LoginResult> verifyLoginCode(std::string email, std::string code, std::string locale, std::string totpCode);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Throws the service error an HTTP error answer stands for: RateLimitedException for 429,
// ApiException otherwise, with the body's "error" text when it has one, shortened for display.
[[noreturn]] void throwServiceError(int status, const std::string& body, const ApiHeaders& headers);

// `text` cut to at most `maxChars` characters on a character boundary, ending in "…" when cut.
std::string shortenedText(const std::string& text, std::size_t maxChars);

// The body of the sign-in answers, shared by both sign-in calls.
LoginResult decodeLoginResult(const nlohmann::json& body);

}  // namespace velmorin
