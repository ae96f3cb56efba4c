// The workspace's side of saved mail: what it shows from the store while the service has not
// answered (or cannot), and what it gives the store after the service answered. The
// repository is not involved: it keeps sending every call to the service.
#include <utility>

#include "core/api_exceptions.h"
#include "core/storage/saved_mail.h"
#include "features/mail/mail_shell_state.h"

namespace velmorin {

SavedMailStore* MailShellState::savedStore() const {
  return options_.savedMail ? options_.savedMail->store() : nullptr;
}

bool MailShellState::keepsMail() const { return options_.savedMail && options_.savedMail->enabled(); }

void MailShellState::watchSavedMail() {
  if (!options_.savedMail) return;
  keptMail_ = keepsMail();
  savedListening_ = options_.savedMail->subscribe([this] {
    // A full disk is told once; the workspace goes on without saving.
    if (options_.savedMail->savingStopped() && !savingStopNoticed_) {
      savingStopNoticed_ = true;
      notice(ScreenText::key("savedMailStopped"));
    }
    const bool turnedOn = keepsMail() && !keptMail_;
    keptMail_ = keepsMail();
    if (turnedOn) saveWhatIsShown();
    changed();
  });
}

// Mail kept from now on starts with what the service gave before: the mailboxes, their folders
// and the list on show, so that the next start has them even offline.
void MailShellState::saveWhatIsShown() {
  SavedMailStore* store = savedStore();
  if (store == nullptr) return;
  if (accountsFromService_ && !accounts_.empty()) spawn(store->saveMailboxes(accounts_));
  for (const auto& [accountId, folders] : foldersByAccount_) spawn(store->saveFolders(accountId, folders));
  if (!showingSaved_ && !messages_.empty()) saveWholeList();
}

std::optional<std::string> MailShellState::shownFolderKey() const {
  if (unified_) return std::nullopt;
  return selectedFolderId_.value_or(std::string());
}

void MailShellState::saveShownList(MessagePage page, SavedPage which) {
  if (SavedMailStore* store = savedStore()) spawn(store->saveList(shownFolderKey(), std::move(page), which));
}

// The list as loaded replaces the saved one: a refresh puts new mail above the pages loaded.
void MailShellState::saveWholeList() { saveShownList(MessagePage{messages_, nextCursor_}, SavedPage::first); }

void MailShellState::noteListFailure(const Failure& failure) { offline_ = failure.kind == FailureKind::unreachable; }

Task<void> MailShellState::showSavedMailboxes() {
  co_await guardLifetime(weak_from_this());
  SavedMailStore* store = savedStore();
  if (store == nullptr) co_return;
  auto reading = store->loadMailboxes();
  SavedMailboxes saved = co_await std::move(reading);
  savedFolders_ = std::move(saved.foldersByAccount);
  if (accountsFromService_ || saved.accounts.empty() || !accounts_.empty()) co_return;
  accounts_ = std::move(saved.accounts);
  loadingAccounts_ = false;
  changed();
}

Task<void> MailShellState::showSavedList(std::uint64_t generation) {
  co_await guardLifetime(weak_from_this());
  SavedMailStore* store = savedStore();
  if (store == nullptr) co_return;
  auto reading = store->loadList(shownFolderKey());
  MessagePage saved = co_await std::move(reading);
  // The service's answer for this list came first, or another list is shown now.
  if (loadGeneration_ != generation || answeredGeneration_ == generation || saved.data.empty()) co_return;
  messages_ = std::move(saved.data);
  messagesReplaced();
  showingSaved_ = true;
  changed();
}

Task<bool> MailShellState::showSavedMessage(std::string messageId, std::uint64_t generation) {
  co_await guardLifetime(weak_from_this());
  SavedMailStore* store = savedStore();
  if (store == nullptr) co_return false;
  auto reading = store->loadMessage(std::move(messageId));
  std::optional<MailMessage> saved = co_await std::move(reading);
  if (!saved || selectionGeneration_ != generation) co_return false;
  selectedMessage_ = std::move(saved);
  messageError_ = std::nullopt;
  loadingMessage_ = false;
  changed();
  co_return true;
}

}  // namespace velmorin
