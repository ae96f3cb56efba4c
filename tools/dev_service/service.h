// Shared pieces of the stand-in service: the request context every route module uses.
#pragma once

#include <httplib.h>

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
};

// Writes a JSON answer.
inline void sendJson(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

inline void sendError(httplib::Response& response, int status, const std::string& error) {
  sendJson(response, status, nlohmann::json{{"error", error}});
}

// Sign-in routes under /v1/auth/ (auth_routes.cc).
void registerAuthRoutes(httplib::Server& server, Service& service);
// Mail routes under /v1/dashboard/mail/ (mail_routes.cc).
void registerMailRoutes(httplib::Server& server, Service& service);

}  // namespace devservice
