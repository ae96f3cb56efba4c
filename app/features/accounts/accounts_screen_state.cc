#include "features/accounts/accounts_screen_state.h"

#include "core/api_exceptions.h"
#include "core/app_text.h"
#include "core/mail_provider_catalog.h"
#include "core/mail_repository.h"

namespace velmorin {

namespace {
constexpr std::uint32_t kConnectedColor = 0xFF2E9E5B;
constexpr std::uint32_t kConnectingColor = 0xFFE0A000;

// Loading and disconnecting say an unreachable service in their own short words; everything
// else in the words any screen uses.
ScreenText listFailureText(const std::exception_ptr& error) {
  const Failure failure = classifyFailure(error);
  return failure.kind == FailureKind::unreachable ? cannotReachServerText(failure) : failureText(failure);
}
}  // namespace

StatusTone statusTone(std::string_view status) {
  if (status == "ok") return StatusTone::ok;
  if (status == "connecting") return StatusTone::connecting;
  if (status == "auth_error") return StatusTone::authError;
  return StatusTone::disabled;
}

std::string statusLabel(std::string_view status) {
  switch (statusTone(status)) {
    case StatusTone::ok:
      return "connected";
    case StatusTone::connecting:
      return "connecting";
    case StatusTone::authError:
      return "authError";
    case StatusTone::disabled:
      break;
  }
  return "disabled";
}

std::uint32_t statusColor(std::string_view status, const VelmorinTheme& theme) {
  switch (statusTone(status)) {
    case StatusTone::ok:
      return kConnectedColor;
    case StatusTone::connecting:
      return kConnectingColor;
    case StatusTone::authError:
      return theme.color("error");
    case StatusTone::disabled:
      break;
  }
  return theme.color("onSurfaceVariant");
}

std::string accountTitle(const MailAccount& account) {
  return account.displayName.empty() ? account.emailAddress : account.displayName;
}

std::string accountSecondLine(const MailAccount& account, const MailDisplayContext& context) {
  std::vector<std::string> parts;
  if (!account.displayName.empty()) parts.push_back(account.emailAddress);
  parts.push_back(mailServiceForAccount(account.provider, account.emailAddress).name);
  const std::string synced =
      account.lastSyncedAt ? mailListTime(context, account.lastSyncedAt) : appText(context.locale, "never");
  parts.push_back(appText(context.locale, "lastSynced") + ": " + synced);
  std::string line;
  for (const auto& part : parts) {
    if (!line.empty()) line += " · ";
    line += part;
  }
  return line;
}

std::string accountAuthErrorLine(const MailAccount& account, std::string_view language) {
  if (account.status != "auth_error") return {};
  if (account.provider == "mailru") return appText(language, "mailruPasswordHelp");
  return account.lastSyncError ? *account.lastSyncError : appText(language, "authError");
}

std::shared_ptr<AccountsScreenState> AccountsScreenState::create(std::shared_ptr<MailRepository> repository,
                                                                 AccountsScreenHooks hooks,
                                                                 std::chrono::milliseconds pollInterval) {
  return std::shared_ptr<AccountsScreenState>(
      new AccountsScreenState(std::move(repository), std::move(hooks), pollInterval));
}

AccountsScreenState::AccountsScreenState(std::shared_ptr<MailRepository> repository, AccountsScreenHooks hooks,
                                         std::chrono::milliseconds pollInterval)
    : repository_(std::move(repository)), hooks_(std::move(hooks)), pollInterval_(pollInterval) {}

AccountsScreenState::~AccountsScreenState() { stopPolling(); }

std::shared_ptr<AccountsScreenState> AccountsScreenState::alive(const std::weak_ptr<AccountsScreenState>& weak) {
  auto self = weak.lock();
  if (self && self->closed_) return nullptr;
  return self;
}

void AccountsScreenState::close() {
  closed_ = true;
  stopPolling();
}

void AccountsScreenState::stopPolling() {
  if (pollTimer_ != 0) {
    g_source_remove(pollTimer_);
    pollTimer_ = 0;
  }
}

Task<void> AccountsScreenState::load(bool showSpinner) {
  if (closed_) co_return;
  if (showSpinner) {
    loading_ = true;
    notifyListeners();
  }
  std::weak_ptr<AccountsScreenState> weak = weak_from_this();
  auto repository = repository_;
  const LatestWins::Ticket ticket = loads_.begin();
  std::optional<std::vector<MailAccount>> list;
  std::optional<ScreenText> message;
  try {
    list = co_await repository->listAccounts();
  } catch (...) {
    message = listFailureText(std::current_exception());
  }
  auto self = alive(weak);
  if (!self) co_return;
  // A load started after this one (a refresh during a poll) has the newer word.
  if (!self->loads_.end(ticket)) co_return;
  if (list) {
    self->accounts_ = *list;
    self->error_.reset();
    self->loading_ = false;
    self->notifyListeners();
    self->reconcilePolling(*list);
    co_return;
  }
  self->error_ = std::move(message);
  self->loading_ = false;
  self->notifyListeners();
}

void AccountsScreenState::reconcilePolling(const std::vector<MailAccount>& list) {
  if (closed_) return;
  const bool anyConnecting =
      std::any_of(list.begin(), list.end(), [](const MailAccount& account) { return account.status == "connecting"; });
  if (anyConnecting && pollTimer_ == 0) {
    // The timer holds a weak reference: a page that is gone never polls.
    auto weak = std::make_unique<std::weak_ptr<AccountsScreenState>>(weak_from_this());
    pollTimer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(pollInterval_.count()),
        [](gpointer data) -> gboolean {
          auto self = static_cast<std::weak_ptr<AccountsScreenState>*>(data)->lock();
          if (!self || self->closed_) return G_SOURCE_CONTINUE;  // removed by close() or the destructor
          // One load at a time from the poll: a slow answer is waited for, not overtaken.
          if (!self->loads_.running()) spawn(self->load(false));
          return G_SOURCE_CONTINUE;
        },
        weak.release(),
        [](gpointer data) {
          std::unique_ptr<std::weak_ptr<AccountsScreenState>>(static_cast<std::weak_ptr<AccountsScreenState>*>(data));
        });
    notifyListeners();
  } else if (!anyConnecting && pollTimer_ != 0) {
    stopPolling();
    notifyListeners();
  }
}

Task<void> AccountsScreenState::addAccount(std::optional<std::string> serviceId) {
  if (closed_ || !hooks_.openAddAccount) co_return;
  std::weak_ptr<AccountsScreenState> weak = weak_from_this();
  auto open = hooks_.openAddAccount;
  const std::optional<std::string> result = co_await open(std::move(serviceId));
  auto self = alive(weak);
  if (!self || !result) co_return;
  if (self->hooks_.showNotice) {
    self->hooks_.showNotice(appText(self->textLanguage(), "mailboxAdded", {{"email", *result}}));
  }
  Task<void> reload = self->load(true);
  self.reset();
  co_await reload;
}

Task<void> AccountsScreenState::deleteAccount(MailAccount account) {
  if (closed_ || !hooks_.confirmDisconnect) co_return;
  std::weak_ptr<AccountsScreenState> weak = weak_from_this();
  auto confirm = hooks_.confirmDisconnect;
  const std::optional<bool> answer = co_await confirm(account);
  auto self = alive(weak);
  if (!self || answer != std::optional<bool>(true)) co_return;
  self->busyAccountId_ = account.id;
  self->notifyListeners();

  auto repository = self->repository_;
  self.reset();
  std::optional<ScreenText> message;
  bool done = false;
  try {
    co_await repository->deleteAccount(account.id);
    done = true;
  } catch (...) {
    message = listFailureText(std::current_exception());
  }
  // The reload shows its own failures.
  if (done) {
    if (auto current = alive(weak)) {
      Task<void> reload = current->load(false);
      current.reset();
      co_await reload;
    }
  }
  self = alive(weak);
  if (self) {
    if (message) self->error_ = std::move(message);
    self->busyAccountId_.reset();
    self->notifyListeners();
  }
}

Task<void> AccountsScreenState::repair(MailAccount account) {
  if (closed_ || !hooks_.askPassword) co_return;
  std::weak_ptr<AccountsScreenState> weak = weak_from_this();
  auto ask = hooks_.askPassword;
  const std::optional<std::string> password = co_await ask(account);
  auto self = alive(weak);
  if (!self || !password) co_return;
  self->busyAccountId_ = account.id;
  self->notifyListeners();

  auto repository = self->repository_;
  self.reset();
  std::optional<ScreenText> message;
  bool done = false;
  try {
    co_await repository->updateAccountCredential(account.id, *password);
    done = true;
  } catch (...) {
    // Unreachable: "Cannot reach the Velmorin server at …", the client's own text form.
    message = failureText(std::current_exception());
  }
  if (done) {
    if (auto current = alive(weak)) {
      Task<void> reload = current->load(false);
      current.reset();
      co_await reload;
    }
  }
  self = alive(weak);
  if (self) {
    if (message) self->error_ = std::move(message);
    self->busyAccountId_.reset();
    self->notifyListeners();
  }
}

std::string AccountsScreenState::textLanguage() const {
  return hooks_.language ? hooks_.language() : std::string("en");
}

void AccountsScreenState::dismissError() {
  error_.reset();
  notifyListeners();
}

}  // namespace velmorin
