// The add-mailbox page and the accounts page as a user meets them, signed in to the stand-in
// service: both steps of adding, the list with its states, disconnecting, repairing and the
// empty state's quick pick.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/mail_repository.h"
#include "core/settings_store.h"
#include "core/ui/app_root.h"
#include "features/accounts/accounts_screen.h"
#include "features/accounts/add_account_screen.h"
#include "support/await_task.h"
#include "support/dev_service_fixture.h"
#include "support/memory_secure_store.h"
#include "support/signed_in_app.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Walks every widget under root and returns true at the first Gtk::Label whose text matches
// exactly and which is mapped. A label that exists but sits hidden or on a page behind another
// page does not count. Widgets that are not labels are skipped because the dynamic_cast yields
// null.
bool showsOnScreen(Gtk::Widget& root, const std::string& text) {
  for (Gtk::Widget* widget : allWidgets(root)) {
    auto* label = dynamic_cast<Gtk::Label*>(widget);
    if (label != nullptr && label->get_mapped() && label->get_text() == text) return true;
  }
  return false;
}

// Each test starts signed in, in a 1280x720 window under the name "accounts-view", and lets the
// interface settle before the test body runs.
class AccountsViewTest : public SignedInAppTest {
 protected:
  void SetUp() override {
    // ASSERT_NO_FATAL_FAILURE stops SetUp when startSignedIn hit a fatal assertion, so no test
    // body runs against a half-built window.
    ASSERT_NO_FATAL_FAILURE(startSignedIn("accounts-view", 1280, 720));
    settle();
  }

  // Waits for the theme write to finish, then lets 300 ms pass so the restyled window is drawn
  // before any screenshot.
  void useTheme(ThemeMode mode) {
    awaitTask(scope->settings->setThemeMode(mode));
    settle(300ms);
  }
  // Reads the stored accounts from the repository rather than from the screen, blocking until the
  // task ends. Counts and lookups therefore reflect what was actually saved.
  std::vector<MailAccount> accounts() { return awaitTask(scope->mailRepository->listAccounts()); }
};

// Walks both steps. Step one shows the provider tiles, checks the address and highlights the tile
// that matches the address. An address with an unknown domain leads to step two, the generic
// server form with suggested hosts. That form keeps the suggestions in step with the address until
// a host is edited, then creates the account.
TEST_F(AccountsViewTest, AddingAMailboxOfAnUnknownDomainThroughBothSteps) {
  // The page is a task that ends with the connected address, or with no value when the user
  // leaves. It is kept so its outcome can be checked at the end.
  Task<std::optional<std::string>> page = openAddAccountScreen(root->context());
  settle(400ms);
  ASSERT_TRUE(showsOnScreen(*window, "Where is your mail?"));
  for (const char* tile :
       {"Gmail", "Outlook", "Yandex", "Mail.ru", "iCloud", "Yahoo", "Rambler", "Zoho", "Other (IMAP)"}) {
    EXPECT_NE(onScreen<Gtk::Button>(*window, tile), nullptr) << tile;
  }
  auto* address = onScreen<Gtk::Entry>(*window, "Email address");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(window->get_focus(), address);
  // Continue with an empty address must stay on step one and show the validation message.
  click(*onScreen<Gtk::Button>(*window, "Continue"));
  EXPECT_TRUE(showsOnScreen(*window, "Enter a valid email address."));
  typeInto(*address, "someone@gmail.com");
  settle();
  // A gmail.com address marks the Gmail tile with the "selected" style class before Continue is
  // pressed.
  EXPECT_TRUE(onScreen<Gtk::Button>(*window, "Gmail")->get_style_context()->has_class("selected"));
  screenshot(*window, "add-account-choose-dark");

  address->set_text("me@example.org");
  // Enter in the address field acts like Continue. example.org matches no tile, so the generic
  // IMAP form opens.
  address->activate();
  settle(400ms);
  ASSERT_TRUE(showsOnScreen(*window, "Other (IMAP)"));
  EXPECT_TRUE(showsOnScreen(*window,
                            "We suggested servers based on your domain. If the connection fails, check "
                            "them with your mail provider."));
  auto* imapHost = onScreen<Gtk::Entry>(*window, "IMAP (incoming) Host");
  auto* smtpHost = onScreen<Gtk::Entry>(*window, "SMTP (outgoing) Host");
  ASSERT_NE(imapHost, nullptr);
  ASSERT_NE(smtpHost, nullptr);
  EXPECT_EQ(imapHost->get_text(), "imap.example.org");
  auto* password = onScreen<Gtk::Entry>(*window, "Password / app password");
  ASSERT_NE(password, nullptr);
  // Focus moves straight to the password, which starts hidden.
  EXPECT_EQ(window->get_focus(), password);
  EXPECT_FALSE(password->get_visibility());

  // The SMTP choice has no "None".
  auto* smtpSecurity = onScreen<Gtk::ComboBoxText>(*window, "SMTP (outgoing) Security");
  auto* imapSecurity = onScreen<Gtk::ComboBoxText>(*window, "IMAP (incoming) Security");
  ASSERT_NE(smtpSecurity, nullptr);
  // Two SMTP choices against three for IMAP.
  EXPECT_EQ(smtpSecurity->get_model()->children().size(), 2u);
  EXPECT_EQ(imapSecurity->get_model()->children().size(), 3u);

  // The servers follow the address until one is edited.
  auto* credentialsAddress = onScreen<Gtk::Entry>(*window, "Email address");
  // The hosts still follow the address: example.net rewrites both hosts.
  credentialsAddress->set_text("me@example.net");
  settle();
  EXPECT_EQ(imapHost->get_text(), "imap.example.net");
  EXPECT_EQ(smtpHost->get_text(), "smtp.example.net");
  smtpHost->set_text("mail.example.net");
  credentialsAddress->set_text("me@example.com");
  settle();
  // SMTP was the host that was edited, yet the IMAP host also stays on example.net after the
  // address changes to example.com. One edit stops both hosts from following, and the suggestion
  // notice goes away with it.
  EXPECT_EQ(imapHost->get_text(), "imap.example.net");
  EXPECT_FALSE(showsOnScreen(*window,
                             "We suggested servers based on your domain. If the connection fails, check "
                             "them with your mail provider."));

  // Connect with an empty password stays on the form and names the missing field.
  click(*onScreen<Gtk::Button>(*window, "Connect mailbox"));
  settle();
  EXPECT_TRUE(showsOnScreen(*window, "Password is required"));
  click(*onScreen<Gtk::Button>(*window, "Show password"));
  typeInto(*password, "app-password");
  settle();
  // The Show password toggle was clicked before typing, so the field now shows its text.
  EXPECT_TRUE(password->get_visibility());
  screenshot(*window, "add-account-credentials-dark");
  click(*onScreen<Gtk::Button>(*window, "Connect mailbox"));
  ASSERT_TRUE(runUntil([&] { return page.done(); }));
  EXPECT_EQ(page.result(), std::optional<std::string>("me@example.com"));
  const auto list = accounts();
  EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                          [](const MailAccount& account) { return account.emailAddress == "me@example.com"; }));
}

// The user leaves the page while the create request is still pending. The page ends with no value,
// the account is still created, and its late success must not pop the page pushed afterwards.
TEST_F(AccountsViewTest, ASuccessAfterLeavingClosesNothingElse) {
  Task<std::optional<std::string>> page = openAddAccountScreen(root->context(), std::string("gmail"));
  settle(300ms);
  typeInto(*onScreen<Gtk::Entry>(*window, "Email address"), "late.success@gmail.com");
  typeInto(*onScreen<Gtk::Entry>(*window, "Password / app password"), "pw");
  // The create request ends while the left page still fades out (a quarter second); the user
  // has opened another page meanwhile.
  service->injectFault({{"path", "/v1/dashboard/mail/accounts"}, {"method", "POST"}, {"delay_ms", 150}});
  click(*onScreen<Gtk::Button>(*window, "Connect mailbox"));
  // Escape right after the click leaves the page before the create request answers.
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return page.done(); }));
  EXPECT_FALSE(page.result().has_value());
  // make_managed gives ownership of the label to its container once the navigator places it.
  auto* next = Gtk::make_managed<Gtk::Label>("the page opened next");
  Task<std::any> opened = root->navigator().push(next);
  // Polls the repository until the delayed create has landed.
  ASSERT_TRUE(runUntil([&] {
    const auto list = accounts();
    return std::any_of(list.begin(), list.end(),
                       [](const MailAccount& a) { return a.emailAddress == "late.success@gmail.com"; });
  }));
  // The extra 300 ms outlasts the fade-out of the left page, which is when its success would act.
  settle(300ms);
  // If the late success had popped the top page, this push's task would be done.
  EXPECT_FALSE(opened.done()) << "the left page's success closed the page that replaced it";
  EXPECT_TRUE(root->navigator().isTopmost(next));
  // Removes the extra page so the fixture ends with the stack it started with.
  root->navigator().pop();
}

// Opened with the "mailru" preset, the page skips the provider choice. It offers neither Change
// nor server settings, and it shows the service's app-password help.
TEST_F(AccountsViewTest, OpenedForOneServiceThereIsNoWayBackButThePagesOwn) {
  // A light theme is used for this screenshot.
  useTheme(ThemeMode::light);
  Task<std::optional<std::string>> page = openAddAccountScreen(root->context(), std::string("mailru"));
  settle(400ms);
  EXPECT_TRUE(showsOnScreen(*window, "Mail.ru"));
  EXPECT_TRUE(showsOnScreen(*window, "How to get an app password"));
  EXPECT_TRUE(showsOnScreen(*window, appText("en", "mailruPasswordHelp")));
  EXPECT_NE(onScreen<Gtk::Button>(*window, "Open Mail.ru settings"), nullptr);
  EXPECT_EQ(onScreen<Gtk::Button>(*window, "Change"), nullptr);
  EXPECT_EQ(onScreen(*window, "Server settings"), nullptr);
  int backButtons = 0;  // only the title bar's arrow, which closes the page
  // Counts mapped buttons whose accessible name is exactly "Back".
  for (Gtk::Widget* widget : allWidgets(*window)) {
    auto* button = dynamic_cast<Gtk::Button*>(widget);
    if (button != nullptr && button->get_mapped() && accessibleName(*button) == "Back") ++backButtons;
  }
  EXPECT_EQ(backButtons, 1);
  screenshot(*window, "add-account-mailru-light");

  // An address already connected: the notice says so and the page stays.
  typeInto(*onScreen<Gtk::Entry>(*window, "Email address"), "demo@velmorin.test");
  const auto existing = accounts();
  ASSERT_FALSE(existing.empty());
  // Swaps in the address of the first stored account so the create collides with an existing
  // mailbox.
  onScreen<Gtk::Entry>(*window, "Email address")->set_text(existing.front().emailAddress);
  typeInto(*onScreen<Gtk::Entry>(*window, "Password / app password"), "pw");
  click(*onScreen<Gtk::Button>(*window, "Connect mailbox"));
  ASSERT_TRUE(runUntil([&] { return showsOnScreen(*window, "This mailbox is already connected"); }));
  // The page stays open after the duplicate notice; its task has not ended.
  EXPECT_FALSE(page.done());

  click(*onScreen<Gtk::Button>(*window, "Back"));  // the title bar's arrow closes the page here
  ASSERT_TRUE(runUntil([&] { return page.done(); }));
  EXPECT_FALSE(page.result().has_value());
}

// Covers the list with its states, disconnect with cancel and confirm, and repair of a failed
// connection through the password dialog.
TEST_F(AccountsViewTest, TheListWithItsStatesDisconnectAndRepair) {
  // The count taken before anything changes is the baseline for the disconnect checks.
  const std::size_t count = accounts().size();
  Task<void> page = openAccountsScreen(root->context());
  // The list has loaded once the "Authentication error" state is visible on a row.
  ASSERT_TRUE(runUntil([&] { return onScreen(*window, "Authentication error") != nullptr; }));
  settle(300ms);
  EXPECT_TRUE(showsOnScreen(*window, "Mail accounts"));
  EXPECT_TRUE(showsOnScreen(*window, appText("en", "mailruPasswordHelp")));
  EXPECT_NE(onScreen<Gtk::Button>(*window, "Add mailbox"), nullptr);
  screenshot(*window, "accounts-list-dark");
  useTheme(ThemeMode::light);
  screenshot(*window, "accounts-list-light");

  const auto list = accounts();
  // Each row's disconnect button is named "Disconnect " plus its address, so the first stored
  // account's button can be found by name.
  const MailAccount first = list.front();
  // Cancelling the confirmation sends nothing.
  click(*onScreen<Gtk::Button>(*window, "Disconnect " + first.emailAddress));
  settle(300ms);
  ASSERT_TRUE(showsOnScreen(*window, "Disconnect this mailbox?"));
  EXPECT_TRUE(showsOnScreen(*window, "Synced messages for " + first.emailAddress + " will be deleted."));
  click(*onScreen<Gtk::Button>(*window, "Cancel"));
  settle(300ms);
  // Cancelling left the stored count unchanged.
  EXPECT_EQ(accounts().size(), count);

  click(*onScreen<Gtk::Button>(*window, "Disconnect " + first.emailAddress));
  settle(300ms);
  Gtk::Button* confirm = nullptr;
  // The confirm button is the mapped one named exactly "Disconnect". The row buttons carry the
  // address in their names, so they never match.
  for (Gtk::Widget* widget : allWidgets(*window)) {
    auto* button = dynamic_cast<Gtk::Button*>(widget);
    if (button != nullptr && button->get_mapped() && accessibleName(*button) == "Disconnect") confirm = button;
  }
  ASSERT_NE(confirm, nullptr);
  click(*confirm);
  // Waits until the row's own button is gone, meaning the row has left the list.
  ASSERT_TRUE(runUntil([&] { return onScreen(*window, "Disconnect " + first.emailAddress) == nullptr; }));
  // Exactly one account was removed.
  EXPECT_EQ(accounts().size(), count - 1);

  // Repair: Update connection waits for a password that is more than blanks.
  click(*onScreen<Gtk::Button>(*window, "Fix connection"));
  settle(300ms);
  ASSERT_TRUE(showsOnScreen(*window, "Replace app password"));
  auto* field = onScreen<Gtk::Entry>(*window, "App password");
  auto* update = onScreen<Gtk::Button>(*window, "Update connection");
  ASSERT_NE(field, nullptr);
  ASSERT_NE(update, nullptr);
  // The password field gets focus, and the update button starts disabled.
  EXPECT_EQ(window->get_focus(), field);
  EXPECT_FALSE(update->get_sensitive());
  typeInto(*field, "   ");
  // A field holding only blanks keeps Update connection disabled.
  EXPECT_FALSE(update->get_sensitive());
  // Enter on the blank field submits nothing; the dialog is still open.
  field->activate();
  settle();
  EXPECT_TRUE(root->navigator().hasDialog());
  field->set_text("  fresh-pass  ");
  // Surrounding spaces are fine as long as some non-blank text remains.
  EXPECT_TRUE(update->get_sensitive());
  click(*update);
  // The row first shows "Connecting…". The error then has up to 20 s to clear once the new
  // password is accepted.
  ASSERT_TRUE(runUntil([&] { return onScreen(*window, "Connecting…") != nullptr; }));
  ASSERT_TRUE(runUntil([&] { return onScreen(*window, "Authentication error") == nullptr; }, 20s));

  // Back closes the accounts page, which ends its task.
  root->navigator().back();
  ASSERT_TRUE(runUntil([&] { return page.done(); }));
}

TEST_F(AccountsViewTest, EmptyStateQuickPickOpensTheServiceAndBackChangesNothing) {
  // Deletes every account so the accounts page opens in its empty state.
  for (const MailAccount& account : accounts()) awaitTask(scope->mailRepository->deleteAccount(account.id));
  Task<void> page = openAccountsScreen(root->context());
  ASSERT_TRUE(runUntil([&] { return showsOnScreen(*window, "No mailboxes connected yet"); }));
  settle(300ms);
  EXPECT_EQ(onScreen<Gtk::Button>(*window, "Add mailbox") != nullptr, true);
  int chips = 0;
  // The empty state offers the eight named services as quick picks and no generic IMAP chip.
  for (const char* name : {"Gmail", "Outlook", "Yandex", "Mail.ru", "iCloud", "Yahoo", "Rambler", "Zoho"}) {
    chips += onScreen<Gtk::Button>(*window, name) != nullptr ? 1 : 0;
  }
  EXPECT_EQ(chips, 8);
  EXPECT_EQ(onScreen<Gtk::Button>(*window, "IMAP"), nullptr);
  screenshot(*window, "accounts-empty-dark");

  // A quick pick opens the add page preset to that service as a second page.
  click(*onScreen<Gtk::Button>(*window, "Yahoo"));
  settle(400ms);
  EXPECT_TRUE(showsOnScreen(*window, "Servers for Yahoo are configured automatically."));
  EXPECT_EQ(root->navigator().pageCount(), 2u);
  // Back returns to the unchanged empty list with no notice shown.
  root->navigator().back();
  settle(400ms);
  EXPECT_EQ(root->navigator().pageCount(), 1u);
  EXPECT_TRUE(showsOnScreen(*window, "No mailboxes connected yet"));
  EXPECT_TRUE(root->navigator().currentNotice().empty());
  // A second Back closes the accounts page itself.
  root->navigator().back();
  ASSERT_TRUE(runUntil([&] { return page.done(); }));
}

}  // namespace
}  // namespace velmorin
