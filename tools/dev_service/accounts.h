// Accounts, sessions and the sign-in rules of the stand-in service. Shared by the server's
// worker threads, so every member function locks.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace devservice {

struct DemoAccount {
  std::string email;
  std::string password;
  std::optional<std::string> totpCode;  // the account asks for this authenticator code
};

// The demo accounts; README.md lists them.
const std::vector<DemoAccount>& demoAccounts();

class Accounts {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::seconds kLockout{300};
  static constexpr std::chrono::seconds kCodeLifetime{600};

  // How a sign-in attempt ended.
  struct Outcome {
    int status = 200;
    std::string error;                    // when status is not 200
    std::optional<long long> retryAfter;  // with 429
    std::string token;                    // when status is 200
    std::string email;                    // the account's address, when status is 200
  };

  // `console` receives the lines the service prints (the e-mailed login codes). With a
  // `sessionFile`, sessions are read from it at start and written to it on every change, so
  // they outlive a restart of the service.
  explicit Accounts(std::function<void(const std::string&)> console, std::string sessionFile = "");

  Outcome loginPassword(const std::string& email, const std::string& password, const std::string& totpCode);
  // Issues a new six-digit code for a known address and prints it; unknown addresses get the
  // same answer without a code. Fails only with 429 while the address is locked.
  Outcome requestCode(const std::string& email);
  Outcome verifyCode(const std::string& email, const std::string& code, const std::string& totpCode);

  // The address of the session holding `token`, if any.
  std::optional<std::string> sessionEmail(const std::string& token);
  void revokeSessions();
  void reset();

 private:
  struct Attempts {
    int failures = 0;
    std::optional<Clock::time_point> lockedUntil;
  };
  struct LoginCode {
    std::string code;
    Clock::time_point expires;
  };

  const DemoAccount* findAccount(const std::string& key) const;
  std::optional<Outcome> lockedOutcome(const std::string& key);
  Outcome failure(const std::string& key, const std::string& error);
  // None when the account needs no authenticator code or the given one is right.
  std::optional<Outcome> totpFailure(const std::string& key, const DemoAccount& account, const std::string& totpCode);
  Outcome success(const std::string& key, const DemoAccount& account);
  void loadSessions();
  void saveSessions();

  std::mutex mutex_;
  std::function<void(const std::string&)> console_;
  std::map<std::string, Attempts> attempts_;
  std::map<std::string, LoginCode> codes_;
  std::map<std::string, std::string> sessions_;  // token -> address
  std::string sessionFile_;
};

// Sign-in routes under /v1/auth/ (auth_routes.cc).
void registerAuthRoutes(httplib::Server& server, Accounts& accounts);

// Normalised form of an address for lookups: trimmed, ASCII lower case.
std::string addressKey(const std::string& email);

}  // namespace devservice
