// What the program offers a desktop user beyond its screens: the keyboard shortcuts window,
// files dropped or pasted into the compose dialog, spell checking while writing, and mail
// links opened with the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/held_sends.h"
#include "core/locale_store.h"
#include "core/text/mailto.h"
#include "core/ui/app_root.h"
#include "features/mail/keyboard_shortcuts_state.h"
#include "features/mail/mail_shell_view_state.h"
#include "support/await_task.h"
#include "support/memory_secure_store.h"
#include "support/signed_in_app.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;

// ---- The shortcuts window

struct ParsedKey {
  // The GDK key value the accelerator names; 0 means gtk_accelerator_parse could not read it.
  guint keyval = 0;
  // Only Control is kept from the parsed modifiers. "<Control>question" and "question" therefore
  // differ only in this flag, and Shift is dropped.
  bool control = false;
};

// Splits the space-separated list at every space (so "j Down" gives two keys) and parses each part
// with gtk_accelerator_parse. A part GTK cannot parse leaves keyval 0: the expectation fails, but
// the key is still pushed, so the caller's checks run on it too.
std::vector<ParsedKey> parseAccelerators(std::string_view accelerators) {
  std::vector<ParsedKey> keys;
  std::string all(accelerators);
  // g_strsplit with -1 splits at every space and returns a NULL-terminated array, which g_strfreev
  // below frees along with every part.
  gchar** parts = g_strsplit(all.c_str(), " ", -1);
  for (gchar** part = parts; *part != nullptr; ++part) {
    guint keyval = 0;
    GdkModifierType modifiers = GdkModifierType(0);
    gtk_accelerator_parse(*part, &keyval, &modifiers);
    EXPECT_NE(keyval, 0u) << "unparsable accelerator " << *part;
    keys.push_back({keyval, (modifiers & GDK_CONTROL_MASK) != 0});
  }
  g_strfreev(parts);
  return keys;
}

// The list the window shows and the workspace's key handler agree both ways: every listed key
// gives its command, and every key the handler takes is listed (a letter in either case, the
// keypad's slash as the slash).
TEST(KeyboardShortcutsList, MatchesTheWorkspaceKeyHandlerBothWays) {
  // Each (key, command) pair the list shows without Control. Pairs shown with Control go in the
  // second set, so the reverse sweep accepts a Control key only when Control was pressed.
  std::set<std::pair<guint, ShellCommand>> listed;
  std::set<std::pair<guint, ShellCommand>> listedWithControl;
  for (const KeyboardShortcut& shortcut : keyboardShortcuts()) {
    for (const ParsedKey& key : parseAccelerators(shortcut.accelerators)) {
      // Rows without a command are skipped only after parseAccelerators has run, so their
      // accelerators must still parse.
      if (!shortcut.command) continue;
      ShellKeyEvent event;
      event.keyval = key.keyval;
      event.control = key.control;
      // Only the leave-text-field shortcut is sent as if typed in a text entry; every other listed
      // key is sent with the focus outside one.
      event.focusInTextEntry = *shortcut.command == ShellCommand::leaveTextField;
      // Same view and flags as the reverse sweep below, so both directions put the same question
      // to the handler.
      EXPECT_EQ(onKey(event, ShellView::mail, true, true), *shortcut.command) << shortcut.accelerators;
      (key.control ? listedWithControl : listed).insert({key.keyval, *shortcut.command});
    }
  }
  // Four passes (Control off and on, focus outside and inside a text entry), each over the whole
  // key range.
  for (const bool control : {false, true}) {
    for (const bool inTextEntry : {false, true}) {
      for (guint keyval = 0x20; keyval <= 0xffff; ++keyval) {
        // Once the loop reaches 0x7f it jumps to 0xfe00, and that key is itself tested. The sweep
        // covers 0x20–0x7e, then 0xfe00–0xffff.
        if (keyval == 0x7f) keyval = 0xfe00;  // printable Latin, then function and keypad keys
        ShellKeyEvent event;
        event.keyval = keyval;
        event.control = control;
        event.focusInTextEntry = inTextEntry;
        const ShellCommand command = onKey(event, ShellView::mail, true, true);
        // passOn means the handler did not take the key; only keys it takes need a row in the
        // list.
        if (command == ShellCommand::passOn) continue;
        // A shifted letter counts as its listed lower-case form: 'J' (0x4a) becomes 'j' (0x6a).
        // The keypad's divide key is then checked as the slash.
        guint shown = gdk_keyval_to_lower(keyval);
        if (shown == GDK_KEY_KP_Divide) shown = GDK_KEY_slash;
        // With Control held, either a plain row or a Control row covers the key. Without Control,
        // only a plain row does.
        const bool covered =
            listed.contains({shown, command}) || (control && listedWithControl.contains({shown, command}));
        EXPECT_TRUE(covered) << "key " << gdk_keyval_name(keyval) << (control ? " with Control" : "")
                             << " is handled but not listed";
      }
    }
  }
}

// The flags accumulate. After Control is set, the focus is still in the text entry, and ? opens
// the window there. With pressOrRepeat cleared as well, even that does not open it.
TEST(KeyboardShortcutsList, QuestionMarkOpensTheWindowButTypesInATextField) {
  ShellKeyEvent question;
  question.keyval = GDK_KEY_question;
  EXPECT_TRUE(opensShortcutsWindow(question));
  question.focusInTextEntry = true;
  EXPECT_FALSE(opensShortcutsWindow(question));
  question.control = true;
  EXPECT_TRUE(opensShortcutsWindow(question));
  question.pressOrRepeat = false;
  EXPECT_FALSE(opensShortcutsWindow(question));
  ShellKeyEvent slash;
  slash.keyval = GDK_KEY_slash;
  // Slash is a listed key, but it is not the shortcuts window's key.
  EXPECT_FALSE(opensShortcutsWindow(slash));
}

// Returns the visible GtkShortcutsWindow among all toplevels, or null; if several are visible, the
// last one listed wins. Only the list is freed, not the windows in it.
GtkWidget* shownShortcutsWindow() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_SHORTCUTS_WINDOW(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// Depth-first walk that gathers every GtkShortcutsShortcut row. gtk_container_forall also visits
// internal children, so rows inside the window's own internal containers are reached. The lambda
// captures nothing, so it converts to the C callback.
void collectShortcuts(GtkWidget* widget, std::vector<GtkWidget*>& found) {
  if (GTK_IS_SHORTCUTS_SHORTCUT(widget)) found.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { collectShortcuts(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
        &found);
  }
}

// Same walk as collectShortcuts, gathering the text of every GtkLabel instead.
void collectLabels(GtkWidget* widget, std::vector<std::string>& found) {
  if (GTK_IS_LABEL(widget)) found.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { collectLabels(child, *static_cast<std::vector<std::string>*>(data)); },
        &found);
  }
}

// g_object_get hands back a newly allocated copy, freed here after copying. A null property reads
// as the empty string.
std::string stringProperty(GtkWidget* widget, const char* name) {
  gchar* value = nullptr;
  g_object_get(widget, name, &value, nullptr);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

class ShortcutsWindowTest : public SignedInAppTest {
 protected:
  // Each test starts signed in and at the inbox, in a 1280×720 window.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startAtInbox("shortcuts-window", 1280, 720)); }
  void TearDown() override {
    // Hides a shortcuts window a test left open. shownShortcutsWindow ignores hidden windows, so
    // the next check starts from none shown.
    if (GtkWidget* open = shownShortcutsWindow()) gtk_widget_hide(open);
    SignedInAppTest::TearDown();
  }
};

TEST_F(ShortcutsWindowTest, QuestionMarkOpensEveryKeyInTheLanguageAndEscapeClosesIt) {
  // Lets the inbox finish appearing before the key is pressed.
  settle(std::chrono::milliseconds(200));
  // ? is typed with Shift on the keyboard, so the press carries Shift as a real one would.
  pressKey(*window, GDK_KEY_question, GDK_SHIFT_MASK);
  ASSERT_TRUE(runUntil([] { return shownShortcutsWindow() != nullptr; }, std::chrono::seconds(5)));
  GtkWidget* shortcuts = shownShortcutsWindow();
  // The shortcuts window belongs to the main window rather than standing alone.
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(shortcuts)), window->gobj());
  // The accessible name is what screen readers announce.
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(shortcuts)), "Keyboard shortcuts");

  std::vector<GtkWidget*> rows;
  collectShortcuts(shortcuts, rows);
  // The window keeps a second copy of every row for its search: the distinct rows count.
  std::set<std::pair<std::string, std::string>> shown;
  // The set drops the duplicate (title, accelerator) pairs the search copy adds.
  for (GtkWidget* row : rows) shown.insert({stringProperty(row, "title"), stringProperty(row, "accelerator")});
  // One distinct row per entry of keyboardShortcuts(), no more and no fewer.
  EXPECT_EQ(shown.size(), keyboardShortcuts().size());
  for (const std::pair<std::string, std::string>& expected :
       {std::pair<std::string, std::string>{"Next message", "j Down"},
        {"Mark read or unread", "u"},
        {"Search mail", "slash <Control>f"},
        {"Refresh", "r F5"},
        {"Back to messages", "Escape"},
        {"Keyboard shortcuts", "question <Control>question"}}) {
    // The accelerator string is shown as stored: several keys joined by spaces, with Control
    // written as <Control>.
    EXPECT_TRUE(shown.contains(expected)) << expected.first;
  }

  // The focus a window manager gives a new window (the test display has none), then Escape as
  // the keyboard gives it: the window closes.
  gtk_window_present(GTK_WINDOW(shortcuts));
  settle(std::chrono::milliseconds(200));
  // Sent through the X server with xdotool; a nonzero exit fails here at once instead of waiting
  // out the five seconds below.
  ASSERT_EQ(std::system("xdotool key Escape >/dev/null 2>&1"), 0);
  EXPECT_TRUE(runUntil([&] { return !gtk_widget_get_visible(shortcuts); }, std::chrono::seconds(5)));
  EXPECT_EQ(shownShortcutsWindow(), nullptr);

  // Asked again, the same window comes back.
  pressKey(*window, GDK_KEY_question, GDK_SHIFT_MASK);
  // The same widget pointer comes back, so the window was hidden and shown again, not built anew.
  EXPECT_TRUE(runUntil([&] { return shownShortcutsWindow() == shortcuts; }, std::chrono::seconds(5)));
}

TEST_F(ShortcutsWindowTest, InTheSearchBoxQuestionMarkTypesAndControlQuestionMarkOpensInRussian) {
  // The locale is switched before the search box takes focus, so the window opened below is built
  // under Russian.
  awaitTask(scope->localeStore->setLocale(std::string("ru")));
  settle();
  Gtk::Entry& search = shell->searchEntry();
  search.grab_focus();
  settle();
  pressKey(*window, GDK_KEY_question, GDK_SHIFT_MASK);
  // Plain ? goes into the entry as text and opens nothing.
  EXPECT_EQ(search.get_text(), "?");
  EXPECT_EQ(shownShortcutsWindow(), nullptr);
  // Control+Shift+? opens the window even while the entry has focus.
  pressKey(*window, GDK_KEY_question, GdkModifierType(GDK_SHIFT_MASK | GDK_CONTROL_MASK));
  ASSERT_TRUE(runUntil([] { return shownShortcutsWindow() != nullptr; }, std::chrono::seconds(5)));
  GtkWidget* shortcuts = shownShortcutsWindow();
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(shortcuts))), "Сочетания клавиш");
  std::vector<std::string> header;
  // The header is searched apart from the window title, because the titlebar widget shows its own
  // label.
  collectLabels(gtk_window_get_titlebar(GTK_WINDOW(shortcuts)), header);
  EXPECT_NE(std::find(header.begin(), header.end(), "Сочетания клавиш"), header.end()) << "the header's title";
  std::vector<GtkWidget*> rows;
  collectShortcuts(shortcuts, rows);
  ASSERT_FALSE(rows.empty());
  // Also checks the order: the first row is the translated "Next message".
  EXPECT_EQ(stringProperty(rows.front(), "title"), "Следующее письмо");
}

// ---- A mail link the program was started with

class MailtoStartTest : public AppScopeTest {
 protected:
  // Throws instead of returning null, so a missing field ends the test with its name rather than
  // dereferencing null.
  Gtk::Entry& entry(const std::string& name) {
    auto* found = findByName<Gtk::Entry>(*window, name);
    if (found == nullptr) throw std::runtime_error("no field " + name);
    return *found;
  }
  Gtk::TextView& body() {
    // The compose body is found by its placeholder text.
    auto* found = findByName<Gtk::TextView>(*window, "Write your reply…");
    if (found == nullptr) throw std::runtime_error("no body");
    return *found;
  }
};

TEST_F(MailtoStartTest, ALinkOpensTheComposeDialogFilledOnceSignedIn) {
  useFreshDataFolder("mailto-start");
  PlatformChannels channels;
  // An empty in-memory secure store holds no account, so the app starts at sign-in.
  channels.secureStorage = std::make_shared<MemorySecureStore>();
  createScope(channels);
  scope->heldSends = HeldSends::create(std::chrono::milliseconds(1));  // no undo delay to wait out
  // The draft is set before showRoot, so the root finds it when it starts. The link's attach
  // parameter is parsed too, but the compose dialog must not attach any file from it.
  scope->startDraft = parseMailto(
      "mailto:friend@example.test?cc=boss@example.test&bcc=hidden@example.test&subject=Lunch%20on%20Friday"
      "&body=Shall%20we%3F%0D%0ABring%20the%20plans.&attach=%2Fetc%2Fpasswd");
  showRoot(1280, 720);

  // Nobody is signed in: the link waits for the sign-in.
  ASSERT_TRUE(runUntil([&] { return root->router().route() == RootRouter::Route::signIn; }));
  // The link does not open the compose dialog before sign-in.
  EXPECT_FALSE(root->navigator().hasDialog());
  // Switches the sign-in form to its password fields.
  click(*findByName<Gtk::ToggleButton>(*window, "Password"));
  typeInto(*findByName<Gtk::Entry>(*window, "EMAIL ADDRESS"), "demo@velmorin.test");
  typeInto(*findByName<Gtk::Entry>(*window, "PASSWORD"), "velmorin-demo");
  click(*findByName<Gtk::Button>(*window, "Sign in"));
  // The waiting draft opens as a dialog as soon as sign-in completes.
  ASSERT_TRUE(runUntil([&] { return root->navigator().hasDialog(); }));
  settle(std::chrono::milliseconds(200));

  EXPECT_TRUE(showsText(*window, "Compose"));
  // The cc address joins the to address in the single To field, separated by ", ".
  EXPECT_EQ(entry("To").get_text(), "friend@example.test, boss@example.test");
  EXPECT_EQ(entry("Subject").get_text(), "Lunch on Friday");
  // The link's CR LF pair becomes one newline in the text buffer.
  EXPECT_EQ(body().get_buffer()->get_text(), "Shall we?\nBring the plans.");
  EXPECT_TRUE(showsText(*window, "Blind copies cannot be sent from here; left out: hidden@example.test"));
  EXPECT_FALSE(showsText(*window, "passwd")) << "no file is attached from a link";
  // The draft is cleared once used, so it does not open again.
  EXPECT_FALSE(scope->startDraft.has_value()) << "the link is used once";
  screenshot(*window, "mailto-compose");

  click(*findByName<Gtk::Button>(*window, "Send"));
  // Sending closes the dialog at once; the server's answer arrives later as a notice.
  EXPECT_FALSE(root->navigator().hasDialog());
  EXPECT_TRUE(runUntil([&] { return root->navigator().currentNotice() == "Accepted by mail server"; }));
}

TEST_F(MailtoStartTest, ALinkWithoutRecipientsShowsTheUsualValidationWhenSignedIn) {
  useFreshDataFolder("mailto-signed-in");
  PlatformChannels channels;
  // Already signed in: the dialog opens straight away, with no sign-in step.
  channels.secureStorage = signedInStore();
  createScope(channels);
  // The to parameter holds only separators and blanks; the subject and body carry bytes that are
  // not ordinary text.
  scope->startDraft = parseMailto("mailto:?to=%20,%20&subject=%FF&body=%0A%00");
  showRoot(1280, 720);
  ASSERT_TRUE(runUntil([&] { return root->navigator().hasDialog(); }));
  settle(std::chrono::milliseconds(200));
  // Separators and blanks alone leave the To field empty.
  EXPECT_EQ(entry("To").get_text(), "");
  EXPECT_EQ(entry("Subject").get_text(), "\xEF\xBF\xBD");
  click(*findByName<Gtk::Button>(*window, "Send"));
  // An empty To field gets the ordinary validation message, and the dialog stays open.
  EXPECT_TRUE(showsText(*window, "Select a mailbox, recipient and message text."));
  EXPECT_TRUE(root->navigator().hasDialog());
}

}  // namespace
}  // namespace velmorin
