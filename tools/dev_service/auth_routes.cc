// Sign-in: password, e-mailed code, and the authenticator step some accounts demand.
#include <ctime>

#include "accounts.h"
#include "service.h"

namespace devservice {

namespace {

std::string nowIso() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r is the POSIX reentrant form, so concurrent requests do not share a result buffer.
  gmtime_r(&now, &utc);
  char buffer[32];
  // Writes UTC as YYYY-MM-DDTHH:MM:SSZ: 20 characters and the terminator fit the 32-byte buffer.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

void sendOutcome(httplib::Response& response, const Accounts::Outcome& outcome) {
  if (outcome.status != 200) {
    // Only lockouts set retryAfter, so only 429 answers carry Retry-After.
    if (outcome.retryAfter) response.set_header("Retry-After", std::to_string(*outcome.retryAfter));
    sendError(response, outcome.status, outcome.error);
    return;
  }
  // created_at is the time of this answer; Accounts does not store a creation time.
  nlohmann::json session = {{"email", outcome.email}, {"created_at", nowIso()}};
  sendJson(response, 200, nlohmann::json{{"token", outcome.token}, {"session", session}});
}

// The members every sign-in request needs, or an answer of 400 already written.
std::optional<nlohmann::json> requireTexts(const httplib::Request& request, httplib::Response& response,
                                           std::initializer_list<const char*> names) {
  std::optional<nlohmann::json> body = jsonObjectBody(request);
  // Writes 400 for a body that is not a JSON object, or for the first missing member in the order
  // of `names`; the caller must return when this gives none.
  if (!body) {
    sendError(response, 400, "the request body must be a JSON object");
    return std::nullopt;
  }
  for (const char* name : names) {
    if (!textMember(*body, name)) {
      sendError(response, 400, std::string(name) + " is required");
      return std::nullopt;
    }
  }
  return body;
}

}  // namespace

void registerAuthRoutes(httplib::Server& server, Accounts& accounts) {
  server.Post("/v1/auth/login-password", [&accounts](const httplib::Request& request, httplib::Response& response) {
    auto body = requireTexts(request, response, {"email", "password"});
    if (!body) return;
    sendOutcome(response, accounts.loginPassword(*textMember(*body, "email"), *textMember(*body, "password"),
                                                 textMember(*body, "totp_code").value_or("")));
  });

  server.Post("/v1/auth/request-code", [&accounts](const httplib::Request& request, httplib::Response& response) {
    auto body = requireTexts(request, response, {"email"});
    if (!body) return;
    Accounts::Outcome outcome = accounts.requestCode(*textMember(*body, "email"));
    // Only a 429 lockout can end here; otherwise the answer gives the code lifetime in seconds
    // (600) whether or not the address is known.
    if (outcome.status != 200) {
      sendOutcome(response, outcome);
      return;
    }
    sendJson(response, 200, nlohmann::json{{"expires_in", Accounts::kCodeLifetime.count()}});
  });

  server.Post("/v1/auth/verify-code", [&accounts](const httplib::Request& request, httplib::Response& response) {
    auto body = requireTexts(request, response, {"email", "code"});
    if (!body) return;
    sendOutcome(response, accounts.verifyCode(*textMember(*body, "email"), *textMember(*body, "code"),
                                              textMember(*body, "totp_code").value_or("")));
  });
}

}  // namespace devservice
