// Starts the stand-in service (with --port 0 --test-control) for the length of a test or suite,
// and talks to its test controls. Header-only; GTK-free.
//
//   DevService service;                       // started, or the test fails
//   ApiClientOptions options{service.baseUrl()};
//   service.injectFault({{"path", "/v1/auth/login-password"}, {"status", 503}});
//   service.reset();
//
// A suite that needs the stand-in derives from DevServiceTest: one service for the suite, back
// at its start before each test.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef VELMORIN_DEV_SERVICE
#error "VELMORIN_DEV_SERVICE must name the stand-in service binary"
#endif

namespace velmorin::testing {

class DevService {
 public:
  struct Answer {
    int status = 0;
    nlohmann::json body;
  };

  // `extraArgs` go to the stand-in's command line, e.g. {"--seed-messages", "10000"}.
  explicit DevService(const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> args = {VELMORIN_DEV_SERVICE, "--port", "0", "--test-control"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    gint out = -1;
    gboolean started = g_spawn_async_with_pipes(
        nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
        // The service must not outlive a test process that crashes.
        [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, &pid_, nullptr, &out, nullptr, &error);
    if (!started) {
      std::string message = error != nullptr ? error->message : "unknown error";
      if (error != nullptr) g_error_free(error);
      throw std::runtime_error("cannot start the stand-in service: " + message);
    }
    stdout_ = out;
    fcntl(stdout_, F_SETFL, fcntl(stdout_, F_GETFL) | O_NONBLOCK);
    static const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
    std::optional<std::string> line = waitForLine(
        [](const std::string& text) { return std::regex_search(text, listening); }, std::chrono::seconds(10));
    std::smatch match;
    if (!line || !std::regex_search(*line, match, listening)) {
      stop();
      throw std::runtime_error("the stand-in service did not report its port");
    }
    port_ = std::stoi(match[1].str());
    session_ = soup_session_new_with_options("timeout", 10u, nullptr);
  }

  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;
  ~DevService() {
    if (session_ != nullptr) g_object_unref(session_);
    stop();
  }

  int port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A plain JSON request to the service, outside the client under test (blocking).
  Answer request(const std::string& method, const std::string& path,
                 const std::optional<nlohmann::json>& body = std::nullopt, const std::string& token = "") {
    SoupMessage* message = soup_message_new(method.c_str(), (baseUrl() + path).c_str());
    if (!token.empty()) {
      soup_message_headers_replace(soup_message_get_request_headers(message), "Authorization",
                                   ("Bearer " + token).c_str());
    }
    if (body || method == "POST" || method == "PATCH") {
      std::string text = body ? body->dump() : "{}";
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      soup_message_set_request_body_from_bytes(message, "application/json", bytes);
      g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* answer = soup_session_send_and_read(session_, message, nullptr, &error);
    Answer result;
    if (answer == nullptr) {
      std::string text = error != nullptr ? error->message : "no answer";
      if (error != nullptr) g_error_free(error);
      g_object_unref(message);
      throw std::runtime_error("request to the stand-in service failed: " + text);
    }
    result.status = static_cast<int>(soup_message_get_status(message));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
    result.body = nlohmann::json::parse(std::string(data != nullptr ? data : "", size), nullptr, false);
    g_bytes_unref(answer);
    g_object_unref(message);
    return result;
  }

  // Fault for the next matching requests: {"path", "method"?, "status"?, "error"?, "delay_ms"?,
  // "malformed"?, "retry_after"?, "count"?}.
  void injectFault(const nlohmann::json& fault) {
    Answer answer = request("POST", "/test-control/fault", fault);
    if (answer.status != 200) throw std::runtime_error("fault refused: " + answer.body.dump());
  }
  // Back to the start: no faults, no sessions, no lockouts, seeded mail.
  void reset() { expectOk(request("POST", "/test-control/reset")); }
  // Every issued token stops working.
  void revokeSessions() { expectOk(request("POST", "/test-control/revoke-sessions")); }

  // A token of a fresh session of a demo account.
  std::string signIn(const std::string& email = "demo@velmorin.test", const std::string& password = "velmorin-demo",
                     const std::string& totpCode = "") {
    nlohmann::json body = {{"email", email}, {"password", password}, {"locale", "en"}};
    if (!totpCode.empty()) body["totp_code"] = totpCode;
    Answer answer = request("POST", "/v1/auth/login-password", body);
    if (answer.status != 200 || !answer.body.contains("token")) {
      throw std::runtime_error("demo sign-in failed: " + answer.body.dump());
    }
    return answer.body["token"].get<std::string>();
  }

  // The lines the service printed so far (without its "velmorin_dev_service: " prefix).
  const std::vector<std::string>& consoleLines() {
    drain(0);
    return lines_;
  }

  // The first printed line (old or new) that `matches`, waiting up to `timeout` for it.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& matches,
                                         std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t checked = 0;
    while (true) {
      for (; checked < lines_.size(); ++checked) {
        if (matches(lines_[checked])) return lines_[checked];
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!drain(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // The six-digit code the service printed for `email` after the latest request-code call.
  std::optional<std::string> latestLoginCode(const std::string& email) {
    drain(0);
    const std::string prefix = "login code for " + email + ": ";
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
      if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    }
    return std::nullopt;
  }

 private:
  static void expectOk(const Answer& answer) {
    if (answer.status != 200) throw std::runtime_error("test control failed: " + answer.body.dump());
  }

  // Reads what the service printed, waiting up to `timeoutMs` for something new. False at EOF.
  bool drain(int timeoutMs) {
    if (stdout_ < 0) return false;
    pollfd fd{stdout_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    while (true) {
      ssize_t count = read(stdout_, buffer, sizeof buffer);
      if (count == 0) {
        close(stdout_);
        stdout_ = -1;
        return false;
      }
      if (count < 0) return true;
      partial_.append(buffer, static_cast<std::size_t>(count));
      std::size_t newline;
      while ((newline = partial_.find('\n')) != std::string::npos) {
        std::string line = partial_.substr(0, newline);
        partial_.erase(0, newline + 1);
        const std::string prefix = "velmorin_dev_service: ";
        if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
        lines_.push_back(std::move(line));
      }
    }
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) g_usleep(20000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      g_spawn_close_pid(pid_);
      pid_ = 0;
    }
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
  }

  GPid pid_ = 0;
  int stdout_ = -1;
  int port_ = 0;
  SoupSession* session_ = nullptr;
  std::string partial_;
  std::vector<std::string> lines_;
};

class DevServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = new DevService(); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  // Here rather than in SetUp, so that a suite's own SetUp cannot leave it out.
  DevServiceTest() {
    if (service == nullptr) throw std::runtime_error("the stand-in service did not start");
    service->reset();
  }

  static inline DevService* service = nullptr;
};

}  // namespace velmorin::testing
