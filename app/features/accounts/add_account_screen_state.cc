/*
 * Choosing a service fills the server hosts, ports and security modes from that service's preset,
 * or, for "other", from a preset guessed from the address's domain. Typing the address re-guesses
 * while the hosts are still a guess, and editing a host ends the guess. Changes the view must see
 * end in notifyListeners. submit validates the form, then awaits the repository's createAccount
 * and either stores a failure text or records the trimmed address and calls onConnected.
 */
#include "features/accounts/add_account_screen_state.h"

#include <limits>

#include "core/account_form_validation.h"
#include "core/api_exceptions.h"
#include "core/mail_repository.h"
#include "core/platform/platform_channel.h"
#include "core/text/unicode.h"

namespace velmorin {

namespace {
std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }
}  // namespace

// Only the service with id "gmail" loses blanks, and only the ASCII space: "abcd efgh ijkl mnop"
// becomes "abcdefghijklmnop". Every other service gets the password exactly as typed, since submit
// never trims it.
std::string passwordToSend(const MailServiceInfo& service, const std::string& password) {
  if (service.id != "gmail") return password;
  std::string result;
  result.reserve(password.size());
  for (char c : password) {
    if (c != ' ') result.push_back(c);
  }
  return result;
}

int portToSend(std::string_view text) {
  const auto value = readInteger(text);
  // A text readInteger cannot read, or a value outside int's range, becomes 0: "587" gives 587 and
  // "99999999999" gives 0. The range is checked on the wider value before the cast, so the cast
  // never truncates.
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(*value);
}

std::shared_ptr<AddAccountState> AddAccountState::create(std::shared_ptr<MailRepository> repository,
                                                         std::shared_ptr<PlatformChannel> urlOpener,
                                                         std::optional<std::string> initialServiceId) {
  // Built with new because the constructor is private. The initial service is selected only after
  // the shared pointer exists, so the state starts on step 1 with that service's hosts;
  // onServiceSelected is still empty then, so no callback fires.
  std::shared_ptr<AddAccountState> state(
      new AddAccountState(std::move(repository), std::move(urlOpener), initialServiceId.has_value()));
  if (initialServiceId) state->selectService(mailServiceById(*initialServiceId));
  return state;
}

// service_ starts as the first catalog entry, so mailServices() must not be empty; front() on an
// empty list is undefined.
AddAccountState::AddAccountState(std::shared_ptr<MailRepository> repository, std::shared_ptr<PlatformChannel> urlOpener,
                                 bool hasInitialService)
    : repository_(std::move(repository)),
      urlOpener_(std::move(urlOpener)),
      hasInitialService_(hasInitialService),
      service_(mailServices().front()) {}

std::optional<ScreenText> AddAccountState::fieldError(std::string_view key) const {
  for (const auto& [field, message] : fieldErrors_) {
    if (field == key) return message;
  }
  return std::nullopt;
}

void AddAccountState::setEmail(std::string text) {
  if (text == email_) return;
  email_ = std::move(text);
  onEmailChanged();
}

void AddAccountState::setImapHost(std::string text) { setHost(imapHost_, std::move(text)); }

void AddAccountState::setSmtpHost(std::string text) { setHost(smtpHost_, std::move(text)); }

void AddAccountState::setHost(std::string& host, std::string text) {
  if (text == host) return;
  host = std::move(text);
  // Listeners hear only when the guess ends; other host edits change the value without a
  // notification.
  if (hostsGuessed_) {
    hostsGuessed_ = false;
    notifyListeners();
  }
}

void AddAccountState::fillHosts(const std::optional<MailProviderPreset>& preset, bool guessed) {
  if (preset) {
    imapHost_ = preset->imapHost;
    imapPort = std::to_string(preset->imapPort);
    imapSecurity_ = preset->imapSecurity;
    smtpHost_ = preset->smtpHost;
    smtpPort = std::to_string(preset->smtpPort);
    smtpSecurity_ = preset->smtpSecurity;
  } else {
    imapHost_.clear();
    smtpHost_.clear();
    // With no preset the hosts are cleared, and the ports and modes fall back to 993 with ssl for
    // IMAP and 587 with starttls for SMTP.
    imapPort = "993";
    smtpPort = "587";
    imapSecurity_ = "ssl";
    smtpSecurity_ = "starttls";
  }
  // A guess counts only when a preset was found: for a domain with no preset the hosts stay empty,
  // hostsGuessed_ is false, and later address edits no longer refill them.
  hostsGuessed_ = guessed && preset.has_value();
}

void AddAccountState::selectService(const MailServiceInfo& service) {
  service_ = service;
  if (service.id == "other") {
    fillHosts(guessPresetForDomain(email_), true);
  } else {
    fillHosts(service.preset, false);
  }
  // Picking any service other than "other" closes the server settings.
  showAdvanced_ = service.id == "other";
  fieldErrors_.clear();
  error_.reset();
  step_ = 1;
  notifyListeners();
  if (onServiceSelected) onServiceSelected();
}

void AddAccountState::continueWithEmail() {
  const std::string text = trimmed(email_);
  if (text.find('@') != std::string::npos && text.back() != '@') {
    const auto detected = detectMailService(text);
    selectService(detected ? *detected : mailServiceById("other"));
    return;
  }
  fieldErrors_ = {{"email", ScreenText::key("invalidEmail")}};
  notifyListeners();
}

void AddAccountState::onEmailChanged() {
  // Re-guessing only happens on the credentials step for "other" while the hosts are still a
  // guess, so hosts the user typed are never overwritten.
  if (step_ == 1 && service_.id == "other" && hostsGuessed_) {
    fillHosts(guessPresetForDomain(email_), true);
  }
  notifyListeners();
}

void AddAccountState::backToChoose() {
  // Nothing happens when the page was opened for one service or is already on the choose step;
  // every entry is kept.
  if (!canGoBack() || step_ == 0) return;
  step_ = 0;
  notifyListeners();
}

void AddAccountState::toggleObscurePassword() {
  obscurePassword_ = !obscurePassword_;
  notifyListeners();
}

void AddAccountState::toggleAdvanced() {
  showAdvanced_ = !showAdvanced_;
  notifyListeners();
}

void AddAccountState::setImapSecurity(std::string mode) {
  imapSecurity_ = std::move(mode);
  notifyListeners();
}

void AddAccountState::setSmtpSecurity(std::string mode) {
  // SMTP offers no unencrypted mode.
  if (mode == "none") return;
  smtpSecurity_ = std::move(mode);
  notifyListeners();
}

void AddAccountState::dismissError() {
  error_.reset();
  notifyListeners();
}

bool AddAccountState::pastePassword(std::string_view clipboardText) {
  std::string text = trimmed(clipboardText);
  if (text.empty()) return false;
  password = std::move(text);
  notifyListeners();
  return true;
}

Task<void> AddAccountState::submit() {
  // A second call while a request is in flight returns at once.
  if (submitting_) co_return;
  const FieldErrors errors =
      validateAccountForm(email_, imapHost_, imapPort, password, service_.provider, smtpHost_, smtpPort);
  fieldErrors_.clear();
  for (const auto& [field, message] : errors) {
    fieldErrors_.emplace_back(field, ScreenText::literal(message));
    // Validation messages are shown as literal text. A field whose name starts with imap or smtp,
    // such as "imapPort", opens the server settings so its error is in view.
    if (field.rfind("imap", 0) == 0 || field.rfind("smtp", 0) == 0) showAdvanced_ = true;
  }
  notifyListeners();
  // Field errors stop here, before submitting_ is set.
  if (!errors.empty()) co_return;

  submitting_ = true;
  error_.reset();
  notifyListeners();

  const std::string address = trimmed(email_);
  const std::string user = trimmed(username);
  co_await guardLifetime(weak_from_this());
  auto repository = repository_;
  std::optional<ScreenText> message;
  try {
    // Display name, address and hosts go trimmed, ports through portToSend, the password through
    // passwordToSend, and an empty username is replaced by the address.
    co_await repository->createAccount(trimmed(displayName), address, trimmed(imapHost_), portToSend(imapPort),
                                       imapSecurity_, passwordToSend(service_, password), service_.provider,
                                       trimmed(smtpHost_), portToSend(smtpPort), smtpSecurity_,
                                       user.empty() ? address : user);
  } catch (...) {
    const Failure failure = classifyFailure(std::current_exception());
    // A conflict is the one answer with words of this screen; a rate limit speaks in the
    // service's words, an unreadable answer in ours. Nothing fails unseen.
    message = failure.kind == FailureKind::service && failure.statusCode == 409 ? ScreenText::key("mailboxAlready")
                                                                                : failureText(failure);
  }

  // submitting_ is cleared on both outcomes; a failure keeps every entry and only sets error_.
  submitting_ = false;
  if (message) {
    error_ = std::move(message);
    notifyListeners();
    co_return;
  }
  result_ = address;
  notifyListeners();
  if (onConnected) onConnected(address);
}

Task<void> AddAccountState::openSecurityPage() {
  // Without a security URL or without a channel nothing is sent; otherwise the channel's openUrl
  // method gets a JSON object holding only the url.
  if (!service_.securityUrl || !urlOpener_) co_return;
  auto opener = urlOpener_;
  nlohmann::json args = nlohmann::json::object();
  args["url"] = *service_.securityUrl;
  std::string method = "openUrl";
  try {
    co_await opener->invoke(std::move(method), std::move(args));
  } catch (...) {
    // Nothing to show: the user can still open the page by hand.
  }
}

}  // namespace velmorin
