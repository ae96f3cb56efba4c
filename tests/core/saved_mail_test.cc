// Saved mail as the user's choice: off unless turned on, deleted when turned off, one store per
// signed-in account, and the account's files gone before anyone hears that its session ended.
#include "core/storage/saved_mail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/app_scope.h"
#include "core/auth_store.h"
#include "core/mail_repository.h"
#include "core/settings_store.h"
#include "core/storage/preferences.h"
#include "support/await_task.h"
#include "support/data_folder.h"
#include "support/dev_service_fixture.h"
#include "support/memory_secure_store.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using testing::awaitTask;

// Builds a page holding one message whose subject is derived from the id, so "a1" gives "subject
// a1"; the page's optional second member is left empty.
MessagePage onePage(const std::string& id) {
  MessageListItem item;
  item.id = id;
  item.subject = "subject " + id;
  return MessagePage{{item}, std::nullopt};
}

// Each case rewrites preferences.json and loads a fresh SettingsStore. Only the exact JSON string
// "true" turns the preference on, so a missing key, "false", "TRUE" and "1" all read as off. A
// value set through one store is then read back by a second store on the same file.
TEST(KeepMailPreference, OffUnlessStoredOnAndKeptAcrossRuns) {
  const fs::path dir = testing::freshFolder("keep-mail-pref");
  const std::string path = (dir / "preferences.json").string();
  for (const auto& [stored, expected] : std::vector<std::pair<const char*, bool>>{
           {nullptr, false}, {"true", true}, {"false", false}, {"TRUE", false}, {"1", false}}) {
    nlohmann::json json = nlohmann::json::object();
    // A null entry leaves the key out entirely, which exercises the default.
    if (stored != nullptr) json["keep_mail_on_computer"] = stored;
    std::ofstream(path) << json.dump();
    SettingsStore settings(std::make_shared<PreferencesProvider>(path));
    awaitTask(settings.load());
    // The streamed text names the failing case and prints "(missing)" for the null one.
    EXPECT_EQ(settings.keepMailOnComputer(), expected) << (stored ? stored : "(missing)");
  }
  SettingsStore settings(std::make_shared<PreferencesProvider>(path));
  awaitTask(settings.load());
  // After the loop the file holds the "1" case; this write replaces it, and the other preferences
  // must keep their values.
  awaitTask(settings.setKeepMailOnComputer(true));
  SettingsStore again(std::make_shared<PreferencesProvider>(path));
  awaitTask(again.load());
  EXPECT_TRUE(again.keepMailOnComputer());
  EXPECT_TRUE(again.loadRemoteImages()) << "the other preferences are unaffected";
  fs::remove_all(dir);
}

// A store is handed out only while saving is enabled and an account is set. Switching accounts
// selects that account's database file, forgetAccount deletes one account's files, and disabling
// removes the whole folder.
TEST(SavedMail, StoreOnlyWhileOnAndSignedInOnePerAccount) {
  const fs::path dir = testing::freshFolder("saved-mail-holder");
  SavedMailOptions options;
  options.folder = dir / "saved";
  SavedMail saved(options);
  EXPECT_EQ(saved.store(), nullptr) << "off by default";
  saved.setAccount("a@example.test");
  EXPECT_EQ(saved.store(), nullptr);
  int notified = 0;
  // The subscription lives in a local for the rest of the test; enabling must notify exactly once.
  const Subscription listening = saved.subscribe([&] { ++notified; });
  awaitTask(saved.setEnabled(true));
  EXPECT_EQ(notified, 1);
  ASSERT_NE(saved.store(), nullptr);
  awaitTask(saved.store()->saveList(std::nullopt, onePage("a1"), SavedPage::first));
  // The flush is awaited before the existence check so that the saved page has been written out.
  awaitTask(saved.store()->flush());
  const fs::path fileA = SavedMailStore::databasePath(options.folder, "a@example.test");
  EXPECT_TRUE(fs::exists(fileA));

  // Another account has its own file and never reads the first one's mail.
  saved.setAccount("b@example.test");
  ASSERT_NE(saved.store(), nullptr);
  // A store for b reads back an empty first page, so it does not see a1.
  EXPECT_TRUE(awaitTask(saved.store()->loadList(std::nullopt)).data.empty());
  awaitTask(saved.store()->saveList(std::nullopt, onePage("b1"), SavedPage::first));
  awaitTask(saved.store()->flush());

  // Forgetting one account deletes its files only, and opens nothing for it again.
  awaitTask(saved.forgetAccount("b@example.test"));
  EXPECT_FALSE(fs::exists(SavedMailStore::databasePath(options.folder, "b@example.test")));
  // The side file with the "-wal" suffix next to the database must be gone too.
  EXPECT_FALSE(fs::exists(fs::path(SavedMailStore::databasePath(options.folder, "b@example.test").string() + "-wal")));
  EXPECT_TRUE(fs::exists(fileA));
  // b is still the current account, yet store() stays null once it has been forgotten.
  EXPECT_EQ(saved.store(), nullptr);

  // Turning it off deletes everything at once.
  saved.setAccount("a@example.test");
  ASSERT_NE(saved.store(), nullptr);
  // Switching back to a reopened a store; disabling now removes options.folder itself, including
  // fileA.
  awaitTask(saved.setEnabled(false));
  EXPECT_EQ(saved.store(), nullptr);
  EXPECT_FALSE(fs::exists(options.folder));
  fs::remove_all(dir);
}

// A signed-in run of the program's scope against the stand-in, saving mail.
class SavedMailSessionTest : public testing::DevServiceTest {
 protected:
  // Builds a full scope with in-memory secure storage and waits up to 10 s for settings and auth
  // to load. It then turns saving on, signs in and saves one page, so every test starts with the
  // account's database on disk.
  void SetUp() override {
    dir_ = testing::freshDataHome("saved-mail-session");
    PlatformChannels channels;
    channels.secureStorage = std::make_shared<testing::MemorySecureStore>();
    // The fields are, in order: the preferences path, the service base URL and the saved-mail
    // folder.
    AppScopeOptions options{(dir_ / "prefs.json").string(), service->baseUrl(), (dir_ / "saved").string()};
    scope_ = createAppScope(channels, options);
    ASSERT_TRUE(runMainLoopUntil([&] { return scope_->settings->loaded() && scope_->auth->loaded(); },
                                 std::chrono::seconds(10)));
    awaitTask(scope_->settings->setKeepMailOnComputer(true));
    awaitTask(scope_->auth->loginPassword(*scope_->api, "demo@velmorin.test", "velmorin-demo", ""));
    ASSERT_NE(scope_->savedMail->store(), nullptr);
    awaitTask(scope_->savedMail->store()->saveList(std::nullopt, onePage("m1"), SavedPage::first));
    awaitTask(scope_->savedMail->store()->flush());
    file_ = SavedMailStore::databasePath(dir_ / "saved", "demo@velmorin.test");
    ASSERT_TRUE(fs::exists(file_));
  }
  void TearDown() override {
    // The scope is released before the folder is removed, so that it lets go of its files first.
    scope_.reset();
    fs::remove_all(dir_);
  }

  // Whether the account's files were already gone when the session's end was heard.
  bool goneWhenHeard(const std::function<void()>& endSession) {
    // The first auth notification that reports signed-out records whether the database and its
    // "-wal" and "-shm" side files are already absent. The !gone check ignores later
    // notifications, and false is returned if no such notification arrives within 10 s.
    std::optional<bool> gone;
    const Subscription listening = scope_->auth->subscribe([&] {
      if (!scope_->auth->isAuthenticated() && !gone) {
        gone = !fs::exists(file_) && !fs::exists(file_.string() + "-wal") && !fs::exists(file_.string() + "-shm");
      }
    });
    endSession();
    EXPECT_TRUE(runMainLoopUntil([&] { return gone.has_value(); }, std::chrono::seconds(10)));
    return gone.value_or(false);
  }

  fs::path dir_;
  fs::path file_;
  std::shared_ptr<AppScope> scope_;
};

TEST_F(SavedMailSessionTest, SignOutDeletesTheAccountsFilesBeforeItIsHeard) {
  // Logout is spawned rather than awaited, so the listener hears the change while goneWhenHeard
  // runs the main loop.
  EXPECT_TRUE(goneWhenHeard([&] { spawn(scope_->auth->logout()); }));
  EXPECT_EQ(scope_->savedMail->store(), nullptr);
  EXPECT_TRUE(scope_->savedMail->enabled()) << "the choice itself stays";
}

TEST_F(SavedMailSessionTest, SessionEndedByTheServiceDeletesThemToo) {
  // Once the service revokes the session, the next request fails. Auth must then end the session,
  // delete the files before notifying, and record that the service ended it.
  service->revokeSessions();
  EXPECT_TRUE(goneWhenHeard([&] {
    spawn([](std::shared_ptr<MailRepository> repo) -> Task<void> {
      try {
        // The request's error is swallowed; only the side effect on auth matters here.
        auto request = repo->listAccounts();
        co_await std::move(request);
      } catch (...) {
      }
    }(scope_->mailRepository));
  }));
  EXPECT_TRUE(scope_->auth->sessionEndedByService());
}

TEST_F(SavedMailSessionTest, TurningTheSwitchOffDeletesEverySavedFile) {
  awaitTask(scope_->settings->setKeepMailOnComputer(false));
  // The deletion may finish later, so the main loop is polled for up to 10 s until the saved
  // folder is gone.
  ASSERT_TRUE(runMainLoopUntil([&] { return !fs::exists(dir_ / "saved"); }, std::chrono::seconds(10)));
  EXPECT_EQ(scope_->savedMail->store(), nullptr);
}

}  // namespace
}  // namespace velmorin
