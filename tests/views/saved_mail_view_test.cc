// Saved mail on screen: the saved inbox with "Updating…" before the service answers, and the
// offline bar with its Retry, or how to keep mail when it is not kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/app_text.h"
#include "core/auth_store.h"
#include "core/settings_store.h"
#include "core/storage/saved_mail.h"
#include "support/await_task.h"
#include "support/signed_in_app.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
namespace fs = std::filesystem;

// The address the signed-in store holds and the one saveInbox builds its SavedMailStore for, so
// the shell looks for saved mail under the same account that was written.
constexpr const char* kDemo = "demo@velmorin.test";

class SavedMailViewTest : public AppScopeTest {
 protected:
  // A scope whose preferences keep mail (or not), signed in as the demo account.
  void createSignedIn(bool keepMail, const std::optional<std::string>& baseUrl = std::nullopt) {
    useFreshDataFolder("saved-mail-view");
    // Written before createScope so the settings store reads it on its first load; the value is
    // the string "true" or "false", not a JSON boolean.
    std::ofstream(dir / "prefs.json") << nlohmann::json{{"keep_mail_on_computer", keepMail ? "true" : "false"}};
    PlatformChannels channels;
    channels.secureStorage = signedInStore();
    createScope(channels, baseUrl);
    // Every test reads the keep-mail choice and the session only after both stores have finished
    // loading.
    ASSERT_TRUE(runUntil([&] { return scope->settings->loaded() && scope->auth->loaded(); }));
  }

  // What an earlier run saved for the demo account.
  void saveInbox(const std::vector<std::string>& subjects) {
    SavedMailOptions options;
    // The same folder the scope's saved mail uses, so the shell started later finds these pages.
    options.folder = savedMailFolder();
    SavedMailStore store(kDemo, options);
    MessagePage page;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      MessageListItem item;
      // Ids run saved-0, saved-1 and so on, and every item names account "acc", matching the
      // mailbox saved below.
      item.id = "saved-" + std::to_string(i);
      item.subject = subjects[i];
      item.fromAddress = "someone@example.test";
      item.accountId = "acc";
      page.data.push_back(item);
    }
    MailAccount account;
    account.id = "acc";
    account.emailAddress = "demo@example.test";
    account.status = "ok";
    // Both saves run without being awaited; flush waits until the store has finished writing, so
    // nothing is still pending when the window is shown.
    spawn(store.saveMailboxes({account}));
    spawn(store.saveList(std::nullopt, page, SavedPage::first));
    awaitTask(store.flush());
  }

  // Polls until the window holds at least one MailShell and returns the first; it returns nullptr
  // if runUntil gives up, which callers check with ASSERT_NE.
  MailShell* shownWorkspace() {
    MailShell* shell = nullptr;
    runUntil([&] {
      const auto shells = allOf<MailShell>(*window, true);
      shell = shells.empty() ? nullptr : shells.front();
      return shell != nullptr;
    });
    return shell;
  }
};

TEST_F(SavedMailViewTest, SavedInboxShowsWithUpdatingUntilTheServiceAnswers) {
  ASSERT_NO_FATAL_FAILURE(createSignedIn(true));
  saveInbox({"Saved before", "Also saved"});
  // Holds the inbox answer back 1500 ms, long enough for the shell to be seen updating over the
  // saved list.
  service->injectFault({{"path", "/v1/dashboard/mail/inbox"}, {"delay_ms", 1500}});
  showRoot(1280, 800);
  MailShell* shell = shownWorkspace();
  ASSERT_NE(shell, nullptr);
  // The shell's state changes before its widgets do, so each check forces a render and lets
  // pending events run first.
  ASSERT_TRUE(runUntil([&] { return shell->state().updating(); }));
  shell->renderNow();
  settle();
  EXPECT_TRUE(showsText(*window, "Updating…"));
  EXPECT_TRUE(showsText(*window, "Saved before"));
  screenshot(*window, "saved-mail-updating");

  // loadingMessages turns false once the delayed inbox answer has arrived.
  ASSERT_TRUE(runUntil([&] { return !shell->state().loadingMessages(); }));
  shell->renderNow();
  settle();
  EXPECT_FALSE(showsText(*window, "Updating…"));
  EXPECT_FALSE(showsText(*window, "Saved before")) << "the service's inbox replaced the saved one";
}

TEST_F(SavedMailViewTest, OfflineBarShowsSavedMailWithRetry) {
  // With this base URL the shell ends up offline, as the wait below checks.
  ASSERT_NO_FATAL_FAILURE(createSignedIn(true, "http://127.0.0.1:9"));
  saveInbox({"Read on the train"});
  showRoot(1280, 800);
  MailShell* shell = shownWorkspace();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(runUntil([&] { return shell->state().offline() && shell->state().showingSaved(); }));
  shell->renderNow();
  settle();
  EXPECT_TRUE(showsText(*window, "Offline — showing saved mail"));
  EXPECT_TRUE(showsText(*window, "Read on the train"));
  // The Retry button is looked up by its label among the widgets on screen.
  EXPECT_NE(onScreen<Gtk::Button>(*window, "Retry"), nullptr);
  screenshot(*window, "saved-mail-offline");
}

TEST_F(SavedMailViewTest, OfflineWithoutKeptMailSaysHowToKeepIt) {
  // Keeping mail is off and nothing is saved, so the shell has no saved list to fall back on.
  ASSERT_NO_FATAL_FAILURE(createSignedIn(false, "http://127.0.0.1:9"));
  showRoot(1280, 800);
  MailShell* shell = shownWorkspace();
  ASSERT_NE(shell, nullptr);
  // Waits until accounts have stopped loading, so the offline view is final rather than a loading
  // state.
  ASSERT_TRUE(runUntil([&] { return shell->state().offline() && !shell->state().loadingAccounts(); }));
  shell->renderNow();
  settle();
  bool told = false;
  // The hint is matched anywhere inside any visible text, not only as a whole label.
  for (const auto& text : visibleTexts(*window))
    told = told || text.find(appText("en", "offlineKeepMailHint")) != std::string::npos;
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace velmorin
