/*
 * Implements the sign-in flow: it validates the address and codes, and then asks for an e-mailed
 * code, verifies a code or signs in with a password. Failures become error-box texts, and a
 * one-second countdown gates resending. Every change ends in notifyListeners(), which is how the
 * view learns to redraw. submit() runs as a coroutine that holds busy_ for its length, and
 * selectMode() and changeEmail() do nothing while it is set.
 */
#include "features/auth/login_screen_state.h"

#include <gio/gio.h>
#include <glib.h>

#include "core/api_client.h"
#include "core/api_exceptions.h"
#include "core/auth_store.h"
#include "core/text/unicode.h"

namespace velmorin {

namespace {

// Seconds before "Send again" works after each successful code request.
constexpr int kResendSeconds = 30;
// Wait assumed when a rate-limit answer carries no retry time; it shows as 15 minutes.
constexpr long long kDefaultRetryAfterSeconds = 900;

// Trims the white space that the address and code patterns mean by `\s`.
std::string trim(const std::string& text) { return std::string(text::trim(text, text::isEcmaSpace)); }

}  // namespace

// The constructor is private, so instances come only from here, already owned by a shared_ptr,
// which weak_from_this() in submit() and the resend timer requires.
std::shared_ptr<LoginScreenState> LoginScreenState::create(std::shared_ptr<AuthStore> auth,
                                                           std::shared_ptr<ApiClient> api, LanguageSource language) {
  return std::shared_ptr<LoginScreenState>(new LoginScreenState(std::move(auth), std::move(api), std::move(language)));
}

LoginScreenState::LoginScreenState(std::shared_ptr<AuthStore> auth, std::shared_ptr<ApiClient> api,
                                   LanguageSource language)
    : auth_(std::move(auth)), api_(std::move(api)), language_(std::move(language)) {
  // Sent here by the service ending the session: say so until the user acts.
  if (auth_ && auth_->sessionEndedByService()) error_ = ScreenText::key("sessionEnded");
}

LoginScreenState::~LoginScreenState() { stopResendTimer(); }

std::optional<std::string> LoginScreenState::localServiceUrl() const {
  if (!api_ || !isLoopbackUrl(api_->baseUrl())) return std::nullopt;
  return api_->baseUrl();
}

bool isLoopbackUrl(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  if (g_ascii_strcasecmp(host.c_str(), "localhost") == 0) return true;
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (address == nullptr) return false;
  const bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

bool LoginScreenState::isValidEmail(const std::string& trimmedEmail) {
  // ^[^\s@]+@[^\s@]+\.[^\s@]+$ with ECMAScript white space.
  if (!g_utf8_validate(trimmedEmail.c_str(), static_cast<gssize>(trimmedEmail.size()), nullptr)) return false;
  std::vector<gunichar> chars;
  for (const char* p = trimmedEmail.c_str(); *p != '\0'; p = g_utf8_next_char(p)) chars.push_back(g_utf8_get_char(p));
  // Decoding above stops at the first NUL byte, so this check catches text hidden after one.
  if (trimmedEmail.find('\0') != std::string::npos) return false;
  std::size_t at = chars.size();
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (text::isEcmaSpace(chars[i])) return false;
    if (chars[i] == '@') {
      if (at != chars.size()) return false;  // [^@] on both sides: only one at sign
      at = i;
    }
  }
  if (at == chars.size() || at == 0) return false;
  // After the at sign: one or more, a dot, one or more (the last dot that leaves text on both sides).
  for (std::size_t dot = chars.size() - 1; dot > at + 1; --dot) {
    if (chars[dot] == '.' && dot + 1 < chars.size()) return true;
  }
  return false;
}

bool LoginScreenState::isValidCode(const std::string& trimmedCode) {
  // Exactly six ASCII digits, counted in bytes: "123456" passes, while "12345" and "12 456" fail.
  if (trimmedCode.size() != 6) return false;
  for (char c : trimmedCode) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Switching mode drops an authenticator requirement, its code and the error; the address and the
// sent-code flag stay.
void LoginScreenState::selectMode(bool usePassword) {
  if (busy_) return;
  usePassword_ = usePassword;
  totpRequired_ = false;
  authenticatorCode.clear();
  error_.reset();
  notifyListeners();
}

void LoginScreenState::toggleObscurePassword() {
  obscurePassword_ = !obscurePassword_;
  notifyListeners();
}

void LoginScreenState::changeEmail() {
  if (busy_) return;
  codeSent_ = false;
  totpRequired_ = false;
  error_.reset();
  code.clear();
  authenticatorCode.clear();
  notifyListeners();
}

void LoginScreenState::dismissError() {
  error_.reset();
  notifyListeners();
}

void LoginScreenState::fail(const std::string& key, TextValues values) {
  error_ = ScreenText::key(key, std::move(values));
  notifyListeners();
}

// totpRequired must point at a bool, and it is only ever set to true here. A service failure
// matching no case, a bad answer or any other failure ends in the generic text for the request
// that was made.
std::optional<ScreenText> loginFailureMessage(const Failure& failure, bool requestedCode, bool* totpRequired) {
  switch (failure.kind) {
    case FailureKind::service:
      if (failure.isTotpRequired()) {
        *totpRequired = true;
        return std::nullopt;
      }
      if (failure.isInvalidTotp()) {
        *totpRequired = true;
        return ScreenText::key("badTotp");
      }
      if (failure.isInvalidOrExpiredCode()) return ScreenText::key("badCode");
      if (failure.statusCode == 401) return ScreenText::key("badCredentials");
      break;
    case FailureKind::rateLimited: {
      const long long seconds = failure.retryAfter.value_or(kDefaultRetryAfterSeconds);
      // Seconds round up to whole minutes: 61 gives 2, 60 gives 1, and zero or less gives 0.
      const long long minutes = seconds <= 0 ? 0 : (seconds + 59) / 60;
      return ScreenText::key("rateLimit", {{"minutes", std::to_string(minutes)}});
    }
    case FailureKind::unreachable:
      return ScreenText::key("unreachable");
    case FailureKind::badAnswer:
    case FailureKind::other:
      break;
  }
  return ScreenText::key(requestedCode ? "sendFailed" : "loginFailed");
}

Task<void> LoginScreenState::submit(bool resend) {
  if (busy_) co_return;
  const std::string trimmedEmail = trim(email);
  if (!isValidEmail(trimmedEmail)) {
    fail("invalidEmail");
    co_return;
  }
  // In code mode this asks for a code when none has been sent yet or when resending. Otherwise the
  // entered code or the password is checked first and then sent to sign in.
  const bool requestsCode = !usePassword_ && (!codeSent_ || resend);
  if (!requestsCode) {
    if (usePassword_ && password.empty()) {
      fail("enterPassword");
      co_return;
    }
    if (!usePassword_ && !isValidCode(trim(code))) {
      fail("enterSixDigit");
      co_return;
    }
  }

  // busy_ and the cleared error are published before the first suspension, so the view shows the
  // spinner at once.
  busy_ = true;
  error_.reset();
  notifyListeners();

  co_await guardLifetime(weak_from_this());
  const std::string language = language_ ? language_() : "en";
  std::exception_ptr failure;
  try {
    if (requestsCode) {
      co_await api_->requestLoginCode(trimmedEmail, language);
      codeSent_ = true;
      code.clear();
      resendSeconds_ = kResendSeconds;
      startResendTimer();
    } else if (usePassword_) {
      co_await auth_->loginPassword(*api_, trimmedEmail, password, trim(authenticatorCode));
    } else {
      co_await auth_->verifyCode(*api_, trimmedEmail, trim(code), language, trim(authenticatorCode));
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // totpRequired_ only rises here; it falls in selectMode() and changeEmail().
  if (failure) {
    bool totp = false;
    error_ = loginFailureMessage(classifyFailure(failure), requestsCode, &totp);
    if (totp) totpRequired_ = true;
  }
  busy_ = false;
  notifyListeners();
}

void LoginScreenState::startResendTimer() {
  // Ticks once a second: from 30 it takes 30 ticks to reach 0, and returning false then ends the
  // repetition.
  resendTimer_.every(std::chrono::seconds(1), weak_from_this(), [this] {
    resendSeconds_ -= 1;
    const bool done = resendSeconds_ <= 0;
    if (done) resendTimer_.cancel();  // not running any more when the listeners look
    notifyListeners();
    return !done;
  });
}

void LoginScreenState::stopResendTimer() { resendTimer_.cancel(); }

}  // namespace velmorin
