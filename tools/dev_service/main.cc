// Local stand-in of the Velmorin service, for tests and the demo. Listens on loopback only.
//
//   velmorin_dev_service [--port N] [--test-control] [--seed-messages N] [--session-file PATH]
//                        [--latency-ms N] [--seed-clock HH:MM]
//
// --port 0 picks a free port; the "listening on" line names it. --test-control adds
// POST /test-control/fault, /test-control/reset, /test-control/revoke-sessions and
// /test-control/deliver (a new message for the signed-in user).
// --seed-messages N adds N received messages to every user's seeded mail (large inboxes).
// --session-file PATH keeps the sessions in that file, so they survive a restart.
// --latency-ms N answers every request (test controls aside) N milliseconds late, as a distant
// service would.
// --seed-clock HH:MM dates the seeded mail back from the last time the UTC clock read HH:MM instead
// of from the start, so that which messages come first does not depend on the time of day
// (benchmarks).
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "faults.h"
#include "service.h"

namespace {

httplib::Server* runningServer = nullptr;
std::atomic<bool> stopRequested{false};

std::mutex consoleMutex;

void printLine(const std::string& line) {
  std::lock_guard lock(consoleMutex);
  std::cout << "velmorin_dev_service: " << line << std::endl;
}

class StandInService : public devservice::Service {
 public:
  explicit StandInService(devservice::Accounts& accounts) : accounts_(accounts) {}

  std::optional<std::string> authenticate(const httplib::Request& request) override {
    std::string header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return accounts_.sessionEmail(header.substr(prefix.size()));
  }

  void onReset(std::function<void()> hook) override {
    std::lock_guard lock(mutex_);
    resetHooks_.push_back(std::move(hook));
  }

  void reset() {
    accounts_.reset();
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(mutex_);
      hooks = resetHooks_;
    }
    for (auto& hook : hooks) hook();
  }

 private:
  devservice::Accounts& accounts_;
  std::mutex mutex_;
  std::vector<std::function<void()>> resetHooks_;
};

void stop(int) {
  stopRequested = true;
  if (runningServer != nullptr) runningServer->stop();
}

void registerTestControl(httplib::Server& server, devservice::Faults& faults, StandInService& service,
                         devservice::Accounts& accounts) {
  server.Post("/test-control/fault", [&faults](const httplib::Request& request, httplib::Response& response) {
    nlohmann::json description = nlohmann::json::parse(request.body, nullptr, false);
    if (auto error = faults.add(description)) {
      devservice::sendError(response, 400, *error);
      return;
    }
    devservice::sendJson(response, 200, nlohmann::json::object());
  });
  server.Post("/test-control/reset", [&faults, &service](const httplib::Request&, httplib::Response& response) {
    faults.reset();
    service.reset();
    devservice::sendJson(response, 200, nlohmann::json::object());
  });
  server.Post("/test-control/revoke-sessions", [&accounts](const httplib::Request&, httplib::Response& response) {
    accounts.revokeSessions();
    devservice::sendJson(response, 200, nlohmann::json::object());
  });
}

// Holds a request back for `latency`, in short slices so that a stopping server is not kept
// waiting.
void delayAnswer(std::chrono::milliseconds latency) {
  const auto deadline = std::chrono::steady_clock::now() + latency;
  while (!stopRequested && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
  }
}

// A whole number from 0 to `largest`, or none (said on the console, naming `what`).
std::optional<int> numberArgument(const char* text, long largest, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == nullptr || *end != '\0' || value < 0 || value > largest) {
    std::cerr << "velmorin_dev_service: bad " << what << ": " << text << "\n";
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// Minutes past midnight of an "HH:MM" text, or none (said on the console).
std::optional<int> clockArgument(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == 1 || colon == 2) {
    const auto hours = numberArgument(text.substr(0, colon).c_str(), 23, "hour");
    const auto minutes =
        text.size() == colon + 3 ? numberArgument(text.substr(colon + 1).c_str(), 59, "minute") : std::nullopt;
    if (hours && minutes) return *hours * 60 + *minutes;
  }
  std::cerr << "velmorin_dev_service: bad seed clock (HH:MM): " << text << "\n";
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8787;
  bool testControl = false;
  int extraMessages = 0;
  std::string sessionFile;
  int latencyMs = 0;
  std::optional<int> seedClock;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      const auto value = numberArgument(argv[++i], 65535, "port");
      if (!value) return 2;
      port = *value;
    } else if (arg == "--test-control") {
      testControl = true;
    } else if (arg == "--seed-messages" && i + 1 < argc) {
      const auto value = numberArgument(argv[++i], 1000000, "message count");
      if (!value) return 2;
      extraMessages = *value;
    } else if (arg == "--session-file" && i + 1 < argc) {
      sessionFile = argv[++i];
    } else if (arg == "--latency-ms" && i + 1 < argc) {
      const auto value = numberArgument(argv[++i], 60000, "latency");
      if (!value) return 2;
      latencyMs = *value;
    } else if (arg == "--seed-clock" && i + 1 < argc) {
      seedClock = clockArgument(argv[++i]);
      if (!seedClock) return 2;
    } else if (arg == "--help") {
      std::cout << "usage: velmorin_dev_service [--port N] [--test-control] [--seed-messages N] [--session-file PATH]"
                   " [--latency-ms N] [--seed-clock HH:MM]\n";
      return 0;
    } else {
      std::cerr << "velmorin_dev_service: unknown argument: " << arg << "\n";
      return 2;
    }
  }

  httplib::Server server;
  server.set_tcp_nodelay(true);
  devservice::Accounts accounts(printLine, sessionFile);
  devservice::Faults faults([] { return stopRequested.load(); });
  StandInService service(accounts);

  if (testControl || latencyMs > 0) {
    server.set_pre_routing_handler(
        [&faults, testControl, latencyMs](const httplib::Request& request, httplib::Response& response) {
          if (request.path.rfind("/test-control/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
          if (latencyMs > 0) delayAnswer(std::chrono::milliseconds(latencyMs));
          if (!testControl) return httplib::Server::HandlerResponse::Unhandled;
          return faults.apply(request, response) ? httplib::Server::HandlerResponse::Handled
                                                 : httplib::Server::HandlerResponse::Unhandled;
        });
  }
  if (testControl) {
    registerTestControl(server, faults, service, accounts);
    server.set_post_routing_handler([](const httplib::Request& request, httplib::Response& response) {
      if (response.has_header(devservice::kDelayedHeader)) {
        printLine("answered delayed " + request.method + " " + request.path);
      }
    });
  }
  server.Get("/v1/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"status", "ok"}}.dump(), "application/json");
  });
  devservice::registerAuthRoutes(server, accounts);
  devservice::registerMailRoutes(server, service, extraMessages, testControl, seedClock);
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(nlohmann::json{{"error", "not found"}}.dump(), "application/json");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    devservice::sendError(res, 500, "internal error");
  });

  runningServer = &server;
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "velmorin_dev_service: cannot listen on 127.0.0.1\n";
    return 1;
  }
  printLine("listening on http://127.0.0.1:" + std::to_string(port));
  server.listen_after_bind();
  return 0;
}
