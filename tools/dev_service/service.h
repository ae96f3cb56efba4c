// Shared pieces of the stand-in service: the request context every route module uses.
#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace devservice {

class Service {
 public:
  virtual ~Service() = default;
  // The signed-in user's e-mail address for the request's "Authorization: Bearer <token>"
  // header, or none (the route then answers 401 {"error": "unauthorized"}).
  virtual std::optional<std::string> authenticate(const httplib::Request& request) = 0;
  // Registers work to run when a test resets the service (POST /test-control/reset), so a
  // route module can go back to its seeded state. Hooks run on a server thread.
  virtual void onReset(std::function<void()> hook) = 0;
};

// Writes a JSON answer.
inline void sendJson(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

inline void sendError(httplib::Response& response, int status, const std::string& error) {
  sendJson(response, status, nlohmann::json{{"error", error}});
}

// The request body as a JSON object, or none when it is not one.
inline std::optional<nlohmann::json> jsonObjectBody(const httplib::Request& request) {
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

// A text member of a JSON object, or none when it is missing or not a text.
inline std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Mail routes under /v1/dashboard/mail/ (mail_routes.cc); `extraMessages` enlarges the seed.
// With `testControl`, POST /test-control/deliver {from, subject, body_text?} (signed in as the
// user) puts a new unread message in that user's inbox. The seed is dated back from the start, or
// from the last time the UTC clock read `seedClock` (minutes past midnight) when it is given.
void registerMailRoutes(httplib::Server& server, Service& service, int extraMessages = 0, bool testControl = false,
                        std::optional<int> seedClock = std::nullopt);

}  // namespace devservice
