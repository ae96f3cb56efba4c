// State of the mail workspace: the connected mailboxes, their folder cache, the shown inbox or
// folder with its loaded pages, the selected message, the list filters, the analytics summary
// and the periodic refresh. GTK-free; the workspace view renders it and forwards user actions
// to the operations below, and repaints whenever it notifies.
//
// Lifetime: the state lives in a std::shared_ptr (create()). Operations that wait hold only a
// weak reference while they wait and stop when the state is gone, so a late answer never
// touches a destroyed workspace. Late answers for an older list or selection are dropped by
// `loadGeneration` and `selectionGeneration`; requests are never cancelled.
#pragma once

#include <glib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_text.h"
#include "core/async/change_notifier.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "core/models/mail_models.h"
#include "core/screen_text.h"
#include "core/storage/saved_mail_store.h"
#include "features/mail/mail_shell_services_state.h"
#include "features/mail/message_pages_state.h"
#include "features/mail/new_mail_notices_state.h"
#include "features/mail/workspace_navigator.h"

namespace velmorin {

struct Failure;

// The loads that show their failure in place: accountsError, messagesError (a first or
// further page, a refresh), messageError, analyticsError.
enum class WorkspaceLoad { accounts, messages, refresh, message, analytics };

// The words a failed load shows in place: an unreachable service in the short form, a service
// error in its own words, anything else with the load's fixed English prefix (analytics: the
// text form alone).
ScreenText loadFailureText(WorkspaceLoad load, const Failure& failure);

// Mail browsing or the analytics dashboard.
enum class ShellView { mail, analytics };

// Sort orders of the visible list, in menu order.
enum class MailSort { newest, oldest, sender, subject };

// The category filter keys, in menu order. "all": no filter; "attachments": items with
// attachments; the others are mail category ids.
inline constexpr std::array<std::string_view, 7> categoryFilterKeys = {
    "all", "primary", "security", "finance", "purchases", "newsletters", "attachments"};

class SavedMail;

struct MailShellOptions {
  std::chrono::milliseconds refreshPeriod{30000};
  // The mail kept on this computer (none: nothing is read or saved). The workspace feeds it
  // with what the repository returned and shows it while the service has not answered.
  std::shared_ptr<SavedMail> savedMail;
  SaveDirectories saveDirectories = platformSaveDirectories();
  // The current time, for the analytics computed from the loaded messages.
  std::function<Timestamp()> now = [] { return std::chrono::system_clock::now(); };
  // Desktop notifications of new mail that refreshes bring (none: not sent).
  std::shared_ptr<NewMailNotices> newMailNotices;
};

struct VisibleMessagesCache;  // features/mail/mail_shell_view_state.h
class VisibleItems;           // features/mail/visible_items.h

class MailShellState : public ChangeNotifier, public std::enable_shared_from_this<MailShellState> {
  struct Token {};

 public:
  // Gives the interface language ("en", "ru", ...) for the texts of notices.
  using LanguageSource = std::function<std::string()>;

  // Creates the state and starts it (`initState`): accounts, the first page of the unified
  // inbox and the analytics are requested side by side, and the refresh tick begins.
  // `repo` and `navigator` must outlive the state; the navigator is used from the main loop only.
  static std::shared_ptr<MailShellState> create(std::shared_ptr<MailShellRepository> repo,
                                                WorkspaceNavigator& navigator, LanguageSource language,
                                                MailShellOptions options = {});

  MailShellState(Token, std::shared_ptr<MailShellRepository> repo, WorkspaceNavigator& navigator,
                 LanguageSource language, MailShellOptions options);
  ~MailShellState() override;
  MailShellState(const MailShellState&) = delete;
  MailShellState& operator=(const MailShellState&) = delete;

  // ---- Fields (read by the views).

  const std::vector<MailAccount>& accounts() const { return accounts_; }
  bool loadingAccounts() const { return loadingAccounts_; }
  const std::optional<ScreenText>& accountsError() const { return accountsError_; }
  const std::set<std::string>& expandedAccounts() const { return expandedAccounts_; }
  const std::set<std::string>& loadingFolders() const { return loadingFolders_; }
  const std::map<std::string, std::vector<MailFolder>>& foldersByAccount() const { return foldersByAccount_; }
  bool unified() const { return unified_; }
  const std::optional<std::string>& selectedAccountId() const { return selectedAccountId_; }
  const std::optional<std::string>& selectedFolderId() const { return selectedFolderId_; }
  const std::string& folderTitle() const { return folderTitle_; }
  const std::vector<MessageListItem>& messages() const { return messages_; }
  // The items the list shows: the loaded messages that pass the filters, in the chosen order.
  // Computed again only after the messages, a filter or the order changed, and shared rather
  // than copied, so that a redraw or a selection move over thousands of items costs nothing.
  std::shared_ptr<const VisibleItems> visibleMessages() const;
  const std::optional<std::string>& nextCursor() const { return nextCursor_; }
  bool loadingMessages() const { return loadingMessages_; }
  bool loadingMore() const { return loadingMore_; }
  bool refreshing() const { return refreshing_; }
  const std::optional<ScreenText>& messagesError() const { return messagesError_; }
  const std::optional<std::string>& selectedId() const { return selectedId_; }
  const std::optional<MailMessage>& selectedMessage() const { return selectedMessage_; }
  bool loadingMessage() const { return loadingMessage_; }
  bool showOriginalHtml() const { return showOriginalHtml_; }
  const std::optional<ScreenText>& messageError() const { return messageError_; }
  std::uint64_t loadGeneration() const { return loadGeneration_; }
  std::uint64_t selectionGeneration() const { return selectionGeneration_; }
  const std::optional<MailAnalytics>& analytics() const { return analytics_; }
  bool loadingAnalytics() const { return loadingAnalytics_; }
  const std::optional<ScreenText>& analyticsError() const { return analyticsError_; }
  const std::string& category() const { return category_; }
  const std::string& query() const { return query_; }
  ShellView view() const { return view_; }
  bool unreadOnly() const { return unreadOnly_; }
  bool mentionsOnly() const { return mentionsOnly_; }
  MailSort sort() const { return sort_; }
  const std::string& accountFilter() const { return accountFilter_; }

  // The list shows saved mail: the service has not given this list since it was chosen.
  bool showingSaved() const { return showingSaved_; }
  // Saved mail is shown while the list's first page is still on its way.
  bool updating() const { return showingSaved_ && loadingMessages_; }
  // The last list load found the service unreachable.
  bool offline() const { return offline_; }
  // Whether the user keeps mail on this computer (the offline bar tells how to when not).
  bool keepsMail() const;

  // The first loaded item whose id is `selectedId`, if any.
  const MessageListItem* selectedItem() const;

  // ---- Settings made by the view's controls (each notifies).

  void setView(ShellView view);
  void setCategory(std::string category);
  // The search box's text; the view shows `query` in the box when it changes from here.
  void setQuery(std::string query);
  void setUnreadOnly(bool unreadOnly);
  void setMentionsOnly(bool mentionsOnly);
  void setSort(MailSort sort);
  void setAccountFilter(std::string accountId);
  void setShowOriginalHtml(bool show);
  // Closes the compact layout's navigation drawer; set by the view that has one.
  void setDrawerCloser(std::function<void()> closeDrawer);

  // ---- Loading and selection.

  // Stops the refresh tick. Called by the destructor; harmless to call again.
  void dispose();
  Task<void> loadAccounts();
  // Back to the unified inbox with a fresh account list, after mailboxes were added or changed.
  void reloadAfterAccountChange();
  void selectUnified();
  void selectFolder(const MailAccount& account, const MailFolder& folder);
  Task<void> toggleAccountExpanded(MailAccount account);
  // The first page (`reset`) or the next one of the shown list.
  Task<void> loadMessages(bool reset);
  // The list's scroll position: loads the next page within 200 pixels of the end.
  void onScroll(double offset, double maxExtent);
  // Fetches the first page again and merges it above the loaded items. Unread messages it
  // brings to a list the service had already given are told by a new-mail notification.
  Task<void> refresh();
  // A click on a new-mail notification: the message it told of, or the unified inbox.
  void openNotified(std::optional<MessageListItem> message);
  // One tick of the refresh timer: refreshes only while the workspace is the page the user
  // sees and no list load runs.
  void refreshTick();
  Task<void> selectMessage(MessageListItem item);
  // Sends the read flag; the local flag changes once the service has confirmed it.
  Task<void> setRead(MessageListItem item, bool read);
  void clearSelectedMessage();
  // Saves the attachment as a new file in the downloads folder under its name made safe,
  // numbered ("name (1).ext") past any file already there, which is never replaced. The
  // notice names the path written.
  Task<void> downloadAttachment(MailAttachment attachment);
  Task<void> loadAnalytics();
  // The service summary, the summary of the loaded messages, or a mix of both.
  std::optional<MailAnalytics> effectiveAnalytics() const;
  void showCategory(const std::string& category);
  void showSender(const std::string& address);

  // ---- Older mail under a search or filter, which see only the pages loaded so far.

  // True while a search or a filter narrows the list.
  bool narrowed() const;
  // Loads further pages until the list shows `wanted` more items than now (a column's worth),
  // the mailbox ends, the user stops, or the search or a filter changes.
  void searchOlder(std::size_t wanted);
  // Stops loading older pages for the list as it is narrowed now: neither this search nor
  // reaching the end of the list loads another page until the search or a filter changes (or
  // searchOlder is asked again).
  void stopOlderSearch();
  bool searchingOlder() const { return olderSearch_.has_value(); }
  bool olderSearchStopped() const;

  // ---- Leaving the workspace for other screens.

  Task<void> connectMailbox(std::optional<std::string> serviceId = std::nullopt);
  // "starred", "sent", "drafts" or "trash".
  Task<void> openFolderShortcut(std::string kind);
  // True when the compose dialog reported the reply as accepted.
  Task<bool> openReply(MailMessage message, std::string initialText);
  Task<void> openComposer();
  Task<void> openAccounts();
  Task<void> openSettings();

 private:
  void initState();
  void changed() { notifyListeners(); }
  // After `messages_` got other items (not only other read flags).
  void messagesReplaced() {
    ++messagesRevision_;
    ++textsRevision_;
    readChanges_.clear();
  }
  // Notices are words at once: they are shown for a moment in the language of that moment.
  void notice(const ScreenText& text);
  Task<MessagePage> requestPage(std::optional<std::string> cursor);
  // What the list is narrowed by, with the load generation (a new mailbox or folder is another
  // list): a stop or a search of older pages holds only while it stays the same.
  std::string narrowingKey() const;
  // After a further page: loads the next one while the search of older pages wants more.
  void continueOlderSearch();

  // ---- Saved mail (mail_shell_saved_state.cc).
  // The store while mail is kept; use it at once, never keep it across a wait.
  SavedMailStore* savedStore() const;
  void watchSavedMail();
  // The saved mailboxes and folders, shown until the service's answer arrives.
  Task<void> showSavedMailboxes();
  // The saved list of what is shown, while the service has not given it for `generation`.
  Task<void> showSavedList(std::uint64_t generation);
  // The saved copy of a message the service could not give.
  Task<bool> showSavedMessage(std::string messageId, std::uint64_t generation);
  // The list key of what is shown: none for the unified inbox, else the folder.
  std::optional<std::string> shownFolderKey() const;
  void saveShownList(MessagePage page, SavedPage which);
  void saveWholeList();
  void noteListFailure(const Failure& failure);

  std::shared_ptr<MailShellRepository> repo_;
  WorkspaceNavigator& navigator_;
  Subscription savedListening_;
  bool savingStopNoticed_ = false;
  // Whether mail was kept at the last look: turning it on saves what the workspace shows.
  bool keptMail_ = false;
  void saveWhatIsShown();
  bool accountsFromService_ = false;
  // The folders saved per mailbox, shown when the service cannot give them.
  std::map<std::string, std::vector<MailFolder>> savedFolders_;
  std::set<std::string> savedFolderAccounts_;  // shown from savedFolders_
  // The generation whose list the service has given (none yet for the current one).
  std::uint64_t answeredGeneration_ = 0;
  bool showingSaved_ = false;
  bool offline_ = false;
  LanguageSource language_;
  MailShellOptions options_;
  std::function<void()> closeDrawer_;
  Timer refreshTimer_;

  std::vector<MailAccount> accounts_;
  bool loadingAccounts_ = true;
  std::optional<ScreenText> accountsError_;
  std::set<std::string> expandedAccounts_;
  std::set<std::string> loadingFolders_;
  std::map<std::string, std::vector<MailFolder>> foldersByAccount_;
  bool unified_ = true;
  std::optional<std::string> selectedAccountId_;
  std::optional<std::string> selectedFolderId_;
  std::string folderTitle_;
  std::vector<MessageListItem> messages_;
  // Count the changes of `messages_` other than read flags: the first every one, the second
  // those that may change their texts.
  std::uint64_t messagesRevision_ = 0;
  std::uint64_t textsRevision_ = 0;
  // The places in `messages_` whose read flag changed since its last other change, in order.
  std::vector<std::size_t> readChanges_;
  mutable std::shared_ptr<VisibleMessagesCache> visibleCache_;
  std::optional<std::string> nextCursor_;
  bool loadingMessages_ = true;
  bool loadingMore_ = false;
  bool refreshing_ = false;
  std::optional<ScreenText> messagesError_;
  std::optional<std::string> selectedId_;
  std::optional<MailMessage> selectedMessage_;
  bool loadingMessage_ = false;
  bool showOriginalHtml_ = false;
  std::optional<ScreenText> messageError_;
  std::uint64_t loadGeneration_ = 0;
  std::uint64_t selectionGeneration_ = 0;
  std::optional<MailAnalytics> analytics_;
  bool loadingAnalytics_ = true;
  std::optional<ScreenText> analyticsError_;
  std::string category_ = "all";
  std::string query_;
  ShellView view_ = ShellView::mail;
  bool unreadOnly_ = false;
  bool mentionsOnly_ = false;
  MailSort sort_ = MailSort::newest;
  std::string accountFilter_;
  struct OlderSearch {
    std::string key;
    std::size_t target = 0;
  };
  std::optional<OlderSearch> olderSearch_;
  std::optional<std::string> olderSearchStoppedFor_;
};

}  // namespace velmorin
