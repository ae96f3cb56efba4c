// State and operations of the add-mailbox page, apart from its widgets: choosing the service,
// the credentials form with its server settings, the form check and the create request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/change_notifier.h"
#include "core/async/task.h"
#include "core/mail_provider_catalog.h"
#include "core/screen_text.h"

namespace velmorin {

class MailRepository;
class PlatformChannel;

class AddAccountState : public ChangeNotifier, public std::enable_shared_from_this<AddAccountState> {
 public:
  // `urlOpener` may be null (the security page is then not opened). `initialServiceId` skips
  // the choose step for good.
  static std::shared_ptr<AddAccountState> create(std::shared_ptr<MailRepository> repository,
                                                 std::shared_ptr<PlatformChannel> urlOpener,
                                                 std::optional<std::string> initialServiceId = std::nullopt);

  // Plain inputs; the view writes them as the user types.
  std::string displayName;
  std::string username;
  std::string password;
  std::string imapPort;
  std::string smtpPort;

  // Inputs with consequences: the address moves guessed servers and the detected service;
  // editing a host ends the guessing.
  const std::string& email() const { return email_; }
  void setEmail(std::string text);
  const std::string& imapHost() const { return imapHost_; }
  const std::string& smtpHost() const { return smtpHost_; }
  void setImapHost(std::string text);
  void setSmtpHost(std::string text);

  int step() const { return step_; }
  const MailServiceInfo& service() const { return service_; }
  const std::string& imapSecurity() const { return imapSecurity_; }
  const std::string& smtpSecurity() const { return smtpSecurity_; }
  bool obscurePassword() const { return obscurePassword_; }
  bool showAdvanced() const { return showAdvanced_; }
  bool hostsGuessed() const { return hostsGuessed_; }
  bool submitting() const { return submitting_; }
  const std::optional<ScreenText>& error() const { return error_; }
  const std::vector<std::pair<std::string, ScreenText>>& fieldErrors() const { return fieldErrors_; }
  std::optional<ScreenText> fieldError(std::string_view key) const;
  // Opened for one service: no way back to the choose step.
  bool hasInitialService() const { return hasInitialService_; }
  bool canGoBack() const { return !hasInitialService_; }
  // The trimmed address once the mailbox was created.
  const std::optional<std::string>& result() const { return result_; }

  // The service the typed address belongs to (choose step: badge and highlighted tile).
  std::optional<MailServiceInfo> detectedService() const { return detectMailService(email_); }

  void selectService(const MailServiceInfo& service);
  // Continue (button or Enter) on the choose step.
  void continueWithEmail();
  void onEmailChanged();
  // Back arrow, Change or Back: to the choose step, keeping every entry.
  void backToChoose();
  void toggleObscurePassword();
  void toggleAdvanced();
  void setImapSecurity(std::string mode);
  void setSmtpSecurity(std::string mode);
  void dismissError();
  // The paste button: the trimmed clipboard text replaces the password unless it is empty.
  // Returns whether it did.
  bool pastePassword(std::string_view clipboardText);
  Task<void> submit();
  Task<void> openSecurityPage();

  // Called after a service was selected, so the view can move the focus to the password
  // field after the next frame.
  std::function<void()> onServiceSelected;
  // Called once with the trimmed address when the mailbox was created.
  std::function<void(const std::string&)> onConnected;

 private:
  AddAccountState(std::shared_ptr<MailRepository> repository, std::shared_ptr<PlatformChannel> urlOpener,
                  bool hasInitialService);
  void fillHosts(const std::optional<MailProviderPreset>& preset, bool guessed);
  // A host typed by hand: the hosts are no longer a guess.
  void setHost(std::string& host, std::string text);

  std::shared_ptr<MailRepository> repository_;
  std::shared_ptr<PlatformChannel> urlOpener_;
  bool hasInitialService_ = false;
  std::string email_;
  std::string imapHost_;
  std::string smtpHost_;
  int step_ = 0;
  MailServiceInfo service_;
  std::string imapSecurity_ = "ssl";
  std::string smtpSecurity_ = "starttls";
  bool obscurePassword_ = true;
  bool showAdvanced_ = false;
  bool hostsGuessed_ = false;
  bool submitting_ = false;
  std::optional<ScreenText> error_;
  std::vector<std::pair<std::string, ScreenText>> fieldErrors_;
  std::optional<std::string> result_;
};

// The password as sent: Gmail shows app passwords in groups of four, so its blanks go.
std::string passwordToSend(const MailServiceInfo& service, const std::string& password);
// A port text as sent: the trimmed integer, 0 when it is not one.
int portToSend(std::string_view text);

}  // namespace velmorin
