// The mail workspace as a user meets it after signing in, against the stand-in service: the
// unified inbox with day headers, search while typing, keyboard moves, opening a message in
// the wide and the compact arrangement, and the look in light, dark and Arabic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/locale_store.h"
#include "core/mail_display.h"
#include "core/mail_intelligence.h"
#include "core/settings_store.h"
#include "core/ui/app_root.h"
#include "core/ui/popover_menu.h"
#include "features/accounts/provider_avatar.h"
#include "features/mail/mail_shell.h"
#include "features/mail/mail_shell_view_state.h"
#include "support/memory_secure_store.h"
#include "support/signed_in_app.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
namespace fs = std::filesystem;

class WorkspaceTest : public AppScopeTest {
 protected:
  void SetUp() override {
    useFreshDataFolder("workspace");
    PlatformChannels channels;
    channels.secureStorage = std::make_shared<MemorySecureStore>();
    createScope(channels);
    showRoot(1280, 720);
    settle();
  }

  // Signs in with the demo account and waits for the first page of the unified inbox.
  MailShell& signIn() {
    EXPECT_TRUE(runUntil([&] { return root->router().route() == RootRouter::Route::signIn; }));
    click(*findByName<Gtk::ToggleButton>(*window, "Password"));
    typeInto(*findByName<Gtk::Entry>(*window, "EMAIL ADDRESS"), "demo@velmorin.test");
    typeInto(*findByName<Gtk::Entry>(*window, "PASSWORD"), "velmorin-demo");
    click(*findByName<Gtk::Button>(*window, "Sign in"));
    EXPECT_TRUE(runUntil([&] { return root->router().route() == RootRouter::Route::workspace; }));
    MailShell* shell = waitForInbox();
    if (shell == nullptr) throw std::runtime_error("the inbox did not load after signing in");
    EXPECT_TRUE(runUntil([&] { return !shell->messageList().shownRows().empty(); }));
    settle(std::chrono::milliseconds(200));
    return *shell;
  }
};

// ---- Real input: the X server's pointer and keyboard (XTEST through xdotool), as a person
// uses them. Unlike clicked() or a synthetic key event, these move the keyboard focus as GTK
// moves it for a user: a clicked button takes the focus, a hidden or replaced one loses it.

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Moves the pointer to the widget's centre on the screen.
void pointAt(Gtk::Widget& widget) {
  settle();
  Gtk::Widget* top = widget.get_toplevel();
  int x = 0;
  int y = 0;
  ASSERT_TRUE(
      widget.translate_coordinates(*top, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y));
  int originX = 0;
  int originY = 0;
  top->get_window()->get_origin(originX, originY);
  // A synchronised move to where the pointer already stands waits for a motion that never
  // comes: step aside first.
  xdotool("mousemove_relative 1 1");
  xdotool("mousemove --sync " + std::to_string(originX + x) + " " + std::to_string(originY + y));
  settle(std::chrono::milliseconds(100));
}

void realClick(Gtk::Widget& widget) {
  ASSERT_TRUE(widget.get_is_drawable()) << accessibleName(widget);
  pointAt(widget);
  xdotool("click 1");
  settle(std::chrono::milliseconds(150));
}

// Presses keys by their X names ("j", "Escape", "ctrl+f").
void realKeys(const std::string& names) {
  xdotool("key --delay 30 " + names);
  settle(std::chrono::milliseconds(100));
}

void realType(const std::string& text) {
  xdotool("type --delay 30 '" + text + "'");
  settle(std::chrono::milliseconds(100));
}

// The open message's row button, for a real click.
Gtk::Button& rowButton(MessageRow& row) {
  return *dynamic_cast<Gtk::Button*>(dynamic_cast<Gtk::Overlay*>(row.get_child())->get_child());
}

// After a real click somewhere, the keyboard still reaches the workspace: j selects the first
// visible message and Escape closes it again.
void expectKeysReachTheWorkspace(MailShell& shell, const std::string& after) {
  const auto& state = shell.state();
  ASSERT_TRUE(runUntil([&] { return !state.loadingMessages() && !state.refreshing(); })) << after;
  ASSERT_FALSE(state.selectedId().has_value()) << after;
  const auto visible = visibleMessages(state);
  ASSERT_FALSE(visible.empty()) << after;
  realKeys("j");
  EXPECT_TRUE(runUntil([&] { return state.selectedId() == visible.front().id; }, std::chrono::seconds(5)))
      << "j after " << after;
  realKeys("Escape");
  EXPECT_TRUE(runUntil([&] { return !state.selectedId().has_value(); }, std::chrono::seconds(5)))
      << "Escape after " << after;
}

TEST_F(WorkspaceTest, UnifiedInboxShowsDayHeadersAndBuildsOnlyVisibleRows) {
  MailShell& shell = signIn();
  const auto& state = shell.state();
  ASSERT_FALSE(state.messages().empty());
  EXPECT_FALSE(shell.compact());
  EXPECT_NE(findByName<Gtk::Entry>(*window, "Search sender, subject or text"), nullptr);
  EXPECT_TRUE(showsText(*window, "Velmorin"));
  EXPECT_TRUE(showsText(*window, "Compose"));
  const auto visible = visibleMessages(state);
  EXPECT_TRUE(showsText(*window, std::to_string(visible.size()) + " messages"));

  auto headers = shell.messageList().shownDayHeaders();
  ASSERT_FALSE(headers.empty());
  const MailDisplayContext display;
  EXPECT_EQ(headers.front(), dayLabel(display, visible.front().sentAt));
  auto rows = shell.messageList().shownRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front()->item().id, visible.front().id) << "newest first";
  EXPECT_LT(shell.messageList().builtRows(), 16u) << "only the rows around the visible part are built";
  EXPECT_LT(shell.messageList().builtRows(), state.messages().size());

  // Scrolling to the end reuses the rows and asks for the next page.
  auto adjustment = shell.messageList().scrollAdjustment();
  const std::size_t built = shell.messageList().builtRows();
  const std::size_t firstPage = state.messages().size();
  ASSERT_TRUE(state.nextCursor().has_value()) << "the seeded inbox has more than one page";
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  settle(std::chrono::milliseconds(100));
  EXPECT_LE(shell.messageList().builtRows(), built + 4) << "rows are reused, not built per item";
  EXPECT_TRUE(runUntil([&] { return state.messages().size() > firstPage && !state.loadingMore(); }))
      << state.messagesError().value_or(ScreenText::literal("no error")) << " loadingMore=" << state.loadingMore()
      << " value=" << adjustment->get_value() << " upper=" << adjustment->get_upper()
      << " page=" << adjustment->get_page_size();
  screenshot(*window, "workspace-inbox-dark");
}

TEST_F(WorkspaceTest, AnIdleListIsNotLaidOutFrameAfterFrame) {
  MailShell& shell = signIn();
  settle(std::chrono::milliseconds(400));
  int allocations = 0;
  auto counting = shell.messageList().signal_size_allocate().connect([&](Gtk::Allocation&) { ++allocations; });
  settle(std::chrono::milliseconds(800));
  counting.disconnect();
  EXPECT_EQ(allocations, 0) << "nothing changed, so nothing is laid out again";
}

// Once everything has loaded, nothing ticks: no animation keeps the frame clock running for a
// widget nobody sees (a spinner on a page of a stack not shown was one).
TEST_F(WorkspaceTest, AnIdleWorkspaceLetsTheFrameClockRest) {
  MailShell& shell = signIn();
  ASSERT_TRUE(runUntil([&] { return !shell.state().loadingAnalytics() && !shell.state().refreshing(); }));
  settle(std::chrono::milliseconds(400));
  for (Gtk::Spinner* spinner : allOf<Gtk::Spinner>(*window)) {
    EXPECT_FALSE(spinner->property_active().get_value() && !spinner->get_mapped())
        << "a hidden spinner turns: " << accessibleName(*spinner);
  }
  int frames = 0;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
  const gulong counting = g_signal_connect(
      clock, "update", G_CALLBACK(+[](GdkFrameClock*, gpointer data) { ++*static_cast<int*>(data); }), &frames);
  settle(std::chrono::milliseconds(800));
  g_signal_handler_disconnect(clock, counting);
  EXPECT_LE(frames, 2) << "the frame clock ran " << frames << " frames in 0.8 s of idling";
}

TEST_F(WorkspaceTest, SearchFiltersWhileTypingAndKeysMoveTheSelection) {
  MailShell& shell = signIn();
  const auto& state = shell.state();
  const std::size_t before = visibleMessages(state).size();
  const std::string sender = state.messages().front().fromAddress;
  const std::string word = senderEmail(sender);

  auto* search = findByName<Gtk::Entry>(*window, "Search sender, subject or text");
  ASSERT_NE(search, nullptr);
  search->grab_focus();
  typeInto(*search, word);
  settle(std::chrono::milliseconds(100));
  EXPECT_EQ(state.query(), word);
  const auto filtered = visibleMessages(state);
  ASSERT_FALSE(filtered.empty());
  EXPECT_LT(filtered.size(), before);
  ASSERT_FALSE(shell.messageList().shownRows().empty());
  for (MessageRow* row : shell.messageList().shownRows()) {
    EXPECT_NE(row->item().fromAddress.find(word), std::string::npos) << row->item().fromAddress;
  }

  // Typing in the box is never a command; Escape leaves the box (the query stays) and J then
  // moves.
  pressKey(*window, GDK_KEY_j);
  settle();
  EXPECT_FALSE(state.selectedId().has_value());
  EXPECT_EQ(state.query().size(), word.size() + 1) << "typed into the box: " << state.query();
  search->set_text("");
  settle();
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(search->has_focus());
  const auto all = visibleMessages(state);
  ASSERT_GT(all.size(), 1u);
  pressKey(*window, GDK_KEY_j);
  ASSERT_TRUE(runUntil([&] { return state.selectedId() == all[0].id; }));
  pressKey(*window, GDK_KEY_Down);
  ASSERT_TRUE(runUntil([&] { return state.selectedId() == all[1].id; }));
  pressKey(*window, GDK_KEY_k);
  ASSERT_TRUE(runUntil([&] { return state.selectedId() == all[0].id; }));
  pressKey(*window, GDK_KEY_slash);
  settle();
  EXPECT_TRUE(search->has_focus());
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(search->has_focus());
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(state.selectedId().has_value()) << "Escape outside the box closes the message";

  // The clear button of the box empties the query: every loaded message shows again (the
  // narrowed list asked for further pages meanwhile).
  search->set_text("");
  settle();
  EXPECT_EQ(state.query(), "");
  EXPECT_GE(visibleMessages(state).size(), before);
  EXPECT_EQ(visibleMessages(state).size(), state.messages().size());
}

TEST_F(WorkspaceTest, ClickOpensAMessageBesideTheListAndCompactShowsItAlone) {
  MailShell& shell = signIn();
  const auto& state = shell.state();
  auto rows = shell.messageList().shownRows();
  ASSERT_GE(rows.size(), 2u);
  const MessageListItem target = rows[1]->item();
  click(*dynamic_cast<Gtk::Button*>(dynamic_cast<Gtk::Overlay*>(rows[1]->get_child())->get_child()));
  ASSERT_TRUE(runUntil([&] { return state.selectedMessage().has_value() && !state.loadingMessage(); }));
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(state.selectedId(), target.id);
  EXPECT_EQ(shell.sideListWidth(), 330) << "1280 wide: the list beside the message is 330";
  EXPECT_TRUE(
      showsText(*window, state.selectedMessage()->subject.empty() ? "(no subject)" : state.selectedMessage()->subject));
  EXPECT_TRUE(shell.messageList().shownDayHeaders().empty()) << "no day headers beside an open message";
  EXPECT_NE(findByName<Gtk::Button>(*window, "All from this sender"), nullptr);
  EXPECT_NE(findByName<Gtk::Button>(*window, "Mark unread"), nullptr) << "opening marked the message read";
  EXPECT_EQ(findByName<Gtk::Button>(*window, "Back to messages"), nullptr);
  ASSERT_FALSE(shell.messageList().shownRows().empty());
  for (MessageRow* row : shell.messageList().shownRows()) {
    EXPECT_EQ(row->get_allocated_width(), 330) << "rows follow the narrower column";
  }
  screenshot(*window, "workspace-open-message-dark");

  window->resize(1000, 720);
  ASSERT_TRUE(runUntil([&] { return shell.compact(); }));
  settle(std::chrono::milliseconds(300));
  auto* back = findByName<Gtk::Button>(*window, "Back to messages");
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(shell.messageList().is_visible() && shell.messageList().get_mapped()) << "only the message";
  screenshot(*window, "workspace-compact-message-dark");
  click(*back);
  settle(std::chrono::milliseconds(300));
  EXPECT_FALSE(state.selectedId().has_value());
  EXPECT_TRUE(shell.messageList().get_mapped());
  EXPECT_TRUE(showsText(*window, "Unified inbox"));
  EXPECT_NE(findByName<Gtk::Button>(*window, "Mail analytics"), nullptr);
  screenshot(*window, "workspace-compact-list-dark");
}

TEST_F(WorkspaceTest, LightThemeArabicAndFilters) {
  spawn(scope->settings->setThemeMode(ThemeMode::light));
  MailShell& shell = signIn();
  auto& state = shell.state();
  settle(std::chrono::milliseconds(200));
  screenshot(*window, "workspace-inbox-light");

  // Tabs exclude each other; the count line follows.
  click(*findByName<Gtk::Button>(*window, "Unread"));
  settle();
  EXPECT_TRUE(state.unreadOnly());
  ASSERT_FALSE(shell.messageList().shownRows().empty());
  for (MessageRow* row : shell.messageList().shownRows()) EXPECT_FALSE(row->item().isRead);
  click(*findByName<Gtk::Button>(*window, "Mentions"));
  settle();
  EXPECT_FALSE(state.unreadOnly());
  EXPECT_TRUE(state.mentionsOnly());
  click(*findByName<Gtk::Button>(*window, "All"));
  settle();
  EXPECT_FALSE(state.mentionsOnly());

  // Sorting by sender drops the day headers.
  state.setSort(MailSort::sender);
  settle(std::chrono::milliseconds(100));
  EXPECT_TRUE(shell.messageList().shownDayHeaders().empty());
  state.setSort(MailSort::newest);

  spawn(scope->localeStore->setLocale(std::string("ar")));
  ASSERT_TRUE(runUntil([&] { return scope->localeStore->effectiveLanguage() == "ar"; }));
  settle(std::chrono::milliseconds(300));
  EXPECT_TRUE(showsText(*window, appText("ar", "compose")));
  EXPECT_NE(findByName<Gtk::Entry>(*window, appText("ar", "searchMail")), nullptr);
  screenshot(*window, "workspace-inbox-arabic");

  // The search box's clear icon speaks the interface language too.
  shell.searchEntry().set_text("invoice");
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(shell.searchEntry().get_icon_tooltip_text(Gtk::ENTRY_ICON_SECONDARY), appText("ar", "clearSearch"));
}

// Opens a menu button's popover and gives its entry buttons.
std::vector<Gtk::Button*> openMenu(PopoverMenuButton& menu) {
  menu.set_active(true);
  settle();
  return menu.entryButtons();
}

Gtk::Button* entryNamed(const std::vector<Gtk::Button*>& entries, const std::string& name) {
  for (Gtk::Button* entry : entries) {
    if (accessibleName(*entry) == name) return entry;
  }
  return nullptr;
}

TEST_F(WorkspaceTest, MenusFilterTheListAndTheSidebarShowsMailboxes) {
  MailShell& shell = signIn();
  auto& state = shell.state();
  ASSERT_GE(state.accounts().size(), 2u);

  // The category menu lists every filter key with its unread count; a choice filters the list.
  auto* category = findByName<PopoverMenuButton>(*window, "Category");
  ASSERT_NE(category, nullptr);
  auto entries = openMenu(*category);
  ASSERT_EQ(entries.size(), categoryFilterKeys.size());
  EXPECT_NE(entryNamed(entries, "All mail"), nullptr);
  const std::string security = categoryTitle("en", "security");
  ASSERT_NE(entryNamed(entries, security), nullptr);
  EXPECT_TRUE(showsText(*category->get_popover(), std::to_string(unreadCountFor(state.messages(), "security"))));
  click(*entryNamed(entries, security));
  settle();
  EXPECT_EQ(state.category(), "security");
  ASSERT_FALSE(shell.messageList().shownRows().empty());
  for (MessageRow* row : shell.messageList().shownRows()) EXPECT_EQ(row->item().category, "security");
  click(*entryNamed(openMenu(*category), "All mail"));
  settle();
  EXPECT_EQ(state.category(), "all");

  // The account filter of the unified inbox: all accounts, then each address.
  auto* accountMenu = findByName<PopoverMenuButton>(*window, "Filter by account");
  ASSERT_NE(accountMenu, nullptr);
  EXPECT_TRUE(accountMenu->get_visible());
  entries = openMenu(*accountMenu);
  ASSERT_EQ(entries.size(), state.accounts().size() + 1);
  EXPECT_EQ(accessibleName(*entries[0]), "All accounts");
  const MailAccount first = state.accounts().front();
  click(*entryNamed(entries, first.emailAddress));
  settle();
  EXPECT_EQ(state.accountFilter(), first.id);
  ASSERT_FALSE(shell.messageList().shownRows().empty());
  for (MessageRow* row : shell.messageList().shownRows()) EXPECT_EQ(row->item().accountId, first.id);
  click(*openMenu(*accountMenu)[0]);
  settle();
  EXPECT_EQ(state.accountFilter(), "");

  // The sort menu: by sender, without day headers.
  auto* sort = findByName<PopoverMenuButton>(*window, "Sort");
  ASSERT_NE(sort, nullptr);
  click(*entryNamed(openMenu(*sort), "Sender A–Z"));
  settle();
  EXPECT_EQ(state.sort(), MailSort::sender);
  EXPECT_TRUE(shell.messageList().shownDayHeaders().empty());
  state.setSort(MailSort::newest);
  settle();

  // Account rows carry the service avatar with a status mark unless the mailbox is fine.
  std::map<std::string, std::optional<std::uint32_t>> marks;
  for (Gtk::Widget* widget : allWidgets(*window)) {
    if (auto* avatar = dynamic_cast<ProviderAvatar*>(widget); avatar != nullptr && avatar->get_mapped()) {
      for (const MailAccount& account : state.accounts()) {
        if (avatar->get_parent() != nullptr && showsText(*avatar->get_parent(), account.emailAddress)) {
          marks[account.status] = avatar->statusColor();
        }
      }
    }
  }
  ASSERT_EQ(marks.count("ok"), 1u);
  ASSERT_EQ(marks.count("auth_error"), 1u) << "the seeded Mail.ru mailbox";
  EXPECT_FALSE(marks["ok"].has_value());
  ASSERT_TRUE(marks["auth_error"].has_value());
  EXPECT_NE(*marks["auth_error"], 0xFFE0A000u) << "not the mark of a mailbox still connecting";

  // In the analytics view nothing of the mail side is highlighted.
  click(*findByName<Gtk::Button>(*window, "Analytics"));
  settle();
  EXPECT_EQ(state.view(), ShellView::analytics);
  auto* inbox = findByName<Gtk::Button>(*window, "Inbox");
  ASSERT_NE(inbox, nullptr);
  EXPECT_FALSE(inbox->get_style_context()->has_class("selected"));
  click(*inbox);
  settle();
  EXPECT_EQ(state.view(), ShellView::mail);
  EXPECT_TRUE(findByName<Gtk::Button>(*window, "Inbox")->get_style_context()->has_class("selected"));
}

TEST_F(WorkspaceTest, CompactDrawerOpensFromTheMenuAndClosesOnAChoice) {
  window->resize(1000, 720);
  MailShell& shell = signIn();
  auto& state = shell.state();
  ASSERT_TRUE(runUntil([&] { return shell.compact(); }));
  settle(std::chrono::milliseconds(100));
  auto* menu = findByName<Gtk::Button>(*window, "Navigation menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(shell.drawerOpen());
  click(*menu);
  ASSERT_TRUE(runUntil([&] { return shell.drawerOpen(); }));
  settle(std::chrono::milliseconds(300));
  screenshot(*window, "workspace-compact-drawer-dark");

  // A mailbox's folder is chosen in the drawer: the drawer closes and the folder is shown.
  const MailAccount account = state.accounts().front();
  spawn(state.toggleAccountExpanded(account));
  ASSERT_TRUE(runUntil(
      [&] { return state.foldersByAccount().count(account.id) > 0 && !state.loadingFolders().count(account.id); }));
  // A folder other than the inbox, whose name the sidebar's own Inbox row does not share.
  std::optional<MailFolder> chosen;
  for (const MailFolder& folder : state.foldersByAccount().at(account.id)) {
    if (folder.displayName != "Inbox" && !chosen) chosen = folder;
  }
  ASSERT_TRUE(chosen.has_value());
  const MailFolder folder = *chosen;
  settle();
  auto* folderRow = findByName<Gtk::Button>(*window, folder.displayName);
  ASSERT_NE(folderRow, nullptr);
  click(*folderRow);
  ASSERT_TRUE(runUntil([&] { return !shell.drawerOpen(); }));
  EXPECT_FALSE(state.unified());
  EXPECT_EQ(state.selectedFolderId(), folder.id);

  // Wide again: the sidebar is a column and the menu button goes away.
  window->resize(1280, 720);
  ASSERT_TRUE(runUntil([&] { return !shell.compact(); }));
  settle();
  EXPECT_FALSE(menu->get_mapped());
}

TEST_F(WorkspaceTest, KeysReachTheWorkspaceAfterRealClicksOnWhatARedrawReplacesOrDisables) {
  MailShell& shell = signIn();
  auto& state = shell.state();

  // The sidebar's rows are built anew on every redraw.
  realClick(*findByName<Gtk::Button>(*window, "Inbox"));
  expectKeysReachTheWorkspace(shell, "clicking Inbox in the sidebar");

  // Refresh is disabled while it works.
  auto* refresh = findByName<Gtk::Button>(*window, "Refresh");
  ASSERT_NE(refresh, nullptr);
  realClick(*refresh);
  expectKeysReachTheWorkspace(shell, "clicking Refresh");

  // A tab.
  realClick(*findByName<Gtk::Button>(*window, "Unread"));
  ASSERT_TRUE(state.unreadOnly());
  expectKeysReachTheWorkspace(shell, "clicking the Unread tab");
  realClick(*findByName<Gtk::Button>(*window, "All"));
  ASSERT_FALSE(state.unreadOnly());

  // A menu entry: the menu and its entries go away with the choice.
  auto* category = findByName<PopoverMenuButton>(*window, "Category");
  ASSERT_NE(category, nullptr);
  realClick(*category);
  ASSERT_TRUE(runUntil([&] { return category->get_popover()->get_is_drawable(); }));
  settle(std::chrono::milliseconds(300));
  Gtk::Button* security = nullptr;
  for (Gtk::Button* entry : category->entryButtons()) {
    if (accessibleName(*entry) == categoryTitle("en", "security")) security = entry;
  }
  ASSERT_NE(security, nullptr);
  realClick(*security);
  ASSERT_EQ(state.category(), "security");
  ASSERT_TRUE(runUntil([&] { return !category->get_popover()->get_is_drawable(); }));
  expectKeysReachTheWorkspace(shell, "choosing a category in its menu");
  state.setCategory("all");
  settle();

  // The search box: typing types; Escape leaves it with the query kept, and then letters are
  // commands again.
  realKeys("slash");
  Gtk::Entry& search = shell.searchEntry();
  ASSERT_TRUE(runUntil([&] { return search.has_focus(); }, std::chrono::seconds(5)));
  realType("jk");
  ASSERT_TRUE(runUntil([&] { return state.query() == "jk"; }, std::chrono::seconds(5))) << state.query();
  EXPECT_EQ(search.get_text(), "jk");
  EXPECT_FALSE(state.selectedId().has_value()) << "typed, not executed";
  search.set_text("");
  ASSERT_TRUE(runUntil([&] { return state.query().empty(); }, std::chrono::seconds(5))) << state.query();
  realKeys("Escape");
  EXPECT_TRUE(runUntil([&] { return !search.has_focus(); }, std::chrono::seconds(5)));
  expectKeysReachTheWorkspace(shell, "leaving the search box with Escape");
}

TEST_F(WorkspaceTest, RRefreshesWithAMessageOpenAndTypesInTheDraft) {
  MailShell& shell = signIn();
  const auto& state = shell.state();
  auto rows = shell.messageList().shownRows();
  ASSERT_GE(rows.size(), 2u);
  realClick(rowButton(*rows[1]));
  ASSERT_TRUE(runUntil([&] { return state.selectedMessage().has_value() && !state.loadingMessage(); }));
  settle(std::chrono::milliseconds(300));

  // Focus on the clicked row: R is the refresh command, the message stays open.
  const auto selected = state.selectedId();
  bool refreshed = false;
  auto& notifier = shell.state();
  Subscription listener = notifier.subscribe([&] { refreshed = refreshed || state.refreshing(); });
  realKeys("r");
  EXPECT_TRUE(runUntil([&] { return refreshed && !state.refreshing(); }, std::chrono::seconds(10))) << "R refreshes";
  listener.reset();
  EXPECT_EQ(state.selectedId(), selected);

  // In the draft field R is typed, never a command.
  auto* field = findByName<Gtk::TextView>(*window, "Write your reply…");
  ASSERT_NE(field, nullptr);
  realClick(*field);
  ASSERT_TRUE(runUntil([&] { return field->has_focus(); }, std::chrono::seconds(5)));
  realType("ok r");
  EXPECT_TRUE(runUntil([&] { return field->get_buffer()->get_text() == "ok r"; }, std::chrono::seconds(5)))
      << "typing in the draft types: " << field->get_buffer()->get_text();
  EXPECT_FALSE(state.refreshing()) << "R typed in the draft is no command";
}

TEST_F(WorkspaceTest, CompactReaderKeepsTheKeyboardAndSlashSearchesAVisibleList) {
  window->resize(1000, 720);
  MailShell& shell = signIn();
  const auto& state = shell.state();
  ASSERT_TRUE(runUntil([&] { return shell.compact(); }));
  settle(std::chrono::milliseconds(200));
  auto visible = visibleMessages(state);
  ASSERT_GE(visible.size(), 2u);
  auto rows = shell.messageList().shownRows();
  ASSERT_FALSE(rows.empty());

  // Escape goes back from the message that replaced the list.
  realClick(rowButton(*rows[0]));
  ASSERT_TRUE(runUntil([&] { return state.selectedId() == visible[0].id; }));
  settle(std::chrono::milliseconds(300));
  ASSERT_FALSE(shell.messageList().get_is_drawable()) << "the reader alone";
  realKeys("Escape");
  EXPECT_TRUE(runUntil([&] { return !state.selectedId().has_value(); }, std::chrono::seconds(5)));

  // J moves on to the next message from the reader.
  rows = shell.messageList().shownRows();
  realClick(rowButton(*rows[0]));
  ASSERT_TRUE(runUntil([&] { return state.selectedId() == visible[0].id && !state.loadingMessage(); }));
  settle(std::chrono::milliseconds(300));
  realKeys("j");
  EXPECT_TRUE(runUntil([&] { return state.selectedId() == visible[1].id; }, std::chrono::seconds(5)));

  // Slash searches a list the user can see: back to the list, the box focused, typing filters.
  settle(std::chrono::milliseconds(300));
  realKeys("slash");
  Gtk::Entry& search = shell.searchEntry();
  EXPECT_TRUE(runUntil([&] { return search.has_focus() && search.get_is_drawable(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(state.selectedId().has_value());
  realType("zq");
  EXPECT_TRUE(runUntil([&] { return state.query() == "zq"; }, std::chrono::seconds(5))) << state.query();
  EXPECT_TRUE(shell.messageList().get_is_drawable()) << "the filtered list is on screen";
}

// A keyboard whose first layout is Russian and second English: the key J gives a Cyrillic
// letter while the Russian group is active.
class RussianFirstLayout {
 public:
  RussianFirstLayout() { ok_ = std::system("setxkbmap -layout ru,us >/dev/null 2>&1") == 0; }
  ~RussianFirstLayout() { (void)std::system("setxkbmap -layout us >/dev/null 2>&1"); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

TEST_F(WorkspaceTest, LetterCommandsFollowTheKeyOnACyrillicLayout) {
  MailShell& shell = signIn();
  const auto& state = shell.state();
  const auto visible = visibleMessages(state);
  ASSERT_GE(visible.size(), 2u);
  RussianFirstLayout layout;
  ASSERT_TRUE(layout.ok());
  settle(std::chrono::milliseconds(300));
  realClick(*findByName<Gtk::Button>(*window, "Inbox"));
  ASSERT_TRUE(runUntil([&] { return !state.loadingMessages(); }));
  // The keys J, J, K and U as the Russian layout names them.
  realKeys("Cyrillic_o");
  ASSERT_TRUE(runUntil([&] { return state.selectedId() == visible[0].id; }, std::chrono::seconds(5)));
  realKeys("Cyrillic_o");
  ASSERT_TRUE(runUntil([&] { return state.selectedId() == visible[1].id; }, std::chrono::seconds(5)));
  realKeys("Cyrillic_el");
  ASSERT_TRUE(runUntil([&] { return state.selectedId() == visible[0].id && !state.loadingMessage(); },
                       std::chrono::seconds(5)));
  ASSERT_TRUE(runUntil([&] { return state.selectedItem() != nullptr && state.selectedItem()->isRead; }));
  realKeys("Cyrillic_ghe");
  EXPECT_TRUE(runUntil([&] { return state.selectedItem() != nullptr && !state.selectedItem()->isRead; },
                       std::chrono::seconds(5)))
      << "U marks it unread again";
}

// Every row the list shows is as wide as the list.
void expectRowsFillTheList(MailShell& shell, const std::string& when) {
  settle(std::chrono::milliseconds(300));
  const auto rows = shell.messageList().shownRows();
  ASSERT_FALSE(rows.empty()) << when;
  const int listWidth = shell.messageList().get_allocated_width();
  int mapped = 0;
  for (MessageRow* row : rows) {
    if (!row->get_mapped()) continue;
    ++mapped;
    EXPECT_EQ(row->get_allocated_width(), listWidth) << when << ": " << row->item().subject;
  }
  EXPECT_GT(mapped, 0) << when << ": no row on screen";
}

TEST_F(WorkspaceTest, RowsTakeTheListsWidthAfterASearchBesideAnOpenMessage) {
  MailShell& shell = signIn();
  auto& state = shell.state();
  expectRowsFillTheList(shell, "after signing in");
  auto rows = shell.messageList().shownRows();
  realClick(rowButton(*rows[0]));
  ASSERT_TRUE(runUntil([&] { return state.selectedMessage().has_value() && !state.loadingMessage(); }));
  expectRowsFillTheList(shell, "beside the open message");

  realClick(shell.searchEntry());
  realType("a");
  ASSERT_TRUE(runUntil([&] { return state.query() == "a"; }, std::chrono::seconds(5)));
  expectRowsFillTheList(shell, "searching beside the open message");
  shell.searchEntry().set_text("");
  ASSERT_TRUE(runUntil([&] { return state.query().empty(); }, std::chrono::seconds(5)));
  expectRowsFillTheList(shell, "the search cleared beside the open message");
  state.clearSelectedMessage();
  expectRowsFillTheList(shell, "the message closed after the search");
  screenshot(*window, "workspace-rows-after-search");
}

TEST_F(WorkspaceTest, HoveringARowShowsAVisibleNamedReadToggle) {
  MailShell& shell = signIn();
  const auto& state = shell.state();
  auto rows = shell.messageList().shownRows();
  ASSERT_FALSE(rows.empty());
  MessageRow& row = *rows[0];
  const std::string id = row.item().id;
  const bool wasRead = row.item().isRead;
  pointAt(row);
  ASSERT_TRUE(runUntil([&] { return row.hovered(); }, std::chrono::seconds(5)));
  settle(std::chrono::milliseconds(300));
  Gtk::Button* toggle = findByName<Gtk::Button>(row, wasRead ? "Mark unread" : "Mark as read");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->get_tooltip_text(), wasRead ? "Mark unread" : "Mark as read");
  ASSERT_TRUE(toggle->get_is_drawable());
  auto* icon = dynamic_cast<Gtk::Image*>(toggle->get_child());
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->get_is_drawable()) << "the toggle draws its icon";
  EXPECT_GE(icon->get_allocated_width(), 17);
  EXPECT_GE(toggle->get_allocated_width(), 26);
  screenshot(*window, "workspace-row-hover");

  realClick(*toggle);
  EXPECT_TRUE(runUntil([&] {
    for (const auto& item : state.messages()) {
      if (item.id == id) return item.isRead != wasRead;
    }
    return false;
  }));
}

}  // namespace
}  // namespace velmorin
