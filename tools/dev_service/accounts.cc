#include "accounts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>

namespace devservice {

namespace {

// Each byte is one random_device draw masked to 0..255 and written as two lower-case hex digits,
// so randomHex(32) gives a 64-character token; it is called from success while the accounts mutex
// is held.
std::string randomHex(std::size_t bytes) {
  static std::random_device device;
  std::string text;
  text.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; ++i) {
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned>(device() & 0xffu));
    text += buffer;
  }
  return text;
}

// Draws 0..999999 and zero-pads to six digits, so 42 becomes "000042"; eight bytes hold the six
// digits and the terminator.
std::string randomSixDigits() {
  static std::random_device device;
  std::uniform_int_distribution<int> digits(0, 999999);
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%06d", digits(device));
  return buffer;
}

}  // namespace

// Built on the first call and kept for the program's life, so the pointers findAccount returns
// into it stay valid; only the second account asks for an authenticator code.
const std::vector<DemoAccount>& demoAccounts() {
  static const std::vector<DemoAccount> accounts = {
      {"demo@velmorin.test", "velmorin-demo", std::nullopt},
      {"totp@velmorin.test", "velmorin-demo", std::string("123456")},
  };
  return accounts;
}

std::string addressKey(const std::string& email) {
  std::size_t begin = email.find_first_not_of(" \t\r\n");
  std::size_t end = email.find_last_not_of(" \t\r\n");
  std::string key = begin == std::string::npos ? std::string() : email.substr(begin, end - begin + 1);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

Accounts::Accounts(std::function<void(const std::string&)> console, std::string sessionFile)
    : console_(std::move(console)), sessionFile_(std::move(sessionFile)) {
  // Runs before the object can be shared, so it reads without the mutex.
  loadSessions();
}

// One "<token> <address>" line per session.
void Accounts::loadSessions() {
  if (sessionFile_.empty()) return;
  std::ifstream in(sessionFile_);
  std::string token, email;
  while (in >> token >> email) sessions_[token] = email;
}

void Accounts::saveSessions() {
  if (sessionFile_.empty()) return;
  const std::string temporary = sessionFile_ + ".new";
  {
    // The inner block closes and flushes the stream before the rename below.
    std::ofstream out(temporary, std::ios::trunc);
    ::chmod(temporary.c_str(), S_IRUSR | S_IWUSR);  // tokens: readable by the owner only
    for (const auto& [token, email] : sessions_) out << token << ' ' << email << '\n';
  }
  std::rename(temporary.c_str(), sessionFile_.c_str());
}

// Exact comparison: stored addresses are lower case, so only a key from addressKey matches.
const DemoAccount* Accounts::findAccount(const std::string& key) const {
  for (const DemoAccount& account : demoAccounts()) {
    if (account.email == key) return &account;
  }
  return nullptr;
}

std::optional<Accounts::Outcome> Accounts::lockedOutcome(const std::string& key) {
  auto found = attempts_.find(key);
  if (found == attempts_.end() || !found->second.lockedUntil) return std::nullopt;
  Clock::time_point now = Clock::now();
  // An expired lock erases the whole record, so the failure count starts again at zero.
  if (now >= *found->second.lockedUntil) {
    attempts_.erase(found);
    return std::nullopt;
  }
  // Rounded up, so 12.3 seconds left gives Retry-After 13 rather than 12.
  auto left = std::chrono::ceil<std::chrono::seconds>(*found->second.lockedUntil - now);
  Outcome outcome;
  outcome.status = 429;
  outcome.error = "too many attempts";
  outcome.retryAfter = left.count();
  return outcome;
}

Accounts::Outcome Accounts::failure(const std::string& key, const std::string& error) {
  // operator[] makes a record for any key, so unknown addresses are counted and locked like known
  // ones. The fifth failure sets a 300-second lock but still answers 401; the sixth attempt gets
  // 429 from lockedOutcome.
  Attempts& attempts = attempts_[key];
  if (++attempts.failures >= kMaxFailures) attempts.lockedUntil = Clock::now() + kLockout;
  Outcome outcome;
  outcome.status = 401;
  outcome.error = error;
  return outcome;
}

std::optional<Accounts::Outcome> Accounts::totpFailure(const std::string& key, const DemoAccount& account,
                                                       const std::string& totpCode) {
  if (!account.totpCode) return std::nullopt;
  // An empty code is not counted, so asking for the second step never leads to a lockout; a wrong
  // code is counted.
  if (totpCode.empty()) {
    // The normal second step of such a sign-in, not a failed attempt.
    Outcome outcome;
    outcome.status = 401;
    outcome.error = "authenticator code required";
    return outcome;
  }
  if (totpCode != *account.totpCode) return failure(key, "invalid authenticator code");
  return std::nullopt;
}

Accounts::Outcome Accounts::success(const std::string& key, const DemoAccount& account) {
  attempts_.erase(key);
  Outcome outcome;
  outcome.token = randomHex(32);
  outcome.email = account.email;
  // Every success adds a session; earlier tokens of the same account stay valid.
  sessions_[outcome.token] = account.email;
  saveSessions();
  return outcome;
}

Accounts::Outcome Accounts::loginPassword(const std::string& email, const std::string& password,
                                          const std::string& totpCode) {
  std::lock_guard lock(mutex_);
  std::string key = addressKey(email);
  // The lock is checked before the password, so a locked address gets 429 even with the right
  // password; an unknown address and a wrong password give the same error.
  if (auto locked = lockedOutcome(key)) return *locked;
  const DemoAccount* account = findAccount(key);
  if (account == nullptr || account->password != password) return failure(key, "invalid credentials");
  if (auto refused = totpFailure(key, *account, totpCode)) return *refused;
  return success(key, *account);
}

Accounts::Outcome Accounts::requestCode(const std::string& email) {
  std::string line;
  {
    // The console line is built under the lock but printed after it is released. A new request
    // replaces any earlier code for that address and restarts its 600-second lifetime.
    std::lock_guard lock(mutex_);
    std::string key = addressKey(email);
    if (auto locked = lockedOutcome(key)) return *locked;
    if (const DemoAccount* account = findAccount(key)) {
      LoginCode code{randomSixDigits(), Clock::now() + kCodeLifetime};
      line = "login code for " + account->email + ": " + code.code;
      codes_[key] = std::move(code);
    } else {
      // Only known addresses are echoed, so nothing a caller sends reaches the console.
      line = "login code requested for an unknown address; nothing sent";
    }
  }
  console_(line);
  // Default Outcome: status 200 with no token, for known and unknown addresses alike.
  return Outcome{};
}

Accounts::Outcome Accounts::verifyCode(const std::string& email, const std::string& code, const std::string& totpCode) {
  std::lock_guard lock(mutex_);
  std::string key = addressKey(email);
  if (auto locked = lockedOutcome(key)) return *locked;
  const DemoAccount* account = findAccount(key);
  auto issued = codes_.find(key);
  // A missing account, a missing, expired or different code each cost one failure with the same
  // text; an expired code stays stored until replaced.
  if (account == nullptr || issued == codes_.end() || Clock::now() >= issued->second.expires ||
      issued->second.code != code) {
    return failure(key, "invalid or expired login code");
  }
  // The code stays valid until it is used, so the user can add an authenticator code.
  if (auto refused = totpFailure(key, *account, totpCode)) return *refused;
  // Erased only after the authenticator step passes, so a retry with a corrected authenticator
  // code can reuse it.
  codes_.erase(issued);
  return success(key, *account);
}

std::optional<std::string> Accounts::sessionEmail(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  // Sessions have no expiry here; only revokeSessions and reset remove them.
  return found->second;
}

void Accounts::revokeSessions() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
  saveSessions();
}

void Accounts::reset() {
  std::lock_guard lock(mutex_);
  attempts_.clear();
  codes_.clear();
  // Attempts and codes are cleared too, and the session file is rewritten empty.
  sessions_.clear();
  saveSessions();
}

}  // namespace devservice
