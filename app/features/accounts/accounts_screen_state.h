// State and operations of the mailbox accounts page, apart from its widgets: the list with its
// load and poll, adding, disconnecting and repairing mailboxes.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/change_notifier.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "core/mail_display.h"
#include "core/models/mail_models.h"
#include "core/screen_text.h"
#include "core/theme/velmorin_theme.h"

namespace velmorin {

class MailRepository;

// What the page asks of the world around it: pages, dialogs and notices.
struct AccountsScreenHooks {
  // Opens the add-mailbox page for a service (or none) and gives its result.
  std::function<Task<std::optional<std::string>>(std::optional<std::string> serviceId)> openAddAccount;
  // The disconnect confirmation: true for Disconnect, false for Cancel, none when dismissed.
  std::function<Task<std::optional<bool>>(const MailAccount&)> confirmDisconnect;
  // The app-password dialog: the text as typed, none when cancelled.
  std::function<Task<std::optional<std::string>>(const MailAccount&)> askPassword;
  // A short message at the bottom of the window.
  std::function<void(const std::string& text)> showNotice;
  // The language of the texts the state composes.
  std::function<std::string()> language;
};

// How a mailbox status is shown.
enum class StatusTone { ok, connecting, authError, disabled };
StatusTone statusTone(std::string_view status);
// The text key of the status label: "connected", "connecting", "authError" or "disabled".
std::string statusLabel(std::string_view status);
// The status colour: fixed green and amber, the theme's error and muted text colours.
std::uint32_t statusColor(std::string_view status, const VelmorinTheme& theme);

// The first line of a card: the display name, else the address.
std::string accountTitle(const MailAccount& account);
// The second line: the address (only under a display name), the service name and the last
// synchronisation, joined with " · ".
std::string accountSecondLine(const MailAccount& account, const MailDisplayContext& context);
// The line under an "auth_error" card; empty for other states.
std::string accountAuthErrorLine(const MailAccount& account, std::string_view language);

// Held by its page alone: when the page goes, so does the state, which stops its poll, and an
// answer that arrives later ends its operation quietly.
class AccountsScreenState : public ChangeNotifier, public std::enable_shared_from_this<AccountsScreenState> {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{5000};

  static std::shared_ptr<AccountsScreenState> create(std::shared_ptr<MailRepository> repository,
                                                     AccountsScreenHooks hooks,
                                                     std::chrono::milliseconds pollInterval = kPollInterval);
  ~AccountsScreenState() override;

  const std::optional<std::vector<MailAccount>>& accounts() const { return accounts_; }
  bool loading() const { return loading_; }
  const std::optional<ScreenText>& error() const { return error_; }
  const std::optional<std::string>& busyAccountId() const { return busyAccountId_; }
  bool polling() const { return pollTimer_.active(); }

  // Every failure ends in `error` (in place of the list before the first one, as a banner
  // after). When loads overlap, only the latest one's answer is applied.
  Task<void> load(bool showSpinner = true);
  void reconcilePolling(const std::vector<MailAccount>& list);
  Task<void> addAccount(std::optional<std::string> serviceId = std::nullopt);
  // Asks, then disconnects.
  Task<void> deleteAccount(MailAccount account);
  // Asks for a new app password, then sends it.
  Task<void> repair(MailAccount account);
  void dismissError();

 private:
  AccountsScreenState(std::shared_ptr<MailRepository> repository, AccountsScreenHooks hooks,
                      std::chrono::milliseconds pollInterval);
  void stopPolling();
  std::string textLanguage() const;
  // Runs `change` (a request about one mailbox) with its card busy; then reloads the list, or
  // shows the failure in the words of `describe`.
  Task<void> changeAccount(std::string accountId, std::function<Task<void>()> change,
                           ScreenText (*describe)(const std::exception_ptr&));

  std::shared_ptr<MailRepository> repository_;
  AccountsScreenHooks hooks_;
  std::chrono::milliseconds pollInterval_;
  std::optional<std::vector<MailAccount>> accounts_;
  bool loading_ = true;
  std::optional<ScreenText> error_;
  std::optional<std::string> busyAccountId_;
  Timer pollTimer_;
  LatestWins loads_;
};

}  // namespace velmorin
