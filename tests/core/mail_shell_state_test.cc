/*
 * Tests the mail workspace state: start-up loads, paging by scrolling, refresh, opening messages
 * and the read flag, the visible list, accounts and folders, analytics, saving attachments,
 * leaving for other pages, and what happens after the state is destroyed. The fake repository and
 * navigator hold each request until the case answers or fails it, so each case sets the exact
 * order in which answers arrive. The Workspace helper creates the state over those fakes, counts
 * its change notifications and can answer the three start-up requests in one call. The last group
 * runs the same state over a real ApiClient and MailRepository against a development service. That
 * group injects delays and faults and counts finished calls through a recording repository.
 */
#include "features/mail/mail_shell_state.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/api_client.h"
#include "core/api_exceptions.h"
#include "core/async/main_loop.h"
#include "core/mail_repository.h"
#include "core/storage/saved_files.h"
#include "features/mail/mail_shell_view_state.h"
#include "features/mail/visible_items.h"
#include "support/dev_service_fixture.h"
#include "support/fake_workspace.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;
using testing::FakeMailRepository;
using testing::FakeNavigator;
using Strings = std::vector<std::string>;

// A list entry that is unread by default; an empty subject argument falls back to "subject <id>",
// so no case can build an entry with an empty subject through this helper.
MessageListItem item(const std::string& id, bool isRead = false, const std::string& subject = "") {
  MessageListItem result;
  result.id = id;
  result.isRead = isRead;
  result.subject = subject.empty() ? "subject " + id : subject;
  result.fromAddress = "sender-" + id + "@example.test";
  return result;
}

// An absent cursor marks the last page: once such a page is taken, nextCursor is empty and
// scrolling asks for nothing more.
MessagePage page(std::vector<MessageListItem> items, std::optional<std::string> cursor = std::nullopt) {
  return MessagePage{std::move(items), std::move(cursor)};
}

// An empty display name is kept as given, which lets the folder title fall back to the address; an
// empty email becomes "<id>@example.test".
MailAccount account(const std::string& id, const std::string& displayName = "", const std::string& email = "") {
  MailAccount result;
  result.id = id;
  result.displayName = displayName;
  result.emailAddress = email.empty() ? id + "@example.test" : email;
  result.status = "ok";
  return result;
}

// Only the id and display name matter to these cases: the folder title and the shortcut stems read
// the name, and requests carry the id.
MailFolder folder(const std::string& id, const std::string& name) { return MailFolder{id, name, 0}; }

MailMessage message(const std::string& id) {
  MailMessage result;
  result.id = id;
  result.subject = "subject " + id;
  return result;
}

Strings ids(const std::vector<MessageListItem>& items) {
  Strings result;
  for (const auto& entry : items) result.push_back(entry.id);
  return result;
}

// Throws rather than returning something when the id is absent, so a missing entry fails the case
// instead of being read as garbage.
const MessageListItem& find(const MailShellState& state, const std::string& id) {
  for (const auto& entry : state.messages()) {
    if (entry.id == id) return entry;
  }
  throw std::logic_error("no item " + id);
}

// A started workspace over the fakes; the start-up requests are left unanswered.
struct Workspace {
  // The language getter reads the member through this, so a case that changes `language` later
  // changes the words of the next notice.
  explicit Workspace(MailShellOptions options = quietOptions()) {
    state = MailShellState::create(
        repo, navigator, [this] { return language; }, std::move(options));
    // The subscription is kept in `listening` for the Workspace's lifetime; each change the state
    // announces adds one to `notifications`.
    listening = state->subscribe([this] { ++notifications; });
  }

  // Answers the three start-up requests: `accounts`, then the first inbox page, then analytics.
  void start(std::vector<MailAccount> accounts, MessagePage first) {
    // The accounts are answered before the inbox; analytics is answered in a loop so that however
    // many analytics requests are pending, none is left open.
    repo->answer("listAccounts", std::move(accounts));
    repo->answer("listInbox", std::move(first));
    while (repo->pending("getAnalytics") > 0) repo->answer("getAnalytics", MailAnalytics{});
  }

  // No timer ticks during a test unless it asks for them.
  static MailShellOptions quietOptions() {
    // A one-hour period means no refresh tick fires during a case. Both folder getters return
    // nothing, so a download has no folder unless the case supplies one.
    MailShellOptions options;
    options.refreshPeriod = std::chrono::hours(1);
    options.saveDirectories = SaveDirectories{[] { return std::nullopt; }, [] { return std::nullopt; }};
    return options;
  }

  std::shared_ptr<FakeMailRepository> repo = std::make_shared<FakeMailRepository>();
  FakeNavigator navigator;
  std::shared_ptr<MailShellState> state;
  int notifications = 0;
  // The interface language of the notices.
  std::string language = "en";
  Subscription listening;
};

// ---- Start and the first page.

TEST(MailShellState, StartRequestsAccountsInboxAndAnalyticsSideBySide) {
  // Creating the state is enough to send all three start-up requests; none is answered yet.
  Workspace w;
  EXPECT_EQ(w.repo->callsOf("listAccounts").size(), 1u);
  // "-" is how the fake records a first-page request with no cursor.
  EXPECT_EQ(w.repo->callsOf("listInbox"), (std::vector<Strings>{{"-"}}));
  EXPECT_EQ(w.repo->callsOf("getAnalytics").size(), 1u);
  EXPECT_TRUE(w.state->loadingAccounts());
  EXPECT_TRUE(w.state->loadingMessages());
  EXPECT_TRUE(w.state->loadingAnalytics());
  EXPECT_TRUE(w.state->unified());
  EXPECT_EQ(w.state->loadGeneration(), 1u);

  // The first page is shown as soon as it arrives, without waiting for the accounts.
  w.repo->answer("listInbox", page({item("m1"), item("m2")}, "c1"));
  EXPECT_EQ(ids(w.state->messages()), (Strings{"m1", "m2"}));
  EXPECT_EQ(w.state->nextCursor(), "c1");
  EXPECT_FALSE(w.state->loadingMessages());
  // The analytics asked for with the first page already count it.
  EXPECT_EQ(w.repo->callsOf("getAnalytics").size(), 1u);
  EXPECT_TRUE(w.state->loadingAccounts()) << "accounts are not waited for";

  // The accounts answer lands after the page and ends its own loading flag independently.
  w.repo->answer("listAccounts", std::vector<MailAccount>{account("a1")});
  EXPECT_FALSE(w.state->loadingAccounts());
  ASSERT_EQ(w.state->accounts().size(), 1u);
  EXPECT_GT(w.notifications, 0);
}

// A folder switch starts a load of its own while the unified inbox's first page is still pending.
TEST(MailShellState, FirstPageAnsweredAfterAFolderSwitchIsDropped) {
  Workspace w;
  w.state->selectFolder(account("a1", "Work"), folder("f-arch", "Archive"));
  // The title joins the account's display name and the folder's name with " · ".
  EXPECT_EQ(w.state->folderTitle(), "Work · Archive");
  // The folder's first page is asked for with the folder id and no cursor.
  EXPECT_EQ(w.repo->callsOf("listFolderMessages"), (std::vector<Strings>{{"f-arch", "-"}}));

  // The unified inbox's slow first page arrives now: nothing of it is used.
  w.repo->answer("listInbox", page({item("old1")}, "old-cursor"));
  EXPECT_TRUE(w.state->messages().empty());
  EXPECT_FALSE(w.state->nextCursor());
  EXPECT_TRUE(w.state->loadingMessages()) << "the stale answer must not clear the newer load's flag";
  // The dropped page also starts no further analytics load.
  EXPECT_EQ(w.repo->callsOf("getAnalytics").size(), 1u);

  w.repo->answer("listFolderMessages", page({item("f1")}));
  EXPECT_EQ(ids(w.state->messages()), (Strings{"f1"}));
  EXPECT_FALSE(w.state->loadingMessages());

  // A stale failure is dropped as well.
  w.state->selectUnified();
  // Going unified and back to the folder leaves the unified request stale a second time, so even
  // its failure must leave no error.
  w.state->selectFolder(account("a1", "Work"), folder("f-arch", "Archive"));
  w.repo->fail("listInbox", ApiException(500, "late failure"));
  EXPECT_FALSE(w.state->messagesError());
  EXPECT_TRUE(w.state->loadingMessages());
}

TEST(MailShellState, FolderTitleFallsBackToTheAddressAndTheSameFolderIsNotReloaded) {
  Workspace w;
  w.start({}, page({}));
  // The account has no display name, so the title falls back to its address.
  w.state->selectFolder(account("a1", "", "me@example.test"), folder("f1", "Inbox"));
  EXPECT_EQ(w.state->folderTitle(), "me@example.test · Inbox");
  EXPECT_EQ(w.state->selectedAccountId(), "a1");
  // The folder's page is answered so the next selection finds the folder fully loaded.
  w.repo->answer("listFolderMessages", page({item("x")}));

  w.state->setView(ShellView::analytics);
  // Selecting the folder already shown neither reloads it nor leaves the analytics view.
  w.state->selectFolder(account("a1"), folder("f1", "Inbox"));
  EXPECT_EQ(w.state->view(), ShellView::analytics) << "clicking the shown folder does nothing";
  EXPECT_EQ(w.repo->callsOf("listFolderMessages").size(), 1u);

  // Leaving a folder for the unified inbox returns to the mail view, clears the folder and its
  // title and asks for the inbox again.
  w.state->selectUnified();
  EXPECT_EQ(w.state->view(), ShellView::mail);
  EXPECT_TRUE(w.state->unified());
  EXPECT_FALSE(w.state->selectedFolderId());
  EXPECT_TRUE(w.state->folderTitle().empty());
  EXPECT_EQ(w.repo->callsOf("listInbox").size(), 2u);

  // Already unified: only back to the mail view.
  w.repo->answer("listInbox", page({}));
  w.state->setView(ShellView::analytics);
  // Already unified: only the view changes and no second inbox request is sent.
  w.state->selectUnified();
  EXPECT_EQ(w.state->view(), ShellView::mail);
  EXPECT_EQ(w.repo->callsOf("listInbox").size(), 2u);
}

TEST(MailShellState, SwitchingFolderClearsTheSelectionAndClosesTheDrawer) {
  Workspace w;
  int drawerClosed = 0;
  // The drawer closer is counted so the case can check a folder switch calls it exactly once.
  w.state->setDrawerCloser([&] { ++drawerClosed; });
  w.start({}, page({item("m1")}));
  // The entry is marked read, so opening it sends no read flag that would need answering.
  spawn(w.state->selectMessage(item("m1", true)));
  // The selection generation before the switch; the switch must raise it so the pending message
  // answer is dropped.
  const auto generation = w.state->selectionGeneration();
  w.state->selectFolder(account("a1"), folder("f1", "Sent"));
  EXPECT_EQ(drawerClosed, 1);
  EXPECT_FALSE(w.state->selectedId());
  EXPECT_GT(w.state->selectionGeneration(), generation);
  w.repo->answer("getMessage", message("m1"));
  EXPECT_FALSE(w.state->selectedMessage()) << "the cleared selection's answer is dropped";
}

// ---- Further pages and the scroll trigger.

TEST(MailShellState, ScrollingNearTheEndLoadsTheNextPageOnce) {
  Workspace w;
  w.start({}, page({item("m1"), item("m2"), item("m3")}, "c1"));

  w.state->onScroll(799, 1000);  // 201 px from the end
  EXPECT_EQ(w.repo->callsOf("listInbox").size(), 1u);
  // 800 of 1000 leaves 200 px to the end, which does trigger, while 201 px did not: the trigger is
  // at 200 px or less.
  w.state->onScroll(800, 1000);
  ASSERT_EQ(w.repo->callsOf("listInbox").size(), 2u);
  // The further page is asked for with the cursor of the last page taken.
  EXPECT_EQ(w.repo->callsOf("listInbox")[1], (Strings{"c1"}));
  EXPECT_TRUE(w.state->loadingMore());
  // A further page sets loadingMore, not loadingMessages, so the list stays on screen.
  EXPECT_FALSE(w.state->loadingMessages());
  w.state->onScroll(1000, 1000);
  EXPECT_EQ(w.repo->callsOf("listInbox").size(), 2u) << "one further page at a time";

  // m2 comes again with new values and keeps its place; m5 repeats: first place, last value.
  auto updated = item("m2", true, "updated");
  auto m5first = item("m5", false, "first");
  auto m5last = item("m5", false, "last");
  w.repo->answer("listInbox", page({item("m4"), m5first, updated, m5last}, "c2"));
  // Merging keeps the order of first appearance: m2 stays second, m4 and m5 follow, and the second
  // m5 does not add a sixth entry.
  EXPECT_EQ(ids(w.state->messages()), (Strings{"m1", "m2", "m3", "m4", "m5"}));
  EXPECT_EQ(find(*w.state, "m2").subject, "updated");
  EXPECT_TRUE(find(*w.state, "m2").isRead);
  EXPECT_EQ(find(*w.state, "m5").subject, "last");
  EXPECT_EQ(w.state->nextCursor(), "c2");
  EXPECT_FALSE(w.state->loadingMore());
  EXPECT_EQ(w.repo->callsOf("getAnalytics").size(), 2u) << "every loaded page refreshes the analytics";

  // The last page ends paging.
  w.state->onScroll(1000, 1000);
  w.repo->answer("listInbox", page({item("m6")}));
  EXPECT_FALSE(w.state->nextCursor());
  w.state->onScroll(1000, 1000);
  // Three requests in all: the first page, the c1 page and the last page; the scroll after the
  // last page sends nothing.
  EXPECT_EQ(w.repo->callsOf("listInbox").size(), 3u);
}

TEST(MailShellState, FailedFurtherPageKeepsTheListAndPagingCanResume) {
  Workspace w;
  w.start({}, page({item("m1")}, "c1"));
  w.state->onScroll(0, 100);
  // A rate-limited failure of the further page.
  w.repo->fail("listInbox", RateLimitedException("Too many requests, slow down", 30));
  EXPECT_EQ(ids(w.state->messages()), (Strings{"m1"}));
  // For a messages load the rate-limit text is shown as the service gave it, matching the
  // LoadFailureTexts table.
  EXPECT_EQ(w.state->messagesError(), ScreenText::literal("Too many requests, slow down"));
  EXPECT_FALSE(w.state->loadingMore());
  // The cursor survives the failure, so the next scroll asks for the same page again.
  EXPECT_EQ(w.state->nextCursor(), "c1");
  EXPECT_EQ(w.repo->callsOf("getAnalytics").size(), 1u) << "no analytics after a failed page";

  w.state->onScroll(0, 100);
  // The answer is matched to the request made with cursor c1, proving the retry reused the kept
  // cursor.
  w.repo->answer("listInbox", page({item("m2")}), Strings{"c1"});
  EXPECT_EQ(ids(w.state->messages()), (Strings{"m1", "m2"}));
  // A successful page clears the earlier page error.
  EXPECT_FALSE(w.state->messagesError());
}

// One rule for the words of every failed load, shown in Russian to prove the words are the
// fixed English ones; the wiring case below shows where each load puts them.
TEST(MailShellState, LoadFailureTexts) {
  const std::exception_ptr unreachable =
      std::make_exception_ptr(ServerUnreachableException("https://mail.example.test"));
  const std::exception_ptr service = std::make_exception_ptr(ApiException(503, "maintenance"));
  const std::exception_ptr limited = std::make_exception_ptr(RateLimitedException("slow down", std::nullopt));
  const MailDecodeException decodeError("MessagePage", "data", "not a list");
  const std::exception_ptr unreadable = std::make_exception_ptr(decodeError);
  const std::string cannotReach = "Can't reach the server (https://mail.example.test).";
  const std::string what = decodeError.what();
  struct Case {
    WorkspaceLoad load;
    std::exception_ptr error;
    std::string shown;
  };
  // Across the table: an unreachable service gives one fixed sentence for every load but
  // analytics, a service error shows its own message everywhere, and rate limits and unreadable
  // answers get the load's prefix for accounts, refresh and message. Messages show rate limits
  // bare and unreadable answers as a fixed retry sentence. Analytics shows both bare.
  const std::vector<Case> cases = {
      {WorkspaceLoad::accounts, unreachable, cannotReach},
      {WorkspaceLoad::accounts, service, "maintenance"},
      {WorkspaceLoad::accounts, limited, "Could not load accounts: slow down"},
      {WorkspaceLoad::accounts, unreadable, "Could not load accounts: " + what},
      {WorkspaceLoad::messages, unreachable, cannotReach},
      {WorkspaceLoad::messages, service, "maintenance"},
      {WorkspaceLoad::messages, limited, "slow down"},
      {WorkspaceLoad::messages, unreadable, "Could not load messages. Please retry."},
      {WorkspaceLoad::refresh, unreachable, cannotReach},
      {WorkspaceLoad::refresh, service, "maintenance"},
      {WorkspaceLoad::refresh, limited, "Could not refresh messages: slow down"},
      {WorkspaceLoad::refresh, unreadable, "Could not refresh messages: " + what},
      {WorkspaceLoad::message, unreachable, cannotReach},
      {WorkspaceLoad::message, service, "maintenance"},
      {WorkspaceLoad::message, limited, "Could not open message: slow down"},
      {WorkspaceLoad::message, unreadable, "Could not open message: " + what},
      {WorkspaceLoad::analytics, unreachable, "Cannot reach the Velmorin server at https://mail.example.test"},
      {WorkspaceLoad::analytics, service, "maintenance"},
      {WorkspaceLoad::analytics, limited, "slow down"},
      {WorkspaceLoad::analytics, unreadable, what},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // classifyFailure sorts the exception into a Failure, loadFailureText picks the words for the
    // load, and resolving them in Russian must still give the literal English.
    EXPECT_EQ(loadFailureText(c.load, classifyFailure(c.error)).resolve("ru"), c.shown) << "case " << i;
  }
}

TEST(MailShellState, EachLoadShowsItsFailureInItsPlaceAndKeepsWhatIsShown) {
  // An unreadable answer: the one failure whose words differ from load to load.
  const std::exception_ptr error = std::make_exception_ptr(MailDecodeException("MessagePage", "data", "not a list"));
  const Failure failure = classifyFailure(error);
  Workspace w;
  // Starts with one account and one message, so every later failure can be checked against what
  // stays shown.
  w.start({account("a1")}, page({item("m1")}));

  // A reload of the accounts that fails keeps the one account already listed.
  spawn(w.state->loadAccounts());
  w.repo->failWith("listAccounts", error);
  EXPECT_EQ(w.state->accountsError(), loadFailureText(WorkspaceLoad::accounts, failure));
  EXPECT_EQ(w.state->accounts().size(), 1u);
  EXPECT_FALSE(w.state->loadingAccounts());

  // A failed refresh puts its error in the messages place and keeps m1.
  spawn(w.state->refresh());
  w.repo->failWith("listInbox", error);
  EXPECT_EQ(w.state->messagesError(), loadFailureText(WorkspaceLoad::refresh, failure));
  EXPECT_EQ(ids(w.state->messages()), (Strings{"m1"}));
  EXPECT_FALSE(w.state->refreshing());

  // The failed message load ends its loading flag and sends no read flag.
  spawn(w.state->selectMessage(item("m1")));
  w.repo->failWith("getMessage", error);
  EXPECT_EQ(w.state->messageError(), loadFailureText(WorkspaceLoad::message, failure));
  EXPECT_FALSE(w.state->loadingMessage());

  spawn(w.state->loadAnalytics());
  w.repo->failWith("getAnalytics", error);
  EXPECT_EQ(w.state->analyticsError(), loadFailureText(WorkspaceLoad::analytics, failure));
  EXPECT_FALSE(w.state->loadingAnalytics());

  // A reset load that fails uses the messages wording rather than the refresh wording.
  spawn(w.state->loadMessages(true));
  w.repo->failWith("listInbox", error);
  EXPECT_EQ(w.state->messagesError(), loadFailureText(WorkspaceLoad::messages, failure));
  EXPECT_FALSE(w.state->loadingMessages());
}

// ---- Refresh.

TEST(MailShellState, RefreshPutsNewMailOnTopAndKeepsCursorSelectionAndItems) {
  Workspace w;
  w.start({}, page({item("m1"), item("m2"), item("m3")}, "c1"));
  // m2 is opened and answered before the refresh, so the case can check the refresh keeps both
  // selection and open message.
  spawn(w.state->selectMessage(item("m2", true)));
  w.repo->answer("getMessage", message("m2"));

  spawn(w.state->refresh());
  EXPECT_TRUE(w.state->refreshing());
  // A refresh asks for the first page again, with no cursor.
  EXPECT_EQ(w.repo->callsOf("listInbox").back(), (Strings{"-"}));
  spawn(w.state->refresh());
  // The second refresh call while the first runs adds no request.
  EXPECT_EQ(w.repo->pending("listInbox"), 1u) << "one refresh at a time";

  // m3 fell off the first page on the service: it stays. m1 changed.
  w.repo->answer("listInbox", page({item("n1"), item("n2"), item("m1", true, "changed"), item("m2")}, "other"));
  // New mail goes on top, known entries keep their order, and m3, missing from the answer, is kept
  // at the end.
  EXPECT_EQ(ids(w.state->messages()), (Strings{"n1", "n2", "m1", "m2", "m3"}));
  EXPECT_EQ(find(*w.state, "m1").subject, "changed");
  // The cursor stays c1: the refresh's "other" cursor is not taken while the list already holds a
  // first page.
  EXPECT_EQ(w.state->nextCursor(), "c1");
  EXPECT_EQ(w.state->selectedId(), "m2");
  ASSERT_TRUE(w.state->selectedMessage());
  EXPECT_FALSE(w.state->refreshing());
  EXPECT_EQ(w.repo->callsOf("getAnalytics").size(), 1u) << "refresh does not reload analytics";
}

TEST(MailShellState, RefreshOfAnEmptyListActsAsAFirstPage) {
  Workspace w;
  w.start({}, page({}));
  // With nothing listed, the refresh answer is used like a first page, cursor included.
  spawn(w.state->refresh());
  w.repo->answer("listInbox", page({item("n1")}, "c9"));
  EXPECT_EQ(ids(w.state->messages()), (Strings{"n1"}));
  EXPECT_EQ(w.state->nextCursor(), "c9");
}

TEST(MailShellState, AResetLoadMakesARunningRefreshStale) {
  Workspace w;
  w.start({}, page({item("m1")}));
  spawn(w.state->refresh());
  // A reset load started while the refresh runs ends the refresh at once.
  spawn(w.state->loadMessages(true));
  EXPECT_FALSE(w.state->refreshing());
  // The refresh answers first (with new mail), then the reset page.
  w.repo->answer("listInbox", page({item("late")}));
  // The reset load has already cleared the list and is still waiting for its own page.
  EXPECT_TRUE(w.state->messages().empty());
  EXPECT_TRUE(w.state->loadingMessages());
  w.repo->answer("listInbox", page({item("m1")}));
  EXPECT_EQ(ids(w.state->messages()), (Strings{"m1"}));

  // A refresh never runs over a first-page load.
  spawn(w.state->loadMessages(true));
  // The refresh during a reset load sends nothing and does not report refreshing.
  spawn(w.state->refresh());
  EXPECT_EQ(w.repo->pending("listInbox"), 1u);
  EXPECT_FALSE(w.state->refreshing());
}

TEST(MailShellState, RefreshTickOnlyWhileTopmostAndIdle) {
  Workspace w;
  w.navigator.topmost = true;
  // The tick is ignored while the first page is still loading: only the start-up request exists.
  w.state->refreshTick();  // the first page is still loading
  EXPECT_EQ(w.repo->callsOf("listInbox").size(), 1u);
  w.start({}, page({item("m1")}, "c1"));

  w.navigator.topmost = false;  // a dialog or page above the workspace
  // Not topmost: a dialog or page covers the workspace, so the tick sends nothing.
  w.state->refreshTick();
  EXPECT_EQ(w.repo->callsOf("listInbox").size(), 1u);

  w.navigator.topmost = true;
  // The scroll starts a further page, the second inbox request; the tick during it adds none.
  w.state->onScroll(1000, 1000);  // a further page is loading
  w.state->refreshTick();
  EXPECT_EQ(w.repo->callsOf("listInbox").size(), 2u);
  w.repo->answer("listInbox", page({item("m2")}));

  w.state->refreshTick();
  EXPECT_EQ(w.repo->callsOf("listInbox").size(), 3u);
  EXPECT_EQ(w.repo->callsOf("listInbox").back(), (Strings{"-"}));
  EXPECT_TRUE(w.state->refreshing());
  EXPECT_EQ(w.repo->callsOf("listAccounts").size(), 1u) << "the tick reloads nothing else";
  // Two analytics loads: one at start and one after the further page; the refresh tick adds none.
  EXPECT_EQ(w.repo->callsOf("getAnalytics").size(), 2u);
}

TEST(MailShellState, RefreshTimerFiresOnTheMainLoop) {
  MailShellOptions options = Workspace::quietOptions();
  // A 5 ms period so the timer fires during the case.
  options.refreshPeriod = 5ms;
  Workspace w(options);
  w.start({}, page({item("m1")}));
  // The pending inbox request is the refresh the timer started on the main loop; the case waits up
  // to 5 s for it.
  ASSERT_TRUE(runMainLoopUntil([&] { return w.repo->pending("listInbox") == 1; }, 5s));
  EXPECT_TRUE(w.state->refreshing());
}

// ---- The selected message and the read flag.

TEST(MailShellState, OpeningAnUnreadMessageSendsTheReadFlagAfterItArrived) {
  Workspace w;
  // The same message listed twice (it sits in two loaded pages).
  w.start({}, page({item("m1"), item("m2"), item("m1")}));
  // The message is unread, so opening it will send a read flag once the message has arrived.
  spawn(w.state->selectMessage(item("m1")));
  EXPECT_EQ(w.state->selectedId(), "m1");
  EXPECT_TRUE(w.state->loadingMessage());
  EXPECT_TRUE(w.repo->callsOf("setMessageRead").empty()) << "not before the message arrived";

  w.repo->answer("getMessage", message("m1"));
  ASSERT_TRUE(w.state->selectedMessage());
  EXPECT_EQ(w.state->selectedMessage()->id, "m1");
  // The flag is sent for m1 with "true" only after the message itself arrived.
  EXPECT_EQ(w.repo->callsOf("setMessageRead"), (std::vector<Strings>{{"m1", "true"}}));
  EXPECT_TRUE(w.state->loadingMessage()) << "loading lasts until the read flag is answered";
  EXPECT_FALSE(w.state->messages()[0].isRead) << "not before the service confirmed it";

  w.repo->answer("setMessageRead", Unit{});
  EXPECT_FALSE(w.state->loadingMessage());
  // Both listed copies of m1 become read once the flag is confirmed; m2 is untouched.
  EXPECT_TRUE(w.state->messages()[0].isRead);
  EXPECT_TRUE(w.state->messages()[2].isRead);
  EXPECT_FALSE(w.state->messages()[1].isRead);

  // A read message sends nothing.
  spawn(w.state->selectMessage(find(*w.state, "m1")));
  w.repo->answer("getMessage", message("m1"));
  EXPECT_FALSE(w.state->loadingMessage());
  EXPECT_EQ(w.repo->callsOf("setMessageRead").size(), 1u);
}

TEST(MailShellState, AFailedReadFlagLeavesTheItemUnreadWithANotice) {
  Workspace w;
  w.start({}, page({item("m1")}));
  spawn(w.state->selectMessage(item("m1")));
  w.repo->answer("getMessage", message("m1"));
  // The open message arrived but its read flag fails.
  w.repo->fail("setMessageRead", ApiException(500, "flag store down"));
  EXPECT_FALSE(w.state->messages()[0].isRead);
  EXPECT_FALSE(w.state->loadingMessage());
  EXPECT_TRUE(w.state->selectedMessage()) << "the open message stays";
  // The notice joins the fixed prefix with the service's message.
  EXPECT_EQ(w.navigator.notices, (Strings{"Could not update read status: flag store down"}));
}

TEST(MailShellState, QuickToggles_LastConfirmedAnswerWins) {
  Workspace w;
  w.start({}, page({item("m1")}));
  // Two opposite requests for the same message are pending at once.
  spawn(w.state->setRead(item("m1"), true));
  spawn(w.state->setRead(item("m1"), false));
  // The "false" request is answered first and its value shows.
  w.repo->answer("setMessageRead", Unit{}, Strings{"m1", "false"});
  EXPECT_FALSE(w.state->messages()[0].isRead);
  // The "true" request, answered last, wins even though it was sent first.
  w.repo->answer("setMessageRead", Unit{}, Strings{"m1", "true"});
  EXPECT_TRUE(w.state->messages()[0].isRead);
}

// Read flags change one item of thousands; the visible list follows them in every filter, and
// a list handed out before keeps the flags it had (the list view compares the two).
TEST(MailShellState, TheVisibleListFollowsReadFlagsAndKeepsEarlierListsAsTheyWere) {
  Workspace w;
  w.start({}, page({item("m1"), item("m2"), item("m3", true)}));
  // Pairs of id and read flag, so lists can be compared in their shown order.
  auto flags = [](const VisibleItems& visible) {
    std::vector<std::pair<std::string, bool>> result;
    for (const auto& entry : visible) result.emplace_back(entry.id, entry.isRead);
    return result;
  };
  // Each change is confirmed at once, so the visible list reflects it immediately.
  auto setRead = [&](const std::string& id, bool read) {
    spawn(w.state->setRead(item(id), read));
    w.repo->answer("setMessageRead", Unit{});
  };
  using Flags = std::vector<std::pair<std::string, bool>>;
  // A list handed out before any change; it must keep its old flags after the change.
  const auto before = w.state->visibleMessages();
  setRead("m1", true);
  EXPECT_EQ(flags(*w.state->visibleMessages()), (Flags{{"m1", true}, {"m2", false}, {"m3", true}}));
  EXPECT_EQ(flags(*before), (Flags{{"m1", false}, {"m2", false}, {"m3", true}}));

  w.state->setUnreadOnly(true);
  // With unread-only on, the read m1 and m3 drop out and only m2 is left.
  EXPECT_EQ(flags(*w.state->visibleMessages()), (Flags{{"m2", false}}));
  w.state->setUnreadOnly(false);
  setRead("m2", true);
  setRead("m1", false);
  // "subject" and "m1" together occur only in m1's subject "subject m1".
  w.state->setQuery("subject m1");
  EXPECT_EQ(flags(*w.state->visibleMessages()), (Flags{{"m1", false}}));
  w.state->setQuery("");
  w.state->setSort(MailSort::subject);
  // By subject: "subject m1", "subject m2", "subject m3".
  EXPECT_EQ(flags(*w.state->visibleMessages()), (Flags{{"m1", false}, {"m2", true}, {"m3", true}}));

  // Many changes in a row, then a refresh that replaces the items.
  for (int i = 0; i < 301; ++i) setRead("m3", i % 2 == 1);
  EXPECT_EQ(flags(*w.state->visibleMessages()), (Flags{{"m1", false}, {"m2", true}, {"m3", false}}));
  w.state->setUnreadOnly(true);
  EXPECT_EQ(flags(*w.state->visibleMessages()), (Flags{{"m1", false}, {"m3", false}}));
  w.state->setUnreadOnly(false);
  spawn(w.state->refresh());
  // The refresh answer carries its own flags, which replace those set by the changes.
  w.repo->answer("listInbox", page({item("m1", true), item("m2"), item("m3", true)}));
  EXPECT_EQ(flags(*w.state->visibleMessages()), (Flags{{"m1", true}, {"m2", false}, {"m3", true}}));
  setRead("m2", true);
  EXPECT_EQ(flags(*w.state->visibleMessages()), (Flags{{"m1", true}, {"m2", true}, {"m3", true}}));
}

// The workspace keeps per-message search texts, mention flags and sort places between changes;
// its list is always the one the filters give over the messages as they are.
TEST(MailShellState, TheVisibleListIsTheFilteredListWhateverWasKeptFromBefore) {
  Workspace w;
  auto mail = [](const std::string& id, const std::string& from, const std::string& subject) {
    MessageListItem entry = item(id, false, subject);
    entry.fromAddress = from;
    entry.accountEmail = "me@example.test";
    return entry;
  };
  // a and c differ in their texts between the two lists, d moves from beta to Alpha, and one
  // sender starts with a non-ASCII letter.
  const std::vector<MessageListItem> first = {mail("a", "zed@x.test", "Beta"), mail("b", "Amy@x.test", "alpha"),
                                              mail("c", "amy@x.test", "@me hello"), mail("d", "Émile@x.test", "beta")};
  // The same messages with other texts: the kept facts must be made again.
  const std::vector<MessageListItem> second = {mail("a", "aaron@x.test", "Zulu @me"), mail("b", "Amy@x.test", "alpha"),
                                               mail("c", "zoe@x.test", "hello"), mail("d", "Émile@x.test", "Alpha")};
  w.start({}, page(first));
  // Shadows the file's ids so it works for both a vector and the shared visible list.
  auto ids = [](const auto& list) {
    std::vector<std::string> result;
    for (const auto& entry : list) result.push_back(entry.id);
    return result;
  };
  const auto check = [&](const std::string& when) {
    // 4 sorts × 2 mention settings × 2 queries: 16 combinations, each compared with the list
    // computed from scratch over the current messages.
    for (const MailSort sort : {MailSort::sender, MailSort::subject, MailSort::newest, MailSort::oldest}) {
      for (const bool mentions : {false, true}) {
        for (const std::string query : {"", "alpha"}) {
          w.state->setSort(sort);
          w.state->setMentionsOnly(mentions);
          w.state->setQuery(query);
          EXPECT_EQ(ids(*w.state->visibleMessages()),
                    ids(visibleMessages(w.state->messages(), MessageFilters::of(*w.state))))
              << when << ": sort " << static_cast<int>(sort) << ", mentions " << mentions << ", query " << query;
        }
      }
    }
  };
  check("first page");
  spawn(w.state->refresh());
  w.repo->answer("listInbox", page(second));
  // After the refresh changes the texts, every combination must still match a fresh computation.
  check("after a refresh changed the texts");
}

TEST(MailShellState, SelectingAThenBDropsA) {
  Workspace w;
  w.start({}, page({item("a", true), item("b", true)}));
  // Both selections are read, so neither sends a read flag.
  spawn(w.state->selectMessage(item("a", true)));
  spawn(w.state->selectMessage(item("b", true)));
  // a's answer arrives after b was selected: it is dropped and loading goes on.
  w.repo->answer("getMessage", message("a"));
  EXPECT_FALSE(w.state->selectedMessage());
  EXPECT_TRUE(w.state->loadingMessage());
  w.repo->answer("getMessage", message("b"));
  ASSERT_TRUE(w.state->selectedMessage());
  EXPECT_EQ(w.state->selectedMessage()->id, "b");
  // The selected item and the open message both name b.
  EXPECT_EQ(w.state->selectedItem()->id, "b");
}

TEST(MailShellState, AMessageErrorGoesWithItsSelection) {
  Workspace w;
  w.start({}, page({item("m1")}));
  spawn(w.state->selectMessage(item("m1")));
  // The message is not found, so no read flag is sent even though the entry is unread.
  w.repo->fail("getMessage", ApiException(404, "message not found"));
  EXPECT_EQ(w.state->messageError(), ScreenText::literal("message not found"));
  EXPECT_TRUE(w.repo->callsOf("setMessageRead").empty());

  spawn(w.state->selectMessage(item("m1")));
  // The new selection starts with the error cleared, before its request is answered.
  EXPECT_FALSE(w.state->messageError()) << "a new selection starts without the old error";
  w.repo->fail("getMessage", ApiException(404, "message not found"));
  // Closing the message clears both the error and the selected id.
  w.state->clearSelectedMessage();
  EXPECT_FALSE(w.state->messageError());
  EXPECT_FALSE(w.state->selectedId());
}

// ---- Accounts and folders.

TEST(MailShellState, AnAccountsErrorGoesWithTheNextLoadedList) {
  Workspace w;
  w.start({account("a1")}, page({}));
  spawn(w.state->loadAccounts());
  EXPECT_TRUE(w.state->loadingAccounts());
  // The reload fails; the error shows the service's message.
  w.repo->fail("listAccounts", ApiException(502, "bad gateway"));
  EXPECT_EQ(w.state->accountsError(), ScreenText::literal("bad gateway"));

  spawn(w.state->loadAccounts());
  // A successful reload clears the error and replaces the list.
  w.repo->answer("listAccounts", std::vector<MailAccount>{account("a1"), account("a2")});
  EXPECT_FALSE(w.state->accountsError());
  EXPECT_EQ(w.state->accounts().size(), 2u);
}

TEST(MailShellState, FoldersAreFetchedOnceAndAFailureFoldsTheAccountBack) {
  Workspace w;
  w.start({account("a1"), account("a2")}, page({}));
  // Expanding an account with no cached folders marks it expanded and loading before its folders
  // arrive.
  spawn(w.state->toggleAccountExpanded(account("a1")));
  EXPECT_TRUE(w.state->expandedAccounts().contains("a1"));
  EXPECT_TRUE(w.state->loadingFolders().contains("a1"));
  w.repo->answer("listFolders", std::vector<MailFolder>{folder("f1", "Inbox")});
  EXPECT_FALSE(w.state->loadingFolders().contains("a1"));
  EXPECT_EQ(w.state->foldersByAccount().at("a1").size(), 1u);

  // Folding and unfolding again reuses the cached folders.
  spawn(w.state->toggleAccountExpanded(account("a1")));
  EXPECT_FALSE(w.state->expandedAccounts().contains("a1"));
  spawn(w.state->toggleAccountExpanded(account("a1")));
  EXPECT_TRUE(w.state->expandedAccounts().contains("a1"));
  EXPECT_EQ(w.repo->callsOf("listFolders").size(), 1u) << "cached folders are not fetched again";

  spawn(w.state->toggleAccountExpanded(account("a2")));
  // A failed fetch folds the account back, caches nothing and tells the user with a notice.
  w.repo->fail("listFolders", ApiException(500, "imap timeout"));
  EXPECT_FALSE(w.state->expandedAccounts().contains("a2"));
  EXPECT_FALSE(w.state->loadingFolders().contains("a2"));
  EXPECT_FALSE(w.state->foldersByAccount().contains("a2"));
  EXPECT_EQ(w.navigator.notices, (Strings{"Could not load folders: imap timeout"}));
}

TEST(MailShellState, ReloadAfterAccountChangeResetsTheBrowsingButNotTheFilters) {
  Workspace w;
  w.start({account("a1")}, page({item("m1")}));
  // Folders are loaded and a folder, filters, sort and selection are set, so the reset has
  // everything to clear.
  spawn(w.state->toggleAccountExpanded(account("a1")));
  w.repo->answer("listFolders", std::vector<MailFolder>{folder("f1", "Inbox")});
  w.state->setAccountFilter("a1");
  w.state->setCategory("finance");
  w.state->setSort(MailSort::sender);
  w.state->selectFolder(account("a1"), folder("f1", "Inbox"));
  w.repo->answer("listFolderMessages", page({item("f")}));
  spawn(w.state->selectMessage(item("f", true)));

  w.state->reloadAfterAccountChange();
  // Browsing goes back to the unified inbox with no folder, account, cached folders, expansion,
  // account filter or selection.
  EXPECT_TRUE(w.state->unified());
  EXPECT_FALSE(w.state->selectedFolderId());
  EXPECT_FALSE(w.state->selectedAccountId());
  EXPECT_TRUE(w.state->folderTitle().empty());
  EXPECT_TRUE(w.state->foldersByAccount().empty());
  EXPECT_TRUE(w.state->expandedAccounts().empty());
  EXPECT_TRUE(w.state->accountFilter().empty());
  EXPECT_FALSE(w.state->selectedId());
  // Category and sort are filters and survive the reset.
  EXPECT_EQ(w.state->category(), "finance");
  EXPECT_EQ(w.state->sort(), MailSort::sender);
  // Accounts and the inbox are asked for again.
  EXPECT_EQ(w.repo->pending("listAccounts"), 1u);
  EXPECT_EQ(w.repo->pending("listInbox"), 1u);
}

// ---- Analytics.

TEST(MailShellState, AnalyticsFailureKeepsTheLastSummary) {
  Workspace w;
  MailAnalytics summary;
  summary.total = 42;
  // Answers the start-up analytics request with a summary of 42.
  w.repo->answer("getAnalytics", summary);
  spawn(w.state->loadAnalytics());
  EXPECT_TRUE(w.state->loadingAnalytics());
  // A later load fails: the error is shown and the summary of 42 stays.
  w.repo->fail("getAnalytics", ApiException(500, "analytics offline"));
  EXPECT_EQ(w.state->analyticsError(), ScreenText::literal("analytics offline"));
  ASSERT_TRUE(w.state->analytics());
  EXPECT_EQ(w.state->analytics()->total, 42);
  EXPECT_FALSE(w.state->loadingAnalytics());
}

TEST(MailShellState, EffectiveAnalyticsChoosesServiceLocalOrBoth) {
  MailShellOptions options = Workspace::quietOptions();
  // A fixed clock so the one-hour-old message falls at a known place in the local summary.
  options.now = [] { return fromUnixSeconds(1'700'000'000); };
  Workspace w(options);
  // Before any page or summary arrives, there is nothing to show.
  EXPECT_FALSE(w.state->effectiveAnalytics()) << "nothing loaded, nothing received";

  auto recent = item("m1");
  recent.sentAt = fromUnixSeconds(1'700'000'000 - 3600);
  recent.accountEmail = "me@example.test";
  // Only the inbox is answered; the service's analytics request stays pending.
  w.repo->answer("listInbox", page({recent, item("m2", true)}));
  auto local = w.state->effectiveAnalytics();
  ASSERT_TRUE(local) << "the local summary while the service's is missing";
  EXPECT_EQ(local->total, 2);
  // The local summary counts the two listed entries and fills every heatmap cell.
  EXPECT_EQ(local->heatmap.size(), MailAnalytics::kHeatmapCells);

  MailAnalytics service;
  service.total = 500;
  service.unread = 7;
  service.daily = {AnalyticsBucket{"2023-11-14", 9}};
  service.lastWeek = 1234;
  // The service's summary has no heatmap.
  w.repo->answer("getAnalytics", service);
  auto mixed = w.state->effectiveAnalytics();
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->total, 500);
  EXPECT_EQ(mixed->unread, 7);
  EXPECT_EQ(mixed->daily, service.daily);
  // While the service's heatmap is empty, lastWeek, heatmap and accounts come from the local
  // summary even though the service sent a lastWeek of 1234; total, unread and daily come from the
  // service.
  EXPECT_EQ(mixed->lastWeek, local->lastWeek);
  EXPECT_EQ(mixed->heatmap, local->heatmap);
  EXPECT_EQ(mixed->accounts, local->accounts);

  // With a full heatmap, the service's summary is used as it stands.
  service.heatmap.assign(MailAnalytics::kHeatmapCells, 1);
  spawn(w.state->loadAnalytics());
  w.repo->answer("getAnalytics", service);
  EXPECT_EQ(w.state->effectiveAnalytics(), service);
}

TEST(MailShellState, ShowCategoryAndSender) {
  Workspace w;
  w.state->setView(ShellView::analytics);
  w.state->setUnreadOnly(true);
  w.state->setMentionsOnly(true);
  // showCategory returns to the mail view and clears unread-only but keeps mentions-only.
  w.state->showCategory("finance");
  EXPECT_EQ(w.state->view(), ShellView::mail);
  EXPECT_EQ(w.state->category(), "finance");
  EXPECT_FALSE(w.state->unreadOnly());
  EXPECT_TRUE(w.state->mentionsOnly());
  w.state->showCategory("social");  // a category without a filter key
  EXPECT_EQ(w.state->category(), "all");

  w.state->setCategory("security");
  w.state->setUnreadOnly(true);
  w.state->setView(ShellView::analytics);
  // showSender searches for the address, resets the category to all, clears unread-only and keeps
  // mentions-only.
  w.state->showSender("bank@example.test");
  EXPECT_EQ(w.state->query(), "bank@example.test");
  EXPECT_EQ(w.state->category(), "all");
  EXPECT_FALSE(w.state->unreadOnly());
  EXPECT_EQ(w.state->view(), ShellView::mail);
  EXPECT_TRUE(w.state->mentionsOnly());
}

// ---- Saving attachments.

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/velmorin-shell-XXXXXX";
    // mkdtemp replaces the X's in place with a unique name and creates the folder; the destructor
    // removes it with all it holds.
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a missing file reads as empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

MailAttachment attachment(const std::string& id, const std::string& filename) {
  MailAttachment result;
  result.id = id;
  result.filename = filename;
  result.downloadable = true;
  return result;
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Each case runs in a fresh process (GLib caches the user's directories on first use), with
// HOME and the XDG configuration in a temporary directory. Expected paths are relative to HOME.
TEST(MailShellStateDeathTest, PlatformDirectoriesFollowTheUserDirectoriesButNeverTheHomeFolder) {
  // The threadsafe style re-runs the test binary for each EXPECT_EXIT, so each case gets its own
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string userDirs;
    std::string downloads;
  };
  // The download folder follows user-dirs when it names one other than the home folder, and
  // HOME/Downloads otherwise. Documents must be absent in every case, including the ones whose
  // file names a documents folder.
  const std::vector<Case> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "/Fetched"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "/Downloads"},
      // The desktop's way of saying "no such folder": the home folder itself.
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/Downloads"},
      {"", "/Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userDirs);
    // Points HOME and the XDG configuration at a new folder, writes the case's user-dirs file,
    // reads both folders, removes the folder and exits 0 only if they match; stderr shows the
    // values read.
    EXPECT_EXIT(
        {
          char pattern[] = "/tmp/velmorin-home-XXXXXX";
          const std::string home = mkdtemp(pattern);
          setenv("HOME", home.c_str(), 1);
          setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
          std::filesystem::create_directories(home + "/.config");
          std::ofstream(home + "/.config/user-dirs.dirs") << c.userDirs;
          const auto directories = platformSaveDirectories();
          const auto downloads = directories.downloads();
          const auto documents = directories.documents();
          std::filesystem::remove_all(home);
          const bool ok = downloads == home + c.downloads && !documents;
          std::fprintf(stderr, "downloads %s, documents %s\n", downloads.value_or("none").c_str(),
                       documents.value_or("none").c_str());
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(MailShellState, DownloadNeverReplacesAFileAndNamesTheFileWritten) {
  TempDir downloads;
  TempDir documents;
  MailShellOptions options = Workspace::quietOptions();
  options.saveDirectories = SaveDirectories{[&] { return std::optional(downloads.path().string()); },
                                            [&] { return std::optional(documents.path().string()); }};
  Workspace w(options);
  // The name the download will sanitise to: each of ':', '/', '?' and '*' becomes '_', giving
  // "invoice_ 2024_05_ final_.pdf".
  const auto existing = downloads.path() / "invoice_ 2024_05_ final_.pdf";
  std::ofstream(existing) << "the user's own file of the same name";

  spawn(w.state->downloadAttachment(attachment("att1", "invoice: 2024/05? final*.pdf")));
  EXPECT_EQ(w.repo->callsOf("downloadAttachment"), (std::vector<Strings>{{"att1"}}));
  w.repo->answer("downloadAttachment", bytes("%PDF-new"));
  ASSERT_TRUE(runMainLoopUntil([&] { return !w.navigator.notices.empty(); }, 10s));
  // The name is taken, so " (1)" is added before the extension and the existing file keeps its
  // content.
  const auto written = downloads.path() / "invoice_ 2024_05_ final_ (1).pdf";
  EXPECT_EQ(w.navigator.notices, (Strings{"File saved: " + written.string()}));
  EXPECT_EQ(readFile(written), "%PDF-new");
  EXPECT_EQ(readFile(existing), "the user's own file of the same name");
  // The downloads folder was usable, so nothing went to documents.
  EXPECT_TRUE(std::filesystem::is_empty(documents.path()));

  // A name that would hide itself or read backwards is saved as what it is.
  spawn(w.state->downloadAttachment(attachment("att2", ".bashrc")));
  w.repo->answer("downloadAttachment", bytes("alias ls=evil"));
  ASSERT_TRUE(runMainLoopUntil([&] { return w.navigator.notices.size() == 2; }, 10s));
  // The leading dot is dropped, giving "bashrc".
  EXPECT_EQ(w.navigator.notices.back(), "File saved: " + (downloads.path() / "bashrc").string());
  spawn(w.state->downloadAttachment(attachment("att3",
                                               "invoice\xE2\x80\xAE"
                                               "fdp.exe\n")));
  w.repo->answer("downloadAttachment", bytes("MZ"));
  ASSERT_TRUE(runMainLoopUntil([&] { return w.navigator.notices.size() == 3; }, 10s));
  // The bytes between "invoice" and "fdp.exe", and the trailing newline, are dropped from the
  // name.
  EXPECT_EQ(w.navigator.notices.back(), "File saved: " + (downloads.path() / "invoicefdp.exe").string());
}

TEST(MailShellState, DownloadCreatesAMissingFolderFallsBackToDocumentsAndReportsFailures) {
  TempDir root;
  const auto missing = root.path() / "home" / "Downloads";
  MailShellOptions options = Workspace::quietOptions();
  // A download folder that does not exist yet, and no documents getter at all.
  options.saveDirectories = SaveDirectories{[&] { return std::optional(missing.string()); }, {}};
  Workspace created(options);
  spawn(created.state->downloadAttachment(attachment("att0", "report.pdf")));
  created.repo->answer("downloadAttachment", bytes("%PDF"));
  ASSERT_TRUE(runMainLoopUntil([&] { return created.navigator.notices.size() == 1; }, 10s));
  // The missing folder was created and the file written in it.
  EXPECT_EQ(created.navigator.notices[0], "File saved: " + (missing / "report.pdf").string());

  const auto documents = root.path() / "Documents";
  std::filesystem::create_directory(documents);
  options.saveDirectories =
      SaveDirectories{[] { return std::nullopt; }, [&] { return std::optional(documents.string()); }};
  Workspace w(options);

  spawn(w.state->downloadAttachment(attachment("att1", "empty.txt")));
  // An empty answer still writes an empty file.
  w.repo->answer("downloadAttachment", std::vector<std::uint8_t>{});
  ASSERT_TRUE(runMainLoopUntil([&] { return w.navigator.notices.size() == 1; }, 10s));
  EXPECT_EQ(w.navigator.notices[0], "File saved: " + (documents / "empty.txt").string());
  EXPECT_TRUE(std::filesystem::exists(documents / "empty.txt"));

  spawn(w.state->downloadAttachment(attachment("att2", "gone.txt")));
  w.repo->fail("downloadAttachment", ApiException(404, "attachment not found"));
  // A failed request is told with the "Download failed: " prefix and the service's message.
  EXPECT_EQ(w.navigator.notices.back(), "Download failed: attachment not found");

  // No folder at all: said in the interface language.
  Workspace nowhere;
  // The default options give no folder at all; the language is switched between the two downloads
  // so the same failure is told once in each.
  for (const char* language : {"en", "ru"}) {
    nowhere.language = language;
    spawn(nowhere.state->downloadAttachment(attachment("att4", "lost.txt")));
    nowhere.repo->answer("downloadAttachment", bytes("x"));
  }
  EXPECT_EQ(nowhere.navigator.notices, (Strings{"Download failed: No folder to save the file in",
                                                "Не удалось скачать: Нет папки для сохранения файла"}));

  // A file stands where the folder would be: the save fails and says so.
  std::ofstream(root.path() / "not-a-folder") << "x";
  // A plain file stands at the download folder's path, so the folder cannot be used or created.
  options.saveDirectories = SaveDirectories{[&] { return std::optional((root.path() / "not-a-folder").string()); }, {}};
  Workspace failing(options);
  spawn(failing.state->downloadAttachment(attachment("att3", "folder.txt")));
  failing.repo->answer("downloadAttachment", bytes("x"));
  ASSERT_TRUE(runMainLoopUntil([&] { return failing.navigator.notices.size() == 1; }, 10s));
  // rfind at position 0 checks that the notice starts with the prefix; the notice must also name
  // the blocking path.
  EXPECT_EQ(failing.navigator.notices.back().rfind("Download failed: ", 0), 0u) << failing.navigator.notices.back();
  EXPECT_NE(failing.navigator.notices.back().find("not-a-folder"), std::string::npos)
      << failing.navigator.notices.back();
}

// ---- Leaving the workspace.

TEST(MailShellState, FolderShortcutsFindFoldersByStem) {
  struct Case {
    std::string kind;
    std::string expectedFolder;  // empty: not available
  };
  const std::vector<Case> cases = {
      {"starred", "a1:fav"},    // "My Favorites" contains "favorite"
      {"drafts", "a2:drafts"},  // Cyrillic, upper case in the service's name
      {"trash", "a1:bin"},      // the first match in account order, then folder order
      {"archive", ""},          // no stems for other kinds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Workspace w;
    w.start({account("a1", "Home"), account("a2", "Work")}, page({}));
    spawn(w.state->openFolderShortcut(c.kind));
    // a1's folders; answered by matching the request's account argument.
    w.repo->answer("listFolders",
                   std::vector<MailFolder>{folder("a1:inbox", "Inbox"), folder("a1:fav", "My Favorites"),
                                           folder("a1:bin", "Recycle Bin"), folder("a1:trash", "Trash")},
                   Strings{"a1"});
    // a2 is asked only when a1 had no match; for starred and trash a1 already matched.
    if (w.repo->pending("listFolders") > 0) {
      w.repo->answer("listFolders",
                     std::vector<MailFolder>{folder("a2:drafts", "ЧЕРНОВИКИ"), folder("a2:deleted", "Удаленные")},
                     Strings{"a2"});
    }
    if (c.expectedFolder.empty()) {
      EXPECT_EQ(w.navigator.notices, (Strings{"This folder is not available in connected accounts."}));
      EXPECT_TRUE(w.state->unified());
    } else {
      EXPECT_TRUE(w.navigator.notices.empty());
      EXPECT_EQ(w.state->selectedFolderId(), c.expectedFolder);
      EXPECT_EQ(w.repo->callsOf("listFolderMessages").back()[0], c.expectedFolder);
    }
    // Fetched folders are cached but not shown as unfolded.
    EXPECT_TRUE(w.state->foldersByAccount().contains("a1"));
    EXPECT_TRUE(w.state->expandedAccounts().empty());
    EXPECT_TRUE(w.state->loadingFolders().empty());
  }
}

TEST(MailShellState, FolderShortcutSkipsAFailingAccountAndUsesTheCache) {
  Workspace w;
  w.start({account("a1"), account("a2")}, page({}));
  // a2's folders are cached first through an ordinary expand.
  spawn(w.state->toggleAccountExpanded(account("a2")));
  w.repo->answer("listFolders", std::vector<MailFolder>{folder("a2:star", "Помеченные")});

  spawn(w.state->openFolderShortcut("starred"));
  // a1 is unreachable during the shortcut.
  w.repo->fail("listFolders", ServerUnreachableException("https://mail.example.test"), Strings{"a1"});
  // Two folder requests in all: the expand and a1 during the shortcut; a2 was not fetched again.
  EXPECT_EQ(w.repo->callsOf("listFolders").size(), 2u) << "a2's folders come from the cache";
  EXPECT_EQ(w.state->selectedFolderId(), "a2:star");
  EXPECT_TRUE(w.navigator.notices.empty()) << "a failing mailbox is skipped quietly";
  EXPECT_FALSE(w.state->foldersByAccount().contains("a1"));
}

TEST(MailShellState, SentShortcutOpensTheOutgoingPageWithoutLookingAtFolders) {
  Workspace w;
  w.start({account("a1")}, page({}));
  spawn(w.state->openFolderShortcut("sent"));
  // The sent shortcut opens the outgoing page instead of looking up a folder.
  EXPECT_EQ(w.navigator.opened, (Strings{"outgoing"}));
  // Closing that page changes nothing in the workspace.
  w.navigator.pageClosed.complete(Unit{});
  EXPECT_TRUE(w.repo->callsOf("listFolders").empty());
  EXPECT_TRUE(w.state->unified());
  EXPECT_TRUE(w.navigator.notices.empty());
}

TEST(MailShellState, ConnectingAMailboxNamesItAndReloads) {
  Workspace w;
  w.start({account("a1")}, page({item("m1")}));
  w.state->setAccountFilter("a1");
  // The provider is passed on to the add-account page.
  spawn(w.state->connectMailbox("gmail"));
  EXPECT_EQ(w.navigator.opened, (Strings{"addAccount:gmail"}));
  // The page returns the new address.
  w.navigator.addAccountResult.complete(std::string("new@example.test"));
  // The notice names the new address, and accounts and the inbox are reloaded from scratch.
  EXPECT_EQ(w.navigator.notices, (Strings{"new@example.test connected — the first sync is starting."}));
  EXPECT_EQ(w.repo->pending("listAccounts"), 1u);
  EXPECT_EQ(w.repo->pending("listInbox"), 1u);
  EXPECT_TRUE(w.state->messages().empty()) << "the unified inbox reloads from its first page";
  // The account filter is cleared along with the reload.
  EXPECT_TRUE(w.state->accountFilter().empty());
}

TEST(MailShellState, LeavingTheAddMailboxPageWithoutAResultChangesNothing) {
  Workspace w;
  w.start({account("a1")}, page({item("m1")}));
  spawn(w.state->connectMailbox());
  // With no provider, the page is opened with "-".
  EXPECT_EQ(w.navigator.opened, (Strings{"addAccount:-"}));
  // Leaving with no result sends no notice and reloads nothing.
  w.navigator.addAccountResult.complete(std::nullopt);
  EXPECT_TRUE(w.navigator.notices.empty());
  EXPECT_EQ(w.repo->callsOf("listAccounts").size(), 1u);
  EXPECT_EQ(ids(w.state->messages()), (Strings{"m1"}));
}

TEST(MailShellState, ClosingTheAccountsPageAlwaysReloads) {
  Workspace w;
  w.start({account("a1")}, page({item("m1")}));
  w.state->selectFolder(account("a1"), folder("f1", "Inbox"));
  w.repo->answer("listFolderMessages", page({item("f")}));
  spawn(w.state->openAccounts());
  // While the accounts page is open, nothing is reloaded.
  EXPECT_EQ(w.repo->callsOf("listAccounts").size(), 1u) << "nothing reloads while the page is open";
  // Closing it reloads accounts and the inbox and returns from the folder to the unified inbox.
  w.navigator.pageClosed.complete(Unit{});
  EXPECT_EQ(w.repo->pending("listAccounts"), 1u);
  EXPECT_EQ(w.repo->pending("listInbox"), 1u);
  EXPECT_TRUE(w.state->unified());

  spawn(w.state->openSettings());
  EXPECT_EQ(w.navigator.opened, (Strings{"accounts", "settings"}));
  // The settings page is opened, but returning from it reloads nothing.
  EXPECT_EQ(w.repo->callsOf("listAccounts").size(), 2u) << "settings change nothing on return";
}

TEST(MailShellState, ComposeDialogGetsTheAccountsAndReportsTheReply) {
  Workspace w;
  w.start({account("a1"), account("a2")}, page({}));
  // openReply returns a task that ends with the compose dialog's result.
  auto reply = w.state->openReply(message("m1"), "Thanks!");
  EXPECT_EQ(w.navigator.opened, (Strings{"compose"}));
  // The dialog gets both accounts, the message replied to and the starting text.
  EXPECT_EQ(w.navigator.composeAccounts.size(), 2u);
  ASSERT_TRUE(w.navigator.composeReplyTo);
  EXPECT_EQ(w.navigator.composeReplyTo->id, "m1");
  EXPECT_EQ(w.navigator.composeText, "Thanks!");
  w.navigator.topmost = false;  // the dialog is open: ticks do nothing
  // While the dialog covers the workspace, the tick sends no refresh.
  w.state->refreshTick();
  EXPECT_EQ(w.repo->callsOf("listInbox").size(), 1u);
  // Completing the dialog with true finishes the reply task with true.
  w.navigator.composeResult.complete(true);
  ASSERT_TRUE(reply.done());
  EXPECT_TRUE(reply.result());

  Workspace other;
  // A new message: no message replied to and no starting text.
  spawn(other.state->openComposer());
  EXPECT_FALSE(other.navigator.composeReplyTo);
  EXPECT_TRUE(other.navigator.composeText.empty());
}

TEST(MailShellState, NothingRunsAfterTheWorkspaceIsDestroyedMidRequest) {
  TempDir downloads;
  MailShellOptions options = Workspace::quietOptions();
  // A 5 ms period, so a timer that outlived the state would tick during the wait below.
  options.refreshPeriod = 5ms;
  options.saveDirectories = SaveDirectories{[&] { return std::optional(downloads.path().string()); }, {}};
  Workspace w(options);
  w.start({account("a1")}, page({item("m1"), item("m2")}, "c1"));
  // Leaves one request of every kind pending before the state goes.
  spawn(w.state->selectMessage(item("m1")));
  spawn(w.state->downloadAttachment(attachment("att1", "report.pdf")));
  spawn(w.state->toggleAccountExpanded(account("a1")));
  spawn(w.state->openAccounts());
  spawn(w.state->connectMailbox());
  spawn(w.state->openFolderShortcut("trash"));
  spawn(w.state->setRead(item("m2"), true));
  spawn(w.state->refresh());
  // Every call made so far; no call may be added after destruction.
  const std::size_t callsBefore = w.repo->calls().size();

  // The weak pointer proves the test held the last owner of the state.
  std::weak_ptr<MailShellState> weak = w.state;
  w.state.reset();
  ASSERT_TRUE(weak.expired());

  // Every answer arrives after the workspace is gone.
  w.repo->answer("getMessage", message("m1"));
  w.repo->answer("downloadAttachment", bytes("content"));
  w.repo->fail("listFolders", ApiException(500, "imap timeout"));
  w.repo->answer("listFolders", std::vector<MailFolder>{folder("t", "Trash")});
  w.repo->fail("setMessageRead", ApiException(500, "flag store down"));
  w.repo->answer("listInbox", page({item("n1")}));
  w.navigator.pageClosed.complete(Unit{});
  w.navigator.addAccountResult.complete(std::string("new@example.test"));
  // Give a stray timer tick or file write the chance to run.
  for (int i = 0; i < 20; ++i) {
    bool fired = false;
    spawn([](bool* flag) -> Task<void> {
      co_await sleepFor(2ms);
      *flag = true;
    }(&fired));
    runMainLoopUntil([&] { return fired; }, 1s);
  }

  EXPECT_EQ(w.repo->calls().size(), callsBefore) << "no request was sent after the destruction";
  EXPECT_TRUE(w.navigator.notices.empty());
  // The attachment was never written.
  EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));
}

// ---- Against the stand-in service.

class MailShellStateWithService : public testing::DevServiceTest {
 protected:
  void SetUp() override {
    // Signs in once per case; the token is handed to the client by the getter in connect.
    token_ = service->signIn();
    connect(service->baseUrl());
  }

  void TearDown() override {
    // The state goes first, then the loop runs until no recorded request is in flight, for up to
    // 30 s.
    state.reset();
    // Requests still under way finish before their client goes.
    runMainLoopUntil([&] { return !recorder || recorder->inFlight() == 0; }, 30s);
  }

  void connect(const std::string& baseUrl) {
    ApiClientOptions options;
    options.baseUrl = baseUrl;
    // The token getter always returns the signed-in token.
    client_ = std::make_unique<ApiClient>([this] { return std::optional(token_); }, []() -> Task<void> { co_return; },
                                          options);
    repository_ = std::make_shared<MailRepository>(*client_);
    // The recorder wraps the shell repository so cases can count finished calls and calls still in
    // flight.
    recorder = std::make_shared<testing::RecordingRepository>(mailShellRepository(repository_));
  }

  void start(MailShellOptions options = Workspace::quietOptions()) {
    state = MailShellState::create(
        recorder, navigator, [] { return std::string("en"); }, std::move(options));
  }

  // Fails the case if the condition does not hold within 20 s.
  void waitUntil(const std::function<bool()>& done) { ASSERT_TRUE(runMainLoopUntil(done, 20s)); }

  void waitForStart() {
    // Start-up is over once none of the three start-up loads is still running.
    waitUntil([&] { return !state->loadingAccounts() && !state->loadingMessages() && !state->loadingAnalytics(); });
  }

  const MessageListItem& firstWhere(const std::function<bool(const MessageListItem&)>& matches) {
    auto found = std::find_if(state->messages().begin(), state->messages().end(), matches);
    // Only the loaded list is searched; a missing entry throws and fails the case.
    if (found == state->messages().end()) throw std::logic_error("no such item in the first page");
    return *found;
  }

  bool readOnService(const std::string& messageId) {
    auto answer = service->request("GET", "/v1/dashboard/mail/messages/" + messageId, std::nullopt, token_);
    // Asks the service directly; a body without "is_read" counts as unread.
    return answer.body.value("is_read", false);
  }

  std::string token_;
  std::unique_ptr<ApiClient> client_;
  std::shared_ptr<MailRepository> repository_;
  std::shared_ptr<testing::RecordingRepository> recorder;
  FakeNavigator navigator;
  std::shared_ptr<MailShellState> state;
};

TEST_F(MailShellStateWithService, StartsAndPagesThroughTheInboxByScrolling) {
  start();
  waitForStart();
  EXPECT_FALSE(state->accounts().empty());
  EXPECT_FALSE(state->messagesError());
  // A full first page holds exactly kPageSize entries and carries a cursor.
  ASSERT_EQ(state->messages().size(), static_cast<std::size_t>(MailRepository::kPageSize));
  ASSERT_TRUE(state->nextCursor());
  // One load of the analytics, or two when the first came back before the first page.
  waitUntil([&] { return recorder->finished("getAnalytics") >= 1 && !state->loadingAnalytics(); });
  EXPECT_TRUE(state->analytics());

  const Strings firstPage = ids(state->messages());
  state->onScroll(0, 1000);  // far from the end
  EXPECT_FALSE(state->loadingMore());
  // 850 of 1000 leaves 150 px, inside the trigger; 0 of 1000 left 1000 px and did not trigger.
  state->onScroll(850, 1000);
  EXPECT_TRUE(state->loadingMore());
  waitUntil([&] { return !state->loadingMore(); });
  EXPECT_FALSE(state->messagesError());
  const Strings all = ids(state->messages());
  ASSERT_GT(all.size(), firstPage.size());
  // The first page is an unchanged prefix of the longer list, and no id appears twice.
  EXPECT_TRUE(std::equal(firstPage.begin(), firstPage.end(), all.begin())) << "loaded items keep their places";
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "no item twice";
}

TEST_F(MailShellStateWithService, OpeningAnUnreadMessageMarksItReadOnceTheServiceConfirms) {
  start();
  waitForStart();
  const MessageListItem unread = firstWhere([](const MessageListItem& entry) { return !entry.isRead; });
  // Delays the read flag by 300 ms so the open message is seen while the flag is still pending.
  service->injectFault({{"path", "/v1/dashboard/mail/messages/" + unread.id + "/read"}, {"delay_ms", 300}});
  spawn(state->selectMessage(unread));
  waitUntil([&] { return state->selectedMessage().has_value(); });
  EXPECT_EQ(state->selectedMessage()->id, unread.id);
  EXPECT_TRUE(state->loadingMessage()) << "still loading while the read flag is sent";
  // The entry is still unread until the service confirms the flag.
  EXPECT_FALSE(find(*state, unread.id).isRead);

  waitUntil([&] { return !state->loadingMessage(); });
  EXPECT_TRUE(find(*state, unread.id).isRead);
  EXPECT_TRUE(readOnService(unread.id));
  EXPECT_TRUE(navigator.notices.empty());
}

TEST_F(MailShellStateWithService, ARefusedReadFlagLeavesTheItemUnread) {
  start();
  waitForStart();
  const MessageListItem unread = firstWhere([](const MessageListItem& entry) { return !entry.isRead; });
  // The read flag request fails with 503 and an error text.
  service->injectFault(
      {{"path", "/v1/dashboard/mail/messages/" + unread.id + "/read"}, {"status", 503}, {"error", "flag store down"}});
  spawn(state->selectMessage(unread));
  waitUntil([&] { return !state->loadingMessage(); });
  EXPECT_TRUE(state->selectedMessage());
  // The entry stays unread both in the list and on the service, and the notice carries the
  // service's text.
  EXPECT_FALSE(find(*state, unread.id).isRead);
  EXPECT_FALSE(readOnService(unread.id));
  EXPECT_EQ(navigator.notices, (Strings{"Could not update read status: flag store down"}));
}

TEST_F(MailShellStateWithService, AnInboxPageAnsweredAfterAFolderSwitchIsIgnored) {
  // The inbox answers after 3000 ms, long after the folder's page.
  service->injectFault({{"path", "/v1/dashboard/mail/inbox"}, {"delay_ms", 3000}});
  start();
  waitUntil([&] { return !state->loadingAccounts(); });
  const MailAccount first = state->accounts().front();
  spawn(state->toggleAccountExpanded(first));
  waitUntil([&] { return state->foldersByAccount().contains(first.id); });
  const MailFolder folder = state->foldersByAccount().at(first.id).front();
  state->selectFolder(first, folder);
  waitUntil([&] { return !state->loadingMessages(); });
  // Confirms the delay held: the folder's page was shown while the inbox page was still pending.
  ASSERT_EQ(recorder->finished("listInbox"), 0) << "the slow inbox page must still be under way here";
  const Strings shown = ids(state->messages());
  ASSERT_FALSE(shown.empty());

  waitUntil([&] { return recorder->finished("listInbox") == 1; });
  // The late inbox page leaves the folder's list, the folder and the non-unified mode as they
  // were.
  EXPECT_EQ(ids(state->messages()), shown);
  EXPECT_FALSE(state->unified());
  EXPECT_EQ(state->selectedFolderId(), folder.id);
}

TEST_F(MailShellStateWithService, SavesAnAttachmentOfAMessage) {
  TempDir downloads;
  MailShellOptions options = Workspace::quietOptions();
  options.saveDirectories = SaveDirectories{[&] { return std::optional(downloads.path().string()); }, {}};
  start(options);
  waitForStart();
  // Opens the first listed entry that has attachments.
  spawn(state->selectMessage(firstWhere([](const MessageListItem& entry) { return entry.hasAttachments; })));
  waitUntil([&] { return !state->loadingMessage(); });
  ASSERT_TRUE(state->selectedMessage());
  ASSERT_FALSE(state->selectedMessage()->attachments.empty());
  const MailAttachment attachment = state->selectedMessage()->attachments.front();

  spawn(state->downloadAttachment(attachment));
  waitUntil([&] { return !navigator.notices.empty(); });
  // The expected path uses the same name sanitising the save applies.
  const auto path = downloads.path() / safeSavedFileName(attachment.filename);
  EXPECT_EQ(navigator.notices, (Strings{"File saved: " + path.string()}));
  // The saved file's size matches the size the message reports for the attachment.
  EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)), attachment.sizeBytes);
}

TEST_F(MailShellStateWithService, DraftsShortcutOpensTheFirstMatchingFolder) {
  start();
  waitForStart();
  spawn(state->openFolderShortcut("drafts"));
  // Waits until a folder is selected and its page has loaded.
  waitUntil([&] { return !state->unified() && !state->loadingMessages(); });
  ASSERT_TRUE(state->selectedAccountId());
  EXPECT_EQ(*state->selectedAccountId(), state->accounts().front().id);
  EXPECT_TRUE(state->folderTitle().ends_with(" · Drafts")) << state->folderTitle();
  EXPECT_FALSE(state->messagesError());
  // The shortcut selects the folder without expanding any account.
  EXPECT_TRUE(state->expandedAccounts().empty());
}

TEST_F(MailShellStateWithService, AnUnreachableServiceIsNamedInEveryLoadError) {
  // A loopback port that nothing listens on.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // A zeroed address has port 0, so bind lets the kernel pick a free loopback port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // getsockname read the chosen port; closing the socket frees it, so nothing listens there.
  close(fd);
  const std::string baseUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  connect(baseUrl);
  start();
  waitForStart();
  // Accounts and messages use the fixed sentence naming the address; analytics shows the
  // exception's own text and has no summary.
  EXPECT_EQ(state->accountsError(), ScreenText::literal("Can't reach the server (" + baseUrl + ")."));
  EXPECT_EQ(state->messagesError(), ScreenText::literal("Can't reach the server (" + baseUrl + ")."));
  EXPECT_EQ(state->analyticsError(), ScreenText::literal(ServerUnreachableException(baseUrl).toString()));
  EXPECT_FALSE(state->analytics());
}

}  // namespace
}  // namespace velmorin
