// Local stand-in of the Velmorin service, for tests and the demo. Listens on loopback only.
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "service.h"

namespace {

httplib::Server* runningServer = nullptr;

// Placeholder until sessions exist: no request is signed in.
class StandInService : public devservice::Service {
 public:
  std::optional<std::string> authenticate(const httplib::Request&) override { return std::nullopt; }
};

void stop(int) {
  if (runningServer != nullptr) runningServer->stop();
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8787;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--help") {
      std::cout << "usage: velmorin_dev_service [--port N]\n";
      return 0;
    }
  }

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.Get("/v1/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"status", "ok"}}.dump(), "application/json");
  });
  StandInService service;
  devservice::registerAuthRoutes(server, service);
  devservice::registerMailRoutes(server, service);
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(nlohmann::json{{"error", "not found"}}.dump(), "application/json");
  });

  runningServer = &server;
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::cerr << "velmorin_dev_service: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "velmorin_dev_service listening on http://127.0.0.1:" << port << std::endl;
  server.listen_after_bind();
  return 0;
}
