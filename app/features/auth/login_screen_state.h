// State and operations of the sign-in screen, apart from its widgets.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/change_notifier.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "core/screen_text.h"

namespace velmorin {

class ApiClient;
class AuthStore;
struct Failure;

class LoginScreenState : public ChangeNotifier, public std::enable_shared_from_this<LoginScreenState> {
 public:
  using LanguageSource = std::function<std::string()>;

  static std::shared_ptr<LoginScreenState> create(std::shared_ptr<AuthStore> auth, std::shared_ptr<ApiClient> api,
                                                  LanguageSource language);
  ~LoginScreenState() override;

  // The four text inputs; the view writes them as the user types.
  std::string email;
  std::string password;
  std::string code;
  std::string authenticatorCode;

  bool usePassword() const { return usePassword_; }
  bool codeSent() const { return codeSent_; }
  bool busy() const { return busy_; }
  bool totpRequired() const { return totpRequired_; }
  bool obscurePassword() const { return obscurePassword_; }
  const std::optional<ScreenText>& error() const { return error_; }
  int resendSeconds() const { return resendSeconds_; }
  bool resendTimerRunning() const { return resendTimer_.active(); }

  // Derived for the view.
  bool emailReadOnly() const { return codeSent_ && !usePassword_; }
  bool showCodeField() const { return codeSent_ && !usePassword_; }
  // The main button's text key: "enter" or "getCode".
  std::string mainButtonKey() const { return usePassword_ || codeSent_ ? "enter" : "getCode"; }
  // The service's address when it runs on this machine (a test build), so the screen can say
  // so before anyone types a real password into it; none for a real service.
  std::optional<std::string> localServiceUrl() const;

  void selectMode(bool usePassword);
  void toggleObscurePassword();
  void changeEmail();
  void dismissError();
  // A normal submit (main button, Enter) or a resend (the "Send again" button).
  Task<void> submit(bool resend = false);

  static bool isValidEmail(const std::string& trimmedEmail);
  static bool isValidCode(const std::string& trimmedCode);

 private:
  LoginScreenState(std::shared_ptr<AuthStore> auth, std::shared_ptr<ApiClient> api, LanguageSource language);
  void startResendTimer();
  void stopResendTimer();
  void fail(const std::string& key, TextValues values = {});

  std::shared_ptr<AuthStore> auth_;
  std::shared_ptr<ApiClient> api_;
  LanguageSource language_;
  bool usePassword_ = false;
  bool codeSent_ = false;
  bool busy_ = false;
  bool totpRequired_ = false;
  bool obscurePassword_ = true;
  std::optional<ScreenText> error_;
  int resendSeconds_ = 0;
  Timer resendTimer_;
};

// Whether the host of `url` is a loopback address ("localhost", 127.0.0.0/8, ::1).
bool isLoopbackUrl(const std::string& url);

// The error-box message for a failed request, checked in the screen's fixed order (none when
// the service only asks for an authenticator code); sets *totpRequired when the service asks
// for (or rejects) one.
std::optional<ScreenText> loginFailureMessage(const Failure& failure, bool requestedCode, bool* totpRequired);

}  // namespace velmorin
