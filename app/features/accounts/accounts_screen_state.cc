/*
 * Implements the accounts page state. Formatting helpers turn a MailAccount's status string and
 * fields into a tone, a label key, a colour and the lines of a card. AccountsScreenState runs the
 * list load, a poll that lasts while any mailbox is connecting, and the add, disconnect and repair
 * flows. Each coroutine awaits guardLifetime with a weak pointer to itself before awaiting any
 * request or dialog. Loads take a LatestWins ticket, so only the newest answer is applied.
 * Disconnect and repair share changeAccount, which marks one card busy, runs the request and
 * reloads on success; listeners are notified after each visible change.
 */
#include "features/accounts/accounts_screen_state.h"

#include "core/api_exceptions.h"
#include "core/app_text.h"
#include "core/mail_provider_catalog.h"
#include "core/mail_repository.h"

namespace velmorin {

namespace {
// Fixed colours for the ok and connecting tones; the other two tones take theirs from the theme in
// statusColor.
constexpr std::uint32_t kConnectedColor = 0xFF2E9E5B;
constexpr std::uint32_t kConnectingColor = 0xFFE0A000;

// Loading and disconnecting say an unreachable service in their own short words; everything
// else in the words any screen uses.
ScreenText listFailureText(const std::exception_ptr& error) {
  // Used as the describe function for disconnects and for the load's own errors; repair passes
  // failureText directly instead.
  const Failure failure = classifyFailure(error);
  return failure.kind == FailureKind::unreachable ? cannotReachServerText(failure) : failureText(failure);
}
}  // namespace

// Any other status, including an empty or unknown string, maps to disabled.
StatusTone statusTone(std::string_view status) {
  if (status == "ok") return StatusTone::ok;
  if (status == "connecting") return StatusTone::connecting;
  if (status == "auth_error") return StatusTone::authError;
  return StatusTone::disabled;
}

// Unknown statuses fall through the disabled case to "disabled"; the result is a text key to be
// looked up, not the shown words.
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

// Only the authError and disabled tones read the theme, so a theme change alters just those two
// colours.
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
  // The address is added only when the title shows the display name, so it never appears twice on
  // one card.
  if (!account.displayName.empty()) parts.push_back(account.emailAddress);
  parts.push_back(mailServiceForAccount(account.provider, account.emailAddress).name);
  const std::string synced =
      account.lastSyncedAt ? mailListTime(context, account.lastSyncedAt) : appText(context.locale, "never");
  parts.push_back(appText(context.locale, "lastSynced") + ": " + synced);
  std::string line;
  // Example: with a display name set, parts are the address, the service name and the sync part,
  // giving "<address> · <service> · <lastSynced>: <time>"; without one, the address is left out.
  for (const auto& part : parts) {
    if (!line.empty()) line += " · ";
    line += part;
  }
  return line;
}

std::string accountAuthErrorLine(const MailAccount& account, std::string_view language) {
  if (account.status != "auth_error") return {};
  // mailru accounts always get the fixed help text, even when a lastSyncError is present; other
  // providers prefer that error and fall back to the generic text.
  if (account.provider == "mailru") return appText(language, "mailruPasswordHelp");
  return account.lastSyncError ? *account.lastSyncError : appText(language, "authError");
}

std::shared_ptr<AccountsScreenState> AccountsScreenState::create(std::shared_ptr<MailRepository> repository,
                                                                 AccountsScreenHooks hooks,
                                                                 std::chrono::milliseconds pollInterval) {
  // Plain new rather than make_shared because the constructor is private; since only create builds
  // instances, each one lives in a shared_ptr and weak_from_this works.
  return std::shared_ptr<AccountsScreenState>(
      new AccountsScreenState(std::move(repository), std::move(hooks), pollInterval));
}

AccountsScreenState::AccountsScreenState(std::shared_ptr<MailRepository> repository, AccountsScreenHooks hooks,
                                         std::chrono::milliseconds pollInterval)
    : repository_(std::move(repository)), hooks_(std::move(hooks)), pollInterval_(pollInterval) {}

// Polling stops when the state is destroyed along with its page.
AccountsScreenState::~AccountsScreenState() { stopPolling(); }

void AccountsScreenState::stopPolling() { pollTimer_.cancel(); }

Task<void> AccountsScreenState::load(bool showSpinner) {
  // Without a spinner (a poll or a reload after a change) the current list stays on screen and
  // loading_ keeps its previous value.
  if (showSpinner) {
    loading_ = true;
    notifyListeners();
  }
  co_await guardLifetime(weak_from_this());
  // A local shared_ptr keeps the repository alive across the await.
  auto repository = repository_;
  // Each load takes a ticket before its request; end(ticket) afterwards tells whether this load is
  // still the newest.
  const LatestWins::Ticket ticket = loads_.begin();
  std::optional<std::vector<MailAccount>> list;
  std::optional<ScreenText> message;
  try {
    // Any exception is caught and turned into screen text, so a failing request never throws out
    // of load.
    list = co_await repository->listAccounts();
  } catch (...) {
    message = listFailureText(std::current_exception());
  }
  // A load started after this one (a refresh during a poll) has the newer word.
  if (!loads_.end(ticket)) co_return;
  // A successful load replaces the list, clears any earlier error and re-checks polling against
  // the new statuses.
  if (list) {
    accounts_ = *list;
    error_.reset();
    loading_ = false;
    notifyListeners();
    reconcilePolling(*list);
    co_return;
  }
  // On failure the previous accounts_ is kept and only error_ changes.
  error_ = std::move(message);
  loading_ = false;
  notifyListeners();
}

void AccountsScreenState::reconcilePolling(const std::vector<MailAccount>& list) {
  // Example: statuses ["ok", "connecting"] start the timer if none runs; a later list with no
  // "connecting" stops it. A running timer is not restarted, so repeated loads do not reset its
  // interval.
  const bool anyConnecting =
      std::any_of(list.begin(), list.end(), [](const MailAccount& account) { return account.status == "connecting"; });
  if (anyConnecting && !pollTimer_.active()) {
    pollTimer_.every(pollInterval_, weak_from_this(), [this] {
      // One load at a time from the poll: a slow answer is waited for, not overtaken.
      if (!loads_.running()) spawn(load(false));
      return true;
    });
    // Listeners are told because polling() has changed.
    notifyListeners();
  } else if (!anyConnecting && pollTimer_.active()) {
    stopPolling();
    notifyListeners();
  }
}

Task<void> AccountsScreenState::addAccount(std::optional<std::string> serviceId) {
  // Without a hook nothing happens; the hook is copied into open before the await, so the call
  // does not depend on hooks_ while suspended.
  if (!hooks_.openAddAccount) co_return;
  co_await guardLifetime(weak_from_this());
  auto open = hooks_.openAddAccount;
  const std::optional<std::string> result = co_await open(std::move(serviceId));
  // No result means the add page closed without connecting: no notice and no reload.
  if (!result) co_return;
  if (hooks_.showNotice) hooks_.showNotice(appText(textLanguage(), "mailboxAdded", {{"email", *result}}));
  // Reloaded with the spinner so the new mailbox shows in the list.
  co_await load(true);
}

Task<void> AccountsScreenState::deleteAccount(MailAccount account) {
  if (!hooks_.confirmDisconnect) co_return;
  co_await guardLifetime(weak_from_this());
  auto confirm = hooks_.confirmDisconnect;
  const std::optional<bool> answer = co_await confirm(account);
  // Only an explicit true goes on; false and a dismissed dialog (none) both end here.
  if (answer != std::optional<bool>(true)) co_return;
  // A named job: GCC 12 destroys some temporaries of a co_await operand twice.
  std::function<Task<void>()> change = [repository = repository_, id = account.id] {
    return repository->deleteAccount(id);
  };
  co_await changeAccount(account.id, std::move(change), listFailureText);
}

Task<void> AccountsScreenState::repair(MailAccount account) {
  if (!hooks_.askPassword) co_return;
  co_await guardLifetime(weak_from_this());
  auto ask = hooks_.askPassword;
  const std::optional<std::string> password = co_await ask(account);
  if (!password) co_return;
  // Unreachable: "Cannot reach the Velmorin server at …", the client's own text form.
  std::function<Task<void>()> change = [repository = repository_, id = account.id, password = *password] {
    return repository->updateAccountCredential(id, password);
  };
  // Repair failures use failureText directly, not the shorter unreachable wording of
  // listFailureText.
  co_await changeAccount(account.id, std::move(change), failureText);
}

Task<void> AccountsScreenState::changeAccount(std::string accountId, std::function<Task<void>()> change,
                                              ScreenText (*describe)(const std::exception_ptr&)) {
  co_await guardLifetime(weak_from_this());
  // busyAccountId_ names the card being changed; it is cleared at the end whether the change
  // succeeded or failed.
  busyAccountId_ = std::move(accountId);
  notifyListeners();
  std::optional<ScreenText> message;
  bool done = false;
  try {
    co_await change();
    done = true;
  } catch (...) {
    message = describe(std::current_exception());
  }
  // The reload shows its own failures.
  if (done) co_await load(false);
  // A failed change sets the error itself; after a successful one error_ is left to the reload.
  if (message) error_ = std::move(message);
  busyAccountId_.reset();
  notifyListeners();
}

std::string AccountsScreenState::textLanguage() const {
  // Without a language hook, texts are composed in English.
  return hooks_.language ? hooks_.language() : std::string("en");
}

// Clears the shown error without reloading.
void AccountsScreenState::dismissError() {
  error_.reset();
  notifyListeners();
}

}  // namespace velmorin
