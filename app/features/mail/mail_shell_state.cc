/*
 * Holds the mail workspace's state and drives its loads: accounts, folders, the message list with
 * paging, refresh and older-mail search, the open message, attachment saving and analytics. Every
 * change ends in changed(), and each async load is a spawned coroutine that begins by awaiting
 * guardLifetime with a weak reference to this object. Generation counters let a late answer drop
 * itself: loadGeneration_ for the list, selectionGeneration_ for the open message. Objects come
 * only from create(), which constructs and then runs initState to start the first loads and the
 * refresh timer. visibleMessages caches the filtered, sorted list, keyed on revisions and filters.
 */
#include "features/mail/mail_shell_state.h"

#include <gio/gio.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/api_exceptions.h"
#include "core/app_text.h"
#include "core/async/main_loop.h"
#include "core/mail_intelligence.h"
#include "core/mail_search.h"
#include "core/models/folder_role.h"
#include "core/storage/saved_files.h"
#include "core/text/unicode.h"
#include "features/mail/mail_shell_view_state.h"

namespace velmorin {

namespace {

// Paging starts this many logical pixels before the end of the list.
constexpr double kPagingDistance = 200;

}  // namespace

// ---- Creation and teardown.

std::shared_ptr<MailShellState> MailShellState::create(std::shared_ptr<MailShellRepository> repo,
                                                       WorkspaceNavigator& navigator, LanguageSource language,
                                                       MailShellOptions options) {
  // initState runs only after make_shared has returned, because weak_from_this gives an empty
  // pointer while the constructor runs.
  auto state =
      std::make_shared<MailShellState>(Token{}, std::move(repo), navigator, std::move(language), std::move(options));
  state->initState();
  return state;
}

MailShellState::MailShellState(Token, std::shared_ptr<MailShellRepository> repo, WorkspaceNavigator& navigator,
                               LanguageSource language, MailShellOptions options)
    : repo_(std::move(repo)), navigator_(navigator), language_(std::move(language)), options_(std::move(options)) {}

// Destruction runs dispose, which cancels the periodic refresh and drops the drawer callback.
MailShellState::~MailShellState() { dispose(); }

void MailShellState::initState() {
  // Watching starts before any load, so keptMail_ holds the setting at start and a later switch to
  // saving is seen as a change.
  watchSavedMail();
  // Saved mailboxes are shown while the service's account list is on its way; showSavedMailboxes
  // gives way when the service has already answered.
  spawn(showSavedMailboxes());
  // The unified inbox does not need the account list, so the three loads run side by side.
  spawn(loadAccounts());
  // true makes this a first-page load, which also shows the saved list meanwhile.
  spawn(loadMessages(true));
  spawn(loadAnalytics());
  if (options_.newMailNotices) {
    // The handler holds only a weak reference, so a notice opened after the state is gone does
    // nothing.
    options_.newMailNotices->setOpenHandler([weak = weak_from_this()](std::optional<MessageListItem> message) {
      if (auto self = weak.lock()) self->openNotified(std::move(message));
    });
  }
  // A zero or negative period is raised to 1 ms, e.g. a refreshPeriod of 0 gives a tick every
  // millisecond, so the timer always gets a positive interval.
  const auto period = std::max<std::int64_t>(1, options_.refreshPeriod.count());
  refreshTimer_.every(std::chrono::milliseconds(period), weak_from_this(), [this] {
    refreshTick();
    return true;
  });
}

void MailShellState::dispose() {
  refreshTimer_.cancel();
  closeDrawer_ = nullptr;
}

void MailShellState::refreshTick() {
  // Nothing refreshes behind another page or a dialog, or over a list load.
  if (!navigator_.isWorkspaceTopmost()) return;
  // refresh() checks these flags itself too; checking here avoids spawning a coroutine that would
  // return at once.
  if (loadingMessages_ || loadingMore_) return;
  spawn(refresh());
}

void MailShellState::notice(const ScreenText& text) {
  // Texts resolve in the language source's current language, or "en" when no source was given.
  navigator_.showNotice(text.resolve(language_ ? language_() : std::string("en")));
}

// Analytics always show the failure's own text; for other loads an unreachable service gets
// cannotReachServerText and a service failure its own text. Any other kind gets a prefix naming
// the load, e.g. a failed message open gives "Could not open message: " followed by the failure
// text, while a failed list load gives a fixed retry text unless rate-limited.
ScreenText loadFailureText(WorkspaceLoad load, const Failure& failure) {
  const ScreenText textForm = ScreenText::literal(failure.textForm());
  if (load == WorkspaceLoad::analytics) return textForm;
  if (failure.kind == FailureKind::unreachable) return cannotReachServerText(failure);
  if (failure.kind == FailureKind::service) return textForm;
  switch (load) {
    case WorkspaceLoad::accounts:
      return ScreenText::literal("Could not load accounts: ") + textForm;
    case WorkspaceLoad::messages:
      // A rate limit says in its own words how long to wait.
      if (failure.kind == FailureKind::rateLimited) return textForm;
      return ScreenText::literal("Could not load messages. Please retry.");
    case WorkspaceLoad::refresh:
      return ScreenText::literal("Could not refresh messages: ") + textForm;
    case WorkspaceLoad::message:
      return ScreenText::literal("Could not open message: ") + textForm;
    // Already returned above; listed so the switch names every case.
    case WorkspaceLoad::analytics:
      break;
  }
  return textForm;
}

std::shared_ptr<const VisibleItems> MailShellState::visibleMessages() const {
  // Past this many changed read flags the messages are copied again rather than stood in for.
  constexpr std::size_t kMostStandIns = 256;
  MessageFilters filters = MessageFilters::of(*this);
  if (!visibleCache_) visibleCache_ = std::make_shared<VisibleMessagesCache>();
  VisibleMessagesCache& cache = *visibleCache_;
  // sameMessages means the snapshot matches the current messagesRevision_; readChanged means
  // setRead has appended indices to readChanges_ since the cache last caught up.
  const bool sameMessages = cache.snapshot && cache.messagesRevision == messagesRevision_;
  const bool readChanged = sameMessages && cache.readChangesApplied != readChanges_.size();
  if (cache.items && sameMessages && !readChanged && cache.filters == filters) return cache.items;
  // Opening a message marks it read: a copy of that one item stands in for it, not a copy of
  // every loaded message.
  if (readChanged) {
    for (std::size_t i = cache.readChangesApplied; i < readChanges_.size(); ++i) {
      const std::size_t place = readChanges_[i];
      if (place < messages_.size()) cache.standIns[place] = std::make_shared<const MessageListItem>(messages_[place]);
    }
    cache.readChangesApplied = readChanges_.size();
  }
  // The unread filter reads the flags from the snapshot, so it must hold them.
  const bool copyAgain =
      !sameMessages || cache.standIns.size() > kMostStandIns || (filters.unreadOnly && !cache.standIns.empty());
  if (copyAgain) {
    cache.snapshot = std::make_shared<const std::vector<MessageListItem>>(messages_);
    cache.standIns.clear();
    cache.readChangesApplied = readChanges_.size();
  }
  const std::vector<MessageListItem>& snapshot = *cache.snapshot;
  if (copyAgain || !cache.items || !(cache.filters == filters)) {
    // Facts of each message kept from one computation to the next, made again when the texts
    // changed.
    const auto kept = [&](std::uint64_t& revision, auto& facts, auto make) {
      // Facts are rebuilt when the texts changed or their count differs from the snapshot's, so
      // fact i always belongs to snapshot item i.
      if (revision != textsRevision_ || facts.size() != snapshot.size()) {
        facts.clear();
        facts.reserve(snapshot.size());
        for (const auto& item : snapshot) facts.push_back(make(item));
        revision = textsRevision_;
      }
      return &facts;
    };
    OrderAids aids;
    // Search texts are made only for a non-blank query, so plain browsing does no text work.
    if (!text::trim(filters.query).empty())
      aids.searchTexts = kept(cache.textsRevision, cache.searchTexts, mailSearchText);
    if (filters.mentionsOnly) {
      aids.mentioned = kept(cache.mentionsRevision, cache.mentioned,
                            [](const MessageListItem& item) -> char { return mentionsMailbox(item) ? 1 : 0; });
    }
    if (filters.sort == MailSort::sender || filters.sort == MailSort::subject) {
      const bool bySender = filters.sort == MailSort::sender;
      std::uint64_t& revision = bySender ? cache.senderRanksRevision : cache.subjectRanksRevision;
      std::vector<std::uint32_t>& ranks = bySender ? cache.senderRanks : cache.subjectRanks;
      if (revision != textsRevision_ || ranks.size() != snapshot.size()) {
        // One rank per snapshot item, by sender address or subject, reused until the texts or the
        // snapshot size change.
        ranks = textRanks(snapshot, bySender ? &MessageListItem::fromAddress : &MessageListItem::subject);
        revision = textsRevision_;
      }
      aids.textRanks = &ranks;
    }
    cache.snapshotOrder = visibleOrder(snapshot, filters, aids);
  }
  std::vector<const MessageListItem*> order = cache.snapshotOrder;
  std::vector<std::shared_ptr<const MessageListItem>> standIns;
  if (!cache.standIns.empty()) {
    for (const auto& [place, item] : cache.standIns) standIns.push_back(item);
    for (auto& entry : order) {
      // An item's index in messages_ is its pointer's offset into the snapshot, e.g. the third
      // snapshot item gives index 2.
      const auto found = cache.standIns.find(static_cast<std::size_t>(entry - snapshot.data()));
      if (found != cache.standIns.end()) entry = found->second.get();
    }
  }
  cache.items = std::make_shared<const VisibleItems>(cache.snapshot, std::move(order), std::move(standIns));
  // Recording the revision and filters lets the next call return cache.items at once when nothing
  // changed.
  cache.messagesRevision = messagesRevision_;
  cache.filters = std::move(filters);
  return cache.items;
}

// A linear search by id; gives null when nothing is selected or the selected message is not among
// the loaded ones.
const MessageListItem* MailShellState::selectedItem() const {
  if (!selectedId_) return nullptr;
  for (const auto& item : messages_) {
    if (item.id == *selectedId_) return &item;
  }
  return nullptr;
}

// ---- Settings made by the view.

void MailShellState::setView(ShellView view) {
  // Setters only store and announce; visibleMessages notices new filters by comparing
  // MessageFilters on its next call.
  view_ = view;
  changed();
}

void MailShellState::setCategory(std::string category) {
  category_ = std::move(category);
  changed();
}

void MailShellState::setQuery(std::string query) {
  query_ = std::move(query);
  changed();
}

void MailShellState::setUnreadOnly(bool unreadOnly) {
  unreadOnly_ = unreadOnly;
  changed();
}

void MailShellState::setMentionsOnly(bool mentionsOnly) {
  mentionsOnly_ = mentionsOnly;
  changed();
}

void MailShellState::setSort(MailSort sort) {
  sort_ = sort;
  changed();
}

void MailShellState::setAccountFilter(std::string accountId) {
  accountFilter_ = std::move(accountId);
  changed();
}

void MailShellState::setShowOriginalHtml(bool show) {
  showOriginalHtml_ = show;
  changed();
}

// selectUnified and selectFolder call it so picking a mailbox closes the drawer; dispose clears
// it.
void MailShellState::setDrawerCloser(std::function<void()> closeDrawer) { closeDrawer_ = std::move(closeDrawer); }

// ---- Accounts and folders.

Task<void> MailShellState::loadAccounts() {
  co_await guardLifetime(weak_from_this());
  loadingAccounts_ = true;
  changed();
  std::vector<MailAccount> result;
  std::exception_ptr error;
  try {
    result = co_await repo_->listAccounts();
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    accounts_ = std::move(result);
    // Marks the list as current, which makes showSavedMailboxes leave it alone and lets
    // saveWhatIsShown save it.
    accountsFromService_ = true;
    accountsError_ = std::nullopt;
    // Saved so that a later start without a connection can show the accounts through
    // showSavedMailboxes.
    if (SavedMailStore* store = savedStore()) spawn(store->saveMailboxes(accounts_));
  } else {
    const Failure failure = classifyFailure(error);
    // Only an unreachable service sets offline; other failures leave the flag as it was.
    if (failure.kind == FailureKind::unreachable) offline_ = true;
    accountsError_ = loadFailureText(WorkspaceLoad::accounts, failure);
  }
  loadingAccounts_ = false;
  changed();
}

// Everything keyed by account is cleared and the unified inbox shown, then the account list and
// the first page load again.
void MailShellState::reloadAfterAccountChange() {
  foldersByAccount_.clear();
  expandedAccounts_.clear();
  unified_ = true;
  selectedAccountId_ = std::nullopt;
  selectedFolderId_ = std::nullopt;
  accountFilter_.clear();
  folderTitle_.clear();
  changed();
  // Clearing the selection bumps selectionGeneration_, so a message still loading is dropped when
  // it arrives.
  clearSelectedMessage();
  spawn(loadAccounts());
  spawn(loadMessages(true));
}

void MailShellState::selectUnified() {
  if (closeDrawer_) closeDrawer_();
  // Already on the unified inbox: only return to the mail view, with no reload.
  if (unified_) {
    view_ = ShellView::mail;
    changed();
    return;
  }
  view_ = ShellView::mail;
  unified_ = true;
  selectedAccountId_ = std::nullopt;
  selectedFolderId_ = std::nullopt;
  folderTitle_.clear();
  changed();
  clearSelectedMessage();
  spawn(loadMessages(true));
}

void MailShellState::selectFolder(const MailAccount& account, const MailFolder& folder) {
  if (closeDrawer_) closeDrawer_();
  // Picking the folder already shown does nothing beyond closing the drawer.
  if (!unified_ && selectedFolderId_ == folder.id) return;
  view_ = ShellView::mail;
  unified_ = false;
  selectedAccountId_ = account.id;
  selectedFolderId_ = folder.id;
  // E.g. an account named "Work" and a folder "Inbox" give "Work · Inbox"; an account with no
  // display name uses its address.
  folderTitle_ =
      (account.displayName.empty() ? account.emailAddress : account.displayName) + " · " + folder.displayName;
  changed();
  clearSelectedMessage();
  spawn(loadMessages(true));
}

Task<void> MailShellState::toggleAccountExpanded(MailAccount account) {
  co_await guardLifetime(weak_from_this());
  // erase gives 1 for an account that was expanded, so a second toggle collapses it without
  // loading.
  if (expandedAccounts_.erase(account.id) > 0) {
    changed();
    co_return;
  }
  expandedAccounts_.insert(account.id);
  // Folders the service gave are reused; folders that came only from the saved store are asked for
  // again.
  if (foldersByAccount_.contains(account.id) && !savedFolderAccounts_.contains(account.id)) {
    changed();
    co_return;
  }
  loadingFolders_.insert(account.id);
  changed();
  std::vector<MailFolder> folders;
  std::exception_ptr error;
  try {
    folders = co_await repo_->listFolders(account.id);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    foldersByAccount_[account.id] = folders;
    savedFolderAccounts_.erase(account.id);
    if (SavedMailStore* store = savedStore()) spawn(store->saveFolders(account.id, std::move(folders)));
  } else if (auto saved = savedFolders_.find(account.id); saved != savedFolders_.end()) {
    // Saved folders stand in; the next expansion asks the service again.
    foldersByAccount_[account.id] = saved->second;
    savedFolderAccounts_.insert(account.id);
    // Clearing the error keeps the account expanded and shows no notice.
    error = nullptr;
  } else {
    // With nothing to show the account collapses again, and the notice below reports the failure.
    expandedAccounts_.erase(account.id);
  }
  loadingFolders_.erase(account.id);
  changed();
  if (error) notice(ScreenText::literal("Could not load folders: ") + failureTextForm(error));
}

// ---- The message list.

Task<MessagePage> MailShellState::requestPage(std::optional<std::string> cursor) {
  // The unified inbox pages through listInbox; otherwise the selected folder, with an empty id
  // when none is selected.
  if (unified_) return repo_->listInbox(std::move(cursor));
  return repo_->listFolderMessages(selectedFolderId_.value_or(std::string()), std::move(cursor));
}

Task<void> MailShellState::loadMessages(bool reset) {
  // A further page needs a cursor and no load in flight; a reset always goes ahead, and a load
  // already in flight then finds a newer generation and drops its answer.
  if (!reset && (loadingMore_ || loadingMessages_ || !nextCursor_)) co_return;
  co_await guardLifetime(weak_from_this());
  // Only a reset starts a generation; a further page keeps it, so a reset issued meanwhile makes
  // that page's answer stale.
  if (reset) ++loadGeneration_;
  const std::uint64_t generation = loadGeneration_;
  std::optional<std::string> cursor;
  if (reset) {
    messages_.clear();
    messagesReplaced();
    nextCursor_ = std::nullopt;
    loadingMessages_ = true;
    messagesError_ = std::nullopt;
    loadingMore_ = false;
    refreshing_ = false;
    showingSaved_ = false;
    // Saved mail for this list is shown while the service answers; showSavedList stands aside once
    // this generation is answered.
    spawn(showSavedList(generation));
  } else {
    loadingMore_ = true;
    cursor = nextCursor_;
  }
  changed();

  MessagePage page;
  std::exception_ptr error;
  try {
    page = co_await requestPage(std::move(cursor));
  } catch (...) {
    error = std::current_exception();
  }
  // A newer first-page load owns the list and the loading flags now.
  if (loadGeneration_ != generation) co_return;

  if (!error) {
    // A first page replaces saved mail shown meanwhile: the selection and the open message
    // stay, and a message the service no longer has goes.
    answeredGeneration_ = generation;
    showingSaved_ = false;
    offline_ = false;
    // Each answered page goes to the store, marked first for a reset and further for a later page.
    saveShownList(page, reset ? SavedPage::first : SavedPage::further);
    if (reset) {
      messages_ = std::move(page.data);
    } else {
      mergeFurtherPage(messages_, page.data);
    }
    messagesReplaced();
    nextCursor_ = std::move(page.nextCursor);
    messagesError_ = std::nullopt;
  } else {
    const Failure failure = classifyFailure(error);
    noteListFailure(failure);
    messagesError_ = loadFailureText(WorkspaceLoad::messages, failure);
  }
  loadingMessages_ = false;
  loadingMore_ = false;
  // A failure ends the older-mail search; only searchOlder starts it again.
  if (error) olderSearch_.reset();
  changed();
  // A loaded page brings the analytics up to date, unless a load of them is on its way: it was
  // asked for with this page or after it, so it counts the same mail (at start, with the first
  // page).
  if (!error && !loadingAnalytics_) spawn(loadAnalytics());
  // A further page loaded during an older-mail search asks for the next one until the target is
  // reached.
  if (!error && !reset) continueOlderSearch();
}

void MailShellState::onScroll(double offset, double maxExtent) {
  if (!nextCursor_ || loadingMore_ || loadingMessages_ || olderSearchStopped()) return;
  // E.g. offset 1850 with maxExtent 2000 is within 200 pixels of the end and loads the next page.
  if (offset >= maxExtent - kPagingDistance) spawn(loadMessages(false));
}

// ---- Older mail under a search or filter.

bool MailShellState::narrowed() const {
  // "all" is the unfiltered category, the one showCategory falls back to.
  return !query_.empty() || category_ != "all" || unreadOnly_ || mentionsOnly_ || !accountFilter_.empty();
}

std::string MailShellState::narrowingKey() const {
  // Unit separators keep the parts apart whatever the search text holds.
  std::string key = std::to_string(loadGeneration_);
  for (const std::string* part : {&query_, &category_, &accountFilter_}) key += '\x1f' + *part;
  key += unreadOnly_ ? "\x1fu" : "\x1f";
  key += mentionsOnly_ ? "\x1fm" : "\x1f";
  return key;
}

bool MailShellState::olderSearchStopped() const {
  return olderSearchStoppedFor_.has_value() && *olderSearchStoppedFor_ == narrowingKey();
}

void MailShellState::searchOlder(std::size_t wanted) {
  if (!narrowed() || !nextCursor_) return;
  olderSearchStoppedFor_.reset();
  // The target is what is visible now plus at least one, e.g. 12 visible with wanted 0 gives 13.
  olderSearch_ = OlderSearch{narrowingKey(), visibleMessages()->size() + std::max<std::size_t>(wanted, 1)};
  changed();
  continueOlderSearch();
}

void MailShellState::stopOlderSearch() {
  olderSearch_.reset();
  // The stop holds for these filters on this list only; another filter or a reset makes a new key
  // and lifts it.
  olderSearchStoppedFor_ = narrowingKey();
  changed();
}

void MailShellState::continueOlderSearch() {
  if (!olderSearch_) return;
  // The search ends when the filters or the list changed, no pages are left, or enough messages
  // are visible.
  if (olderSearch_->key != narrowingKey() || !nextCursor_ || visibleMessages()->size() >= olderSearch_->target) {
    olderSearch_.reset();
    changed();
    return;
  }
  // When a further page is in flight, its success calls this again.
  if (!loadingMore_ && !loadingMessages_) spawn(loadMessages(false));
}

Task<void> MailShellState::refresh() {
  // A refresh never overlaps a list load or another refresh.
  if (refreshing_ || loadingMessages_ || loadingMore_) co_return;
  co_await guardLifetime(weak_from_this());
  // No new generation: a refresh serves the list shown, and a reset meanwhile makes it stale at
  // the check below.
  const std::uint64_t generation = loadGeneration_;
  refreshing_ = true;
  changed();

  MessagePage page;
  std::exception_ptr error;
  try {
    page = co_await requestPage(std::nullopt);
  } catch (...) {
    error = std::current_exception();
  }
  if (loadGeneration_ != generation) co_return;

  if (!error) {
    // Only a list the service has given can have new mail: saved mail is older news.
    if (options_.newMailNotices && answeredGeneration_ == generation && !showingSaved_) {
      const bool listShown = view_ == ShellView::mail && navigator_.isWorkspaceTopmost();
      // The notices get the list as it was before the merge, the refreshed first page, and whether
      // the user can see the list right now.
      options_.newMailNotices->refreshed(newUnreadMessages(messages_, page.data), listShown);
    }
    if (!messages_.empty() && !showingSaved_) {
      // nextCursor_ is left as it was here; only a replaced list takes the page's cursor.
      messages_ = mergeRefreshedPage(messages_, page.data);
    } else {
      // Saved mail shown while offline is replaced as by a first page.
      messages_ = std::move(page.data);
      nextCursor_ = std::move(page.nextCursor);
    }
    answeredGeneration_ = generation;
    showingSaved_ = false;
    offline_ = false;
    messagesReplaced();
    messagesError_ = std::nullopt;
    // The refreshed list replaces the saved one as a first page.
    saveWholeList();
  } else {
    const Failure failure = classifyFailure(error);
    noteListFailure(failure);
    messagesError_ = loadFailureText(WorkspaceLoad::refresh, failure);
  }
  refreshing_ = false;
  changed();
}

void MailShellState::openNotified(std::optional<MessageListItem> message) {
  if (!message) {
    // A notice with no message opens the unified inbox.
    selectUnified();
    return;
  }
  if (view_ != ShellView::mail) {
    view_ = ShellView::mail;
    changed();
  }
  spawn(selectMessage(std::move(*message)));
}

// ---- The selected message.

Task<void> MailShellState::selectMessage(MessageListItem item) {
  co_await guardLifetime(weak_from_this());
  // Each selection takes a new generation; a later selection or clearSelectedMessage bumps it and
  // this load's answer is dropped.
  const std::uint64_t generation = ++selectionGeneration_;
  selectedId_ = item.id;
  selectedMessage_ = std::nullopt;
  // The original-HTML choice belongs to one message and resets with each selection.
  showOriginalHtml_ = false;
  loadingMessage_ = true;
  messageError_ = std::nullopt;
  changed();

  MailMessage message;
  std::exception_ptr error;
  try {
    message = co_await repo_->getMessage(item.id);
  } catch (...) {
    error = std::current_exception();
  }
  if (selectionGeneration_ != generation) co_return;
  // The saved copy is tried only when the service is unreachable; when it is shown, no error
  // appears and no read flag is sent.
  if (error && classifyFailure(error).kind == FailureKind::unreachable) {
    auto saved = showSavedMessage(item.id, generation);
    if (co_await std::move(saved)) co_return;
    // The saved lookup was awaited, so the selection may have moved on meanwhile.
    if (selectionGeneration_ != generation) co_return;
  }
  if (error) {
    messageError_ = loadFailureText(WorkspaceLoad::message, classifyFailure(error));
    loadingMessage_ = false;
    changed();
    co_return;
  }
  // The fetched message is given to the store for offline reading as it is shown.
  if (SavedMailStore* store = savedStore()) spawn(store->saveMessage(message));
  selectedMessage_ = std::move(message);
  changed();
  // The read flag as it is now: a toggle may have changed it while the message loaded.
  for (const auto& loaded : messages_) {
    if (loaded.id == item.id) {
      item.isRead = loaded.isRead;
      break;
    }
  }
  if (!item.isRead) {
    // Sent only once the message has arrived; the pane keeps loading until it is answered.
    co_await setRead(item, true);
  }
  // setRead may take a while; a newer selection meanwhile owns loadingMessage_.
  if (selectionGeneration_ != generation) co_return;
  loadingMessage_ = false;
  changed();
}

Task<void> MailShellState::setRead(MessageListItem item, bool read) {
  co_await guardLifetime(weak_from_this());
  std::exception_ptr error;
  try {
    // The local flag changes only after the service accepted, so a failure leaves the list as it
    // was and shows a notice.
    co_await repo_->setMessageRead(item.id, read);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    notice(ScreenText::literal("Could not update read status: ") + failureTextForm(error));
    co_return;
  }
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (messages_[i].id == item.id && messages_[i].isRead != read) {
      messages_[i].isRead = read;
      // The index lets visibleMessages stand in the changed item without copying the list; an item
      // already at the wanted flag adds no entry.
      readChanges_.push_back(i);
    }
  }
  // The saved copy's read flag follows the service's.
  if (SavedMailStore* store = savedStore()) spawn(store->saveReadState(item.id, read));
  changed();
}

void MailShellState::clearSelectedMessage() {
  // Bumping the generation makes any selectMessage in flight drop its answer.
  ++selectionGeneration_;
  selectedId_ = std::nullopt;
  selectedMessage_ = std::nullopt;
  showOriginalHtml_ = false;
  messageError_ = std::nullopt;
  loadingMessage_ = false;
  changed();
}

Task<void> MailShellState::downloadAttachment(MailAttachment attachment) {
  co_await guardLifetime(weak_from_this());
  std::vector<std::uint8_t> bytes;
  std::exception_ptr error;
  try {
    // The listed size goes along to bound what the download reads.
    bytes = co_await repo_->downloadAttachment(attachment.id, attachment.sizeBytes);
  } catch (...) {
    error = std::current_exception();
  }

  std::string path;
  std::optional<ScreenText> failure;
  if (error) failure = failureTextForm(error);
  if (!failure) {
    std::optional<std::string> directory;
    // Downloads first, then documents; a lookup that is unset or gives none falls through, and
    // with neither the noSaveFolder text is shown.
    if (options_.saveDirectories.downloads) directory = options_.saveDirectories.downloads();
    if (!directory && options_.saveDirectories.documents) directory = options_.saveDirectories.documents();
    if (directory) {
      try {
        // Saving runs on a worker; a failure there is reported like a failed download.
        path = co_await saveInBackground(*directory, attachment.filename, std::move(bytes));
      } catch (...) {
        failure = failureTextForm(std::current_exception());
      }
    } else {
      failure = ScreenText::key("noSaveFolder");
    }
  }
  if (failure) {
    notice(ScreenText::key("downloadFailed") + ScreenText::literal(": ") + *failure);
  } else {
    // The name written, which may differ from the attachment's own.
    notice(ScreenText::key("fileSaved") + ScreenText::literal(": " + path));
  }
}

// ---- Analytics.

Task<void> MailShellState::loadAnalytics() {
  co_await guardLifetime(weak_from_this());
  loadingAnalytics_ = true;
  // The error is cleared at start; analytics_ keeps earlier figures until new ones arrive.
  analyticsError_ = std::nullopt;
  changed();
  MailAnalytics result;
  std::exception_ptr error;
  try {
    result = co_await repo_->getAnalytics();
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    analytics_ = std::move(result);
  } else {
    // A failure leaves the previous analytics_ in place, if any.
    analyticsError_ = loadFailureText(WorkspaceLoad::analytics, classifyFailure(error));
  }
  loadingAnalytics_ = false;
  changed();
}

// With no messages loaded only the service's figures are given, possibly none. With messages and
// no service figures, the local count is given; service figures with a heatmap are given whole;
// otherwise weeks, unread categories, noisy senders, accounts and heatmap come from the loaded
// messages and the rest from the service.
std::optional<MailAnalytics> MailShellState::effectiveAnalytics() const {
  if (messages_.empty()) return analytics_;
  MailAnalytics local = analyticsFromMessages(messages_, options_.now());
  if (!analytics_) return local;
  if (!analytics_->heatmap.empty()) return analytics_;
  MailAnalytics mixed = *analytics_;
  mixed.lastWeek = local.lastWeek;
  mixed.previousWeek = local.previousWeek;
  mixed.unreadCategories = std::move(local.unreadCategories);
  mixed.noisySenders = std::move(local.noisySenders);
  mixed.accounts = std::move(local.accounts);
  mixed.heatmap = std::move(local.heatmap);
  return mixed;
}

void MailShellState::showCategory(const std::string& category) {
  view_ = ShellView::mail;
  const bool known =
      std::find(categoryFilterKeys.begin(), categoryFilterKeys.end(), category) != categoryFilterKeys.end();
  // An unknown key falls back to "all", and the unread filter is turned off so the whole category
  // shows.
  category_ = known ? category : "all";
  unreadOnly_ = false;
  changed();
}

void MailShellState::showSender(const std::string& address) {
  view_ = ShellView::mail;
  // Searches by the address with category and unread filters cleared; the mentions and account
  // filters are left as they are.
  query_ = address;
  category_ = "all";
  unreadOnly_ = false;
  changed();
}

// ---- Leaving the workspace.

Task<void> MailShellState::connectMailbox(std::optional<std::string> serviceId) {
  co_await guardLifetime(weak_from_this());
  std::optional<std::string> connected = co_await navigator_.openAddAccount(std::move(serviceId));
  // openAddAccount gives the connected address, or none, in which case nothing changes.
  if (!connected) co_return;
  notice(ScreenText::key("mailboxAdded", {{"email", *connected}}));
  reloadAfterAccountChange();
}

Task<void> MailShellState::openFolderShortcut(std::string kind) {
  co_await guardLifetime(weak_from_this());
  // Sent opens the outgoing page instead of a folder.
  if (kind == "sent") {
    co_await navigator_.openOutgoing();
    co_return;
  }
  // Any other kind leaves role empty, so no folder matches and the unavailable notice follows once
  // every account was tried.
  std::optional<FolderRole> role;
  if (kind == "starred") {
    role = FolderRole::starred;
  } else if (kind == "drafts") {
    role = FolderRole::drafts;
  } else if (kind == "trash") {
    role = FolderRole::trash;
  }

  // The accounts as they were when the shortcut was pressed; each is looked at once.
  const std::vector<MailAccount> accounts = accounts_;
  for (const auto& account : accounts) {
    auto cached = foldersByAccount_.find(account.id);
    std::vector<MailFolder> folders;
    if (cached != foldersByAccount_.end()) {
      folders = cached->second;
    } else {
      bool failed = false;
      try {
        // Folders not cached are fetched and kept, so the next shortcut or expansion reuses them.
        folders = co_await repo_->listFolders(account.id);
      } catch (...) {
        failed = true;
      }
      if (failed) continue;  // that mailbox is skipped quietly
      foldersByAccount_[account.id] = folders;
      changed();
    }
    for (const auto& folder : folders) {
      // The first folder matching the role, through accounts in order, is opened.
      if (role && folderHasRole(folder.displayName, *role, FolderStems::shortcut)) {
        selectFolder(account, folder);
        co_return;
      }
    }
  }
  notice(ScreenText::key("folderUnavailable"));
}

Task<bool> MailShellState::openReply(MailMessage message, std::string initialText) {
  co_await guardLifetime(weak_from_this());
  // Gives whether the composer accepted the reply, for the caller to act on.
  bool accepted = co_await navigator_.openCompose(accounts_, std::move(message), std::move(initialText));
  co_return accepted;
}

// Nothing of this object is used after the await, as the accounts are passed before suspending.
Task<void> MailShellState::openComposer() { co_await navigator_.openCompose(accounts_, std::nullopt, std::string()); }

Task<void> MailShellState::openAccounts() {
  co_await guardLifetime(weak_from_this());
  co_await navigator_.openAccounts();
  // Accounts may have changed on that page, so everything account-based reloads on return.
  reloadAfterAccountChange();
}

Task<void> MailShellState::openSettings() { co_await navigator_.openSettings(); }

}  // namespace velmorin
