// Layout and accessibility as a user meets them: columns with a largest width that follow a
// narrow window, the search box's cap, back arrows that follow Arabic's direction, paging that
// fills a list the user did not scroll, the Sent page following delivery, tabs that say which
// one is selected, and no control without a name in the current language on any screen.
#include <atk/atk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "core/auth_store.h"
#include "core/locale_store.h"
#include "core/mail_repository.h"
#include "core/settings_store.h"
#include "core/ui/app_root.h"
#include "core/ui/appearance.h"
#include "features/accounts/accounts_screen.h"
#include "features/accounts/add_account_screen.h"
#include "features/mail/compose_dialog_state.h"
#include "features/mail/mail_shell.h"
#include "features/mail/mail_shell_view_state.h"
#include "features/mail/outgoing_screen.h"
#include "features/settings/settings_screen.h"
#include "support/await_task.h"
#include "support/data_folder.h"
#include "support/memory_secure_store.h"
#include "support/signed_in_app.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- Finding what is on screen

Gtk::Label* labelOnScreen(Gtk::Widget& root, const std::string& text) {
  // Walks every label under root (allOf with true as its second argument) and returns the first
  // whose text matches exactly, not as a substring; nullptr when none matches, which every caller
  // asserts against.
  for (auto* label : allOf<Gtk::Label>(root, true)) {
    if (label->get_text() == text) return label;
  }
  return nullptr;
}

// The left and right edges of a widget in the window.
std::pair<int, int> edges(Gtk::Widget& widget) {
  // Maps the widget's own origin into toplevel coordinates, so the pair is window-relative: a
  // 520-wide widget whose origin lands at x = 380 gives {380, 900}.
  int x = 0;
  int y = 0;
  widget.translate_coordinates(*widget.get_toplevel(), 0, 0, x, y);
  return {x, x + widget.get_allocated_width()};
}

// The horizontal extent of everything mapped under `root` that is not a container: what the
// user sees of a column.
std::pair<int, int> contentExtent(Gtk::Widget& root) {
  // Starts inverted so the first qualifying widget sets both edges; if nothing qualifies the pair
  // stays {INT32_MAX, INT32_MIN}.
  int left = INT32_MAX;
  int right = INT32_MIN;
  for (Gtk::Widget* widget : allWidgets(root)) {
    // Unmapped widgets take no room on screen, and containers are skipped because their allocation
    // can span empty room around what they hold; separators are left out for a similar reason,
    // since they stretch across the column.
    if (!widget->get_mapped() || dynamic_cast<Gtk::Container*>(widget) != nullptr) continue;
    if (dynamic_cast<Gtk::Separator*>(widget) != nullptr) continue;
    const auto [l, r] = edges(*widget);
    left = std::min(left, l);
    right = std::max(right, r);
  }
  return {left, right};
}

// Returns the icon of the first Gtk::Image in the button's subtree, as shownIcon reports it; an
// empty string when the button holds no image, so the icon checks then fail rather than crash.
std::string iconName(Gtk::Button& button) {
  for (Gtk::Widget* widget : allWidgets(button)) {
    if (auto* image = dynamic_cast<Gtk::Image*>(widget)) return shownIcon(*image);
  }
  return {};
}

// As a user drags the window's edge: the workspace turns compact on the way and needs less
// room from then on, so the request is repeated until the window has the size or cannot.
void resizeTo(Gtk::Window& window, int width, int height) {
  // At most 10 requests of 200 ms each, about 2 s, ending early once the allocated width equals
  // the target; a window that cannot reach the width simply keeps its last size and the caller's
  // checks decide.
  for (int i = 0; i < 10 && window.get_allocated_width() != width; ++i) {
    window.resize(width, height);
    settle(200ms);
  }
  // Runs even when the first check already matched, so the layout after the last request has time
  // to finish.
  settle(200ms);
}

// ---- Column widths

class ColumnsTest : public SignedInAppTest {
 protected:
  void SetUp() override {
    // Wrapped so that a failed assertion inside the helper also stops SetUp instead of letting the
    // test body run against a half-started app.
    ASSERT_NO_FATAL_FAILURE(startSignedIn("columns", 1280, 800));
    settle(200ms);
  }
};

// The settings column is at most 520 wide however long a line in it is, and narrows with the
// window.
TEST(SettingsColumn, AtMostItsWidthAndNarrowerWithTheWindow) {
  // Builds its own scope instead of using the fixture, so the secure store can hold an address far
  // wider than the column.
  const fs::path dir = freshDataHome("settings-column");
  auto store = std::make_shared<MemorySecureStore>();
  // 120 letters plus the domain: as one line of text this is much wider than 520 pixels, so the
  // cap, not the text, must decide the row's width.
  const std::string longAddress = std::string(120, 'a') + "@a-rather-long-company-domain.example.test";
  store->values["velmorin_mail_token"] = "token";
  // The settings screen shows this stored address; the label is found below by this exact text.
  store->values["velmorin_mail_email"] = longAddress;
  PlatformChannels channels;
  channels.secureStorage = store;
  auto scope = createAppScope(
      channels, AppScopeOptions{(dir / "prefs.json").string(), "http://127.0.0.1:9", (dir / "saved-mail").string()});
  ASSERT_TRUE(
      runUntil([&] { return scope->settings->loaded() && scope->localeStore->loaded() && scope->auth->loaded(); }));
  // Held for the whole test and released after the window, before the scope it was made from.
  auto appearance = std::make_unique<AppearanceController>(scope);
  Navigator navigator;
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(1280, 800);
  window->add(navigator.widget());
  navigator.setRoot(Gtk::make_managed<SettingsScreen>(AppContext{scope, &navigator}));
  window->show_all();
  settle(300ms);

  Gtk::Label* address = labelOnScreen(*window, longAddress);
  ASSERT_NE(address, nullptr);
  // Works on the label's parent row so the check covers the address together with its button, not
  // the label alone.
  Gtk::Widget* line = address->get_parent();  // the address and the sign-out button
  EXPECT_LE(line->get_allocated_width(), 520) << "a long address does not widen the column";
  const auto [left, right] = edges(*line);
  // Centre of the row against centre of the window within 2 px: at 1280 wide and a 520-wide row,
  // left ≈ 380 and right ≈ 900, both centres ≈ 640.
  EXPECT_NEAR((left + right) / 2.0, window->get_allocated_width() / 2.0, 2) << "centred";
  screenshot(*window, "settings-long-address");

  resizeTo(*window, 380, 800);
  // The window reaches 380 only if nothing inside demands more width, so this checks the column's
  // minimum as much as its maximum.
  EXPECT_LE(window->get_allocated_width(), 380) << "the column lets the window narrow";
  EXPECT_LE(line->get_allocated_width(), 380);
  // A row pushed off the left edge would give a negative first edge.
  EXPECT_GE(edges(*line).first, 0);
  screenshot(*window, "settings-narrow");

  // Teardown runs inside out: the screen is dropped from the navigator while the scope still
  // exists, then window, appearance and scope, and only then the data folder is removed.
  navigator.setRoot(nullptr);
  window.reset();
  appearance.reset();
  scope.reset();
  fs::remove_all(dir);
}

TEST_F(ColumnsTest, AccountsAndAddMailboxFollowTheWindowUpToTheirWidths) {
  // Not awaited: the page stays open while the test polls the window for its controls.
  Task<void> accounts = openAccountsScreen(root->context());
  Gtk::Widget* disconnect = nullptr;
  ASSERT_TRUE(runUntil([&] {
    for (auto* button : allOf<Gtk::Button>(*window, true)) {
      // If several buttons carry the tooltip, the last one in traversal order is kept.
      if (button->get_tooltip_text() == "Disconnect") disconnect = button;
    }
    return disconnect != nullptr;
  }));
  settle(200ms);
  // A card spans the list column.
  Gtk::Widget* card = disconnect;
  while (card != nullptr && !card->get_style_context()->has_class("account-card")) card = card->get_parent();
  // The walk up through parents ends at null when no ancestor has the account-card class.
  ASSERT_NE(card, nullptr);
  EXPECT_LE(card->get_allocated_width(), 760);
  // At 1280 wide the card fills its list column, which is capped at 760, so it lands between 700
  // and 760.
  EXPECT_GE(card->get_allocated_width(), 700);
  // Back to the workspace before resizing, so the workspace itself goes compact.
  root->navigator().pop();
  settle();

  // Pages lie over the workspace, which stays as it was while covered: narrow the window
  // first, as a user with a narrow window opens the page.
  resizeTo(*window, 480, 800);
  // An assertion, since every width check below assumes the window really is 480.
  ASSERT_EQ(window->get_allocated_width(), 480) << "the compact workspace fits";
  accounts = openAccountsScreen(root->context());
  ASSERT_TRUE(runUntil([&] {
    // Reset on each poll so the pointer found on the popped first page is never reused.
    disconnect = nullptr;
    for (auto* button : allOf<Gtk::Button>(*window, true)) {
      if (button->get_tooltip_text() == "Disconnect") disconnect = button;
    }
    return disconnect != nullptr;
  }));
  settle(300ms);
  card = disconnect;
  while (card != nullptr && !card->get_style_context()->has_class("account-card")) card = card->get_parent();
  ASSERT_NE(card, nullptr);
  // The accounts page, opened over the narrow workspace, must not push the window back out.
  EXPECT_EQ(window->get_allocated_width(), 480) << "the accounts list lets the window stay narrow";
  EXPECT_LE(card->get_allocated_width(), 480);
  screenshot(*window, "accounts-narrow");

  // Opened over the accounts page; both are popped at the end of the test.
  Task<std::optional<std::string>> add = openAddAccountScreen(root->context());
  settle(500ms);
  ASSERT_NE(labelOnScreen(*window, "Where is your mail?"), nullptr);
  auto* gmail = onScreen<Gtk::Button>(*window, "Gmail");
  auto* outlook = onScreen<Gtk::Button>(*window, "Outlook");
  auto* yandex = onScreen<Gtk::Button>(*window, "Yandex");
  ASSERT_TRUE(gmail && outlook && yandex);
  EXPECT_EQ(window->get_allocated_width(), 480);
  // x is shared scratch space; only the vertical positions are compared.
  int gmailY = 0, outlookY = 0, yandexY = 0, x = 0;
  gmail->translate_coordinates(*window, 0, 0, x, gmailY);
  outlook->translate_coordinates(*window, 0, 0, x, outlookY);
  yandex->translate_coordinates(*window, 0, 0, x, yandexY);
  EXPECT_EQ(gmailY, outlookY);
  // First two buttons on one row and the third lower means two columns at 480.
  EXPECT_GT(yandexY, gmailY) << "below 480 the services stand in two columns";
  screenshot(*window, "add-mailbox-narrow");

  // The same button pointers are read again after widening, so the page must keep its widgets
  // across the resize.
  resizeTo(*window, 1280, 800);
  settle(300ms);
  gmail->translate_coordinates(*window, 0, 0, x, gmailY);
  yandex->translate_coordinates(*window, 0, 0, x, yandexY);
  EXPECT_EQ(gmailY, yandexY) << "three columns when there is room";
  // The buttons' parent is the grid: its visible content, whatever its columns, stays within 600
  // pixels.
  const auto [left, right] = contentExtent(*gmail->get_parent());
  EXPECT_LE(right - left, 600);
  root->navigator().pop();
  root->navigator().pop();
  settle();
}

TEST_F(ColumnsTest, SearchBoxIsAtMost600Wide) {
  shell = waitForInbox();
  ASSERT_NE(shell, nullptr);
  // At 1600 the header has more free room than the cap, so only the cap can stop the entry
  // growing.
  resizeTo(*window, 1600, 800);
  settle(300ms);
  EXPECT_LE(shell->searchEntry().get_allocated_width(), 600);
  // The lower bound shows the entry fills free room rather than keeping a small natural width.
  EXPECT_GE(shell->searchEntry().get_allocated_width(), 500) << "it takes the free space up to its cap";
  // Compares left edges, so the entry starts where its column's parent starts instead of being
  // centred.
  EXPECT_EQ(edges(shell->searchEntry()).first, edges(*shell->searchColumn().get_parent()).first)
      << "at the start of the header's row";
  // Beside an open message, and in the compact list column, too.
  spawn(shell->state().selectMessage(shell->state().messages().front()));
  // With a message open the header shares the window with the reader.
  settle(300ms);
  EXPECT_LE(shell->searchEntry().get_allocated_width(), 600);
  resizeTo(*window, 900, 800);
  // At 900 the workspace is compact, and clearing the selection brings back the list column whose
  // header is measured.
  shell->state().clearSelectedMessage();
  settle(300ms);
  EXPECT_LE(shell->searchEntry().get_allocated_width(), 600);
  EXPECT_GT(shell->searchEntry().get_allocated_width(), 300);
}

// ---- Back arrows follow the text direction

TEST_F(ColumnsTest, BackArrowsPointBackInArabic) {
  shell = waitForInbox();
  ASSERT_NE(shell, nullptr);
  shell->openSettings();
  settle(300ms);
  auto* back = onScreen<Gtk::Button>(*window, "Back");
  ASSERT_NE(back, nullptr);
  // In English, left to right, the back button's icon is arrow_back.
  EXPECT_EQ(iconName(*back), "arrow_back");

  // awaitTask waits until the locale store has taken Arabic before the screen is checked.
  awaitTask(scope->localeStore->setLocale(std::string("ar")));
  settle(300ms);
  // Looked up again by its Arabic name, since the name changed with the locale.
  back = onScreen<Gtk::Button>(*window, appText("ar", "back"));
  ASSERT_NE(back, nullptr);
  // The widget itself must be right to left, not only show the mirrored icon.
  EXPECT_EQ(back->get_direction(), Gtk::TEXT_DIR_RTL);
  EXPECT_EQ(iconName(*back), "arrow_forward") << "right to left, back points right";
  screenshot(*window, "settings-arabic-back");

  root->navigator().pop();
  // The sent shortcut opens the outgoing page, whose own back button is checked next.
  spawn(shell->state().openFolderShortcut("sent"));
  settle(500ms);
  auto* outgoingBack = onScreen<Gtk::Button>(*window, appText("ar", "back"));
  ASSERT_NE(outgoingBack, nullptr);
  EXPECT_EQ(iconName(*outgoingBack), "arrow_forward");

  root->navigator().pop();
  settle();

  // The mailbox pages.
  Task<void> accounts = openAccountsScreen(root->context());
  settle(500ms);
  auto* accountsBack = onScreen<Gtk::Button>(*window, appText("ar", "back"));
  ASSERT_NE(accountsBack, nullptr);
  EXPECT_EQ(iconName(*accountsBack), "arrow_forward");
  Task<std::optional<std::string>> add = openAddAccountScreen(root->context());
  settle(500ms);
  std::vector<Gtk::Button*> backs;
  // The add-mailbox page may show more than one button with that tooltip; each one must point
  // forward.
  for (auto* button : allOf<Gtk::Button>(*window, true)) {
    if (button->get_tooltip_text() == appText("ar", "back")) backs.push_back(button);
  }
  ASSERT_FALSE(backs.empty());
  for (auto* button : backs) EXPECT_EQ(iconName(*button), "arrow_forward");
  root->navigator().pop();
  root->navigator().pop();
  settle();

  spawn(shell->state().openFolderShortcut("sent"));
  settle(500ms);
  // This pointer is kept across the switch back to English, so the same live widget must change
  // its icon, not only pages built afterwards.
  outgoingBack = onScreen<Gtk::Button>(*window, appText("ar", "back"));
  ASSERT_NE(outgoingBack, nullptr);
  awaitTask(scope->localeStore->setLocale(std::string("en")));
  settle(300ms);
  EXPECT_EQ(iconName(*outgoingBack), "arrow_back") << "live, both ways";
  root->navigator().pop();
  settle();

  // The compact reader's way back to the list.
  awaitTask(scope->localeStore->setLocale(std::string("ar")));
  // 1000 × 720 puts the workspace in its compact layout, where an open message replaces the list
  // and offers a way back to it.
  resizeTo(*window, 1000, 720);
  spawn(shell->state().selectMessage(shell->state().messages().front()));
  settle(300ms);
  auto* readerBack = onScreen<Gtk::Button>(*window, appText("ar", "backMessages"));
  ASSERT_NE(readerBack, nullptr);
  EXPECT_EQ(iconName(*readerBack), "arrow_forward");
  screenshot(*window, "compact-reader-arabic");
}

// ---- Paging without scrolling

class PagingTest : public SignedInAppTest {
 protected:
  void SetUp() override {
    // Starts with the inbox already loaded, 1280 × 800.
    ASSERT_NO_FATAL_FAILURE(startAtInbox("paging", 1280, 800));
    settle(300ms);
  }
};

TEST_F(PagingTest, AListThatDoesNotFillItsColumnLoadsFurtherPages) {
  // A first page with a cursor means the service holds more pages.
  ASSERT_TRUE(shell->state().nextCursor().has_value());
  EXPECT_EQ(shell->state().messages().size(), 30u) << "a full first page fills the column";
  // A search that leaves nothing of the loaded pages: every further page is fetched, without a
  // scroll, until the service has no more.
  shell->state().setQuery("no message says zqxjv");
  // Up to 60 s for the cursor to run out with no page in flight; on failure the count shows how
  // far paging got.
  ASSERT_TRUE(runUntil([&] { return !shell->state().nextCursor() && !shell->state().loadingMore(); }, 60s))
      << shell->state().messages().size() << " loaded";
  // More than 300 means over ten 30-message pages arrived with no scroll at all.
  EXPECT_GT(shell->state().messages().size(), 300u);

  // A category that leaves a few rows of the first page: pages come until the rows reach 200
  // pixels past the visible end, or there are no more.
  shell->state().setQuery("");
  // Reloads from the first page after clearing the query, then waits for exactly one page of 30.
  spawn(shell->state().loadMessages(true));
  ASSERT_TRUE(runUntil([&] { return !shell->state().loadingMessages() && shell->state().messages().size() == 30; }));
  // The first page spreads over mailboxes and categories as the seeded dates fall; a mailbox
  // and category of one to three messages is always among them.
  std::optional<std::pair<std::string, std::string>> sparse;
  std::set<std::string> accounts;
  // Messages without an account id are grouped under the empty string.
  for (const auto& item : shell->state().messages()) accounts.insert(item.accountId.value_or(""));
  for (const auto& account : accounts) {
    for (const auto key : categoryFilterKeys) {
      // Counted as the list filters ("attachments" is a property, not a category id).
      MessageFilters filters;
      filters.accountFilter = account;
      filters.category = std::string(key);
      const auto count = visibleMessages(shell->state().messages(), filters).size();
      // When several pairs fit, the last one found is used.
      if (count >= 1 && count <= 3) sparse = {account, std::string(key)};
    }
  }
  ASSERT_TRUE(sparse.has_value()) << "the stand-in's first page has a mailbox and category with one to three messages";
  // With only one to three rows showing, the list cannot fill its column, which is what should
  // start further paging.
  shell->state().setAccountFilter(sparse->first);
  shell->state().setCategory(sparse->second);
  const auto reachesPastTheEnd = [&] {
    for (auto* scroller : allOf<Gtk::ScrolledWindow>(shell->messageList(), true)) {
      // upper minus page_size is how far the list can scroll: upper 1100 with page 800 gives 300,
      // past the 200 needed. Only the first scrolled window found is read.
      auto a = scroller->get_vadjustment();
      return a->get_upper() - a->get_page_size() >= 200;
    }
    return false;
  };
  ASSERT_TRUE(runUntil(
      [&] {
        // More than 30 requires at least one further page to have arrived, so the check cannot
        // pass on the first page alone.
        return shell->state().messages().size() > 30 && !shell->state().loadingMore() &&
               (!shell->state().nextCursor() || reachesPastTheEnd());
      },
      60s))
      << shell->state().messages().size() << " loaded";
  settle(500ms);
  // Checked again after settling, so a later page or relayout has not undone the result.
  EXPECT_TRUE(!shell->state().nextCursor() || reachesPastTheEnd());
  EXPECT_FALSE(shell->state().messagesError().has_value());
}

TEST_F(PagingTest, SearchOfOlderMessagesShowsProgressStopsAndGoesOn) {
  ASSERT_TRUE(shell->state().nextCursor().has_value());
  // Pages answer slowly, so that the search can be watched and stopped between them.
  service->injectFault({{"path", "/v1/dashboard/mail/inbox"}, {"delay_ms", 400}, {"count", 1000}});
  shell->state().setQuery("no message says zqxjv");
  auto* stop = findByName<Gtk::Button>(*window, "Stop");
  ASSERT_TRUE(runUntil([&] {
    stop = findByName<Gtk::Button>(*window, "Stop");
    // Waits for the Stop button and for at least one page beyond the first 30 before reading the
    // progress text.
    return stop != nullptr && stop->is_visible() && shell->state().messages().size() > 30;
  }));
  settle(50ms);  // the view follows the state on its next redraw; pages come 400 ms apart
  EXPECT_TRUE(
      showsText(*window, "Searching older messages… " + std::to_string(shell->state().messages().size()) + " loaded"));
  screenshot(*window, "search-older-progress");
  click(*stop);
  // Stop is taken as done once no page is loading any more.
  ASSERT_TRUE(runUntil([&] { return !shell->state().loadingMore(); }));
  const std::size_t stoppedAt = shell->state().messages().size();
  // 1500 ms spans more than three of the 400 ms page delays, so a page still coming would change
  // the count.
  settle(1500ms);
  EXPECT_EQ(shell->state().messages().size(), stoppedAt) << "no page after Stop";
  // The cursor survives the stop: the remaining pages are still there to fetch.
  ASSERT_TRUE(shell->state().nextCursor().has_value());
  EXPECT_TRUE(shell->state().olderSearchStopped());

  auto* offer = findByName<Gtk::Button>(*window, "Search older messages");
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->is_visible());
  screenshot(*window, "search-older-offer");
  click(*offer);
  // Up to 90 s at 400 ms a page for the rest of the mailbox to arrive and the older search to end.
  ASSERT_TRUE(runUntil([&] { return !shell->state().nextCursor() && !shell->state().searchingOlder(); }, 90s))
      << shell->state().messages().size() << " loaded";
  EXPECT_GT(shell->state().messages().size(), stoppedAt);
  settle();
  offer = findByName<Gtk::Button>(*window, "Search older messages");
  EXPECT_TRUE(offer == nullptr || !offer->is_visible()) << "the mailbox has ended";

  // A stop holds for that search only: another one pages again.
  shell->state().setQuery("");
  // Changing the query clears the stopped flag.
  EXPECT_FALSE(shell->state().olderSearchStopped());
}

// ---- The Sent page follows delivery

TEST_F(PagingTest, SentPageShowsDeliveryWithoutARefresh) {
  auto accounts = awaitTask(scope->mailRepository->listAccounts());
  auto compose =
      ComposeDialogState::create(scope->mailRepository, accounts, std::nullopt, "Following delivery", nullptr);
  compose->to = "friend@example.test";
  compose->subject = "Delivery follows";
  // The send must report success before the Sent page is checked.
  ASSERT_TRUE(awaitTask(compose->send()));

  spawn(shell->state().openFolderShortcut("sent"));
  Gtk::Button* row = nullptr;
  ASSERT_TRUE(runUntil([&] { return (row = onScreen<Gtk::Button>(*window, "Delivery follows")) != nullptr; }));
  // The row's first state, right after it appears, is pending; the full tooltip is printed on
  // failure.
  EXPECT_NE(row->get_tooltip_text().raw().find("Sending / outcome pending"), std::string::npos)
      << row->get_tooltip_text().raw();
  // Polls up to 30 s for the same row's tooltip to reach the accepted state while the page stays
  // open.
  ASSERT_TRUE(runUntil(
      [&] {
        row = onScreen<Gtk::Button>(*window, "Delivery follows");
        return row != nullptr && row->get_tooltip_text().raw().find("Accepted by mail server") != std::string::npos;
      },
      30s))
      << "no refresh pressed";
  // Pops the Sent page.
  root->navigator().pop();
}

// ---- Accessibility

bool hasState(AtkObject* object, AtkStateType state) {
  // The state set is a new reference and is released before returning.
  AtkStateSet* states = atk_object_ref_state_set(object);
  const bool has = atk_state_set_contains_state(states, state);
  g_object_unref(states);
  return has;
}

TEST_F(PagingTest, TabsSayWhichOneIsSelected) {
  // Looks the tab up afresh on every call, by its English label.
  const auto tab = [&](const char* key) { return onScreen<Gtk::Button>(*window, appText("en", key)); };
  for (const char* key : {"allTab", "unread", "mentions"}) {
    ASSERT_NE(tab(key), nullptr) << key;
    AtkObject* accessible = tab(key)->get_accessible()->gobj();
    // Each tab reports the radio button role, so assistive tools can read one choice out of
    // several.
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_RADIO_BUTTON) << key;
  }
  const auto checked = [&](const char* key) { return hasState(tab(key)->get_accessible()->gobj(), ATK_STATE_CHECKED); };
  EXPECT_TRUE(checked("allTab"));
  EXPECT_FALSE(checked("unread"));
  click(*tab("unread"));
  settle(200ms);
  EXPECT_TRUE(shell->state().unreadOnly());
  EXPECT_TRUE(checked("unread"));
  EXPECT_FALSE(checked("allTab"));
  EXPECT_FALSE(checked("mentions"));
  // A second click on the selected tab must not switch it off.
  click(*tab("unread"));
  settle(200ms);
  EXPECT_TRUE(checked("unread")) << "choosing the selected tab again keeps it";
  EXPECT_TRUE(shell->state().unreadOnly());
  // Changed through the state, not by a click, to show the tabs follow the model.
  shell->state().setMentionsOnly(true);
  shell->state().setUnreadOnly(false);
  settle(200ms);
  EXPECT_TRUE(checked("mentions")) << "a change from elsewhere shows";
  EXPECT_FALSE(checked("unread"));
}

// The roles counted as controls the user can operate; editable text is added in findUnnamed.
bool isControl(AtkRole role) {
  switch (role) {
    case ATK_ROLE_PUSH_BUTTON:
    case ATK_ROLE_TOGGLE_BUTTON:
    case ATK_ROLE_RADIO_BUTTON:
    case ATK_ROLE_CHECK_BOX:
    case ATK_ROLE_COMBO_BOX:
    case ATK_ROLE_SPIN_BUTTON:
    case ATK_ROLE_PASSWORD_TEXT:
    case ATK_ROLE_MENU_ITEM:
    case ATK_ROLE_CHECK_MENU_ITEM:
    case ATK_ROLE_RADIO_MENU_ITEM:
    case ATK_ROLE_LINK:
    case ATK_ROLE_SLIDER:
      return true;
    default:
      return false;
  }
}

// Controls the user can reach on screen whose name is missing or English while the interface
// speaks Russian, as "where: role 'name'".
int findUnnamed(AtkObject* object, const std::set<std::string>& english, const std::string& where,
                std::vector<std::string>& found, int depth = 0) {
  // Subtrees that are not showing are pruned with all their children; depth 80 bounds the
  // recursion.
  if (depth > 80 || !hasState(object, ATK_STATE_SHOWING)) return 0;
  const AtkRole role = atk_object_get_role(object);
  // Plain text counts only when editable, as an entry does.
  const bool control = isControl(role) || (role == ATK_ROLE_TEXT && hasState(object, ATK_STATE_EDITABLE));
  int controls = control ? 1 : 0;
  if (control) {
    const char* raw = atk_object_get_name(object);
    const std::string name = raw != nullptr ? raw : "";
    // Blank means empty or only spaces, tabs and newlines: "  " gives npos and is reported; so is
    // any name found in the English set.
    if (name.find_first_not_of(" \t\n") == std::string::npos || english.contains(name)) {
      found.push_back(where + ": " + atk_role_get_name(role) + " '" + name + "'");
    }
  }
  const int children = atk_object_get_n_accessible_children(object);
  for (int i = 0; i < children; ++i) {
    // Each child is a new reference, released once its subtree is walked; null children are
    // skipped.
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    if (child == nullptr) continue;
    controls += findUnnamed(child, english, where, found, depth + 1);
    g_object_unref(child);
  }
  // Counts controls in this subtree, itself included, so the caller can tell the walk reached
  // something.
  return controls;
}

TEST_F(PagingTest, EveryControlOfEveryScreenHasARussianName) {
  // English words a control may carry by mistake: the table's English texts that Russian says
  // otherwise, and the few the code names controls with itself.
  std::set<std::string> english = {"Back", "Menu", "Clear", "Loading", "Loading more", "Close", "Open"};
  for (const std::string_view key : appTextKeys()) {
    // Keys whose English and Russian texts are the same stay out, since such a name is still right
    // in Russian.
    if (appText("en", key) != appText("ru", key)) english.insert(appText("en", key));
  }
  awaitTask(scope->localeStore->setLocale(std::string("ru")));
  settle(300ms);
  std::vector<std::string> found;
  // Each walk settles first, starts at the window's accessible root and needs at least three
  // controls; the count is printed for every screen.
  const auto walk = [&](const std::string& where) {
    settle(300ms);
    const int controls = findUnnamed(window->get_accessible()->gobj(), english, where, found);
    EXPECT_GE(controls, 3) << where << ": the walk reaches the screen's controls";
    std::printf("%s: %d controls\n", where.c_str(), controls);
  };
  walk("workspace");
  spawn(shell->state().selectMessage(shell->state().messages().front()));
  ASSERT_TRUE(runUntil([&] { return shell->state().selectedMessage().has_value(); }));
  walk("workspace, message open");
  // The analytics view replaces the mail view until setView switches back.
  shell->state().setView(ShellView::analytics);
  walk("analytics");
  shell->state().setView(ShellView::mail);
  resizeTo(*window, 1000, 800);
  walk("compact reader");
  shell->state().clearSelectedMessage();
  walk("compact list");
  // An empty Russian text for the menu key means no button can be looked up, which is recorded as
  // a finding instead.
  auto* menu = appText("ru", "navigationMenu").empty()
                   ? nullptr
                   : onScreen<Gtk::Button>(*window, appText("ru", "navigationMenu"));
  if (menu != nullptr) {
    click(*menu);
    walk("compact drawer");
    root->navigator().back();
  } else {
    found.push_back("compact list: no navigation menu button named in Russian");
  }
  // Back to full width before the pages are opened.
  resizeTo(*window, 1280, 800);

  shell->openSettings();
  walk("settings");
  root->navigator().pop();
  Task<void> accounts = openAccountsScreen(root->context());
  // Waits for the Russian connected text, so the accounts list has loaded before it is walked.
  ASSERT_TRUE(runUntil([&] { return labelOnScreen(*window, appText("ru", "connected")) != nullptr; }));
  walk("accounts");
  Task<std::optional<std::string>> add = openAddAccountScreen(root->context());
  walk("add mailbox");
  auto* address = onScreen<Gtk::Entry>(*window, appText("ru", "emailAddress"));
  ASSERT_NE(address, nullptr);
  address->set_text("someone@example.org");
  // Activating the entry moves the add-mailbox page on, so its next step is walked as well.
  address->activate();
  walk("add mailbox, credentials");
  // Pops the add-mailbox page and then the accounts page.
  root->navigator().pop();
  root->navigator().pop();
  spawn(shell->state().openFolderShortcut("sent"));
  // Waits for the Sent page's refresh button before walking it.
  ASSERT_TRUE(runUntil([&] { return onScreen<Gtk::Button>(*window, appText("ru", "refresh")) != nullptr; }));
  walk("sent");
  root->navigator().pop();
  spawn(shell->state().openComposer());
  ASSERT_TRUE(runUntil([&] { return root->navigator().hasDialog(); }));
  walk("compose");
  root->navigator().closeDialog();
  settle();
  // Logging out sends the router to sign-in, the last screen checked.
  awaitTask(scope->auth->logout());
  ASSERT_TRUE(runUntil([&] { return root->router().route() == RootRouter::Route::signIn; }));
  walk("sign-in");

  std::ostringstream list;
  for (const auto& entry : found) list << "\n  " << entry;
  // Findings from every screen are gathered first and reported in one failure, one per line.
  EXPECT_TRUE(found.empty()) << found.size() << " controls without a Russian name:" << list.str();
}

}  // namespace
}  // namespace velmorin
