// The settings page's switches: remote images shows the stored choice, changes it, and the
// choice outlives the page; keeping mail on this computer is off by default, kept, and deletes
// the saved mail when turned off; new-mail notifications are on by default and kept.
#include "features/settings/settings_screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/auth_store.h"
#include "core/locale_store.h"
#include "core/settings_store.h"
#include "core/storage/saved_mail.h"
#include "core/ui/appearance.h"
#include "support/await_task.h"
#include "support/data_folder.h"
#include "support/memory_secure_store.h"
#include "support/signed_in_app.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
namespace fs = std::filesystem;

// No session is stored here, so only the settings and locale stores are awaited before the page is
// built.
TEST(SettingsScreenRemoteImages, SwitchShowsChangesAndKeepsTheChoice) {
  const fs::path dir = freshDataHome("settings-screen");
  PlatformChannels channels;
  channels.secureStorage = std::make_shared<MemorySecureStore>();
  const std::string prefs = (dir / "prefs.json").string();
  // Prefs file, base URL and saved-mail folder all sit under dir, which the test removes at the
  // end.
  auto scope = createAppScope(channels, AppScopeOptions{prefs, "http://127.0.0.1:9", (dir / "saved").string()});
  ASSERT_TRUE(runUntil([&] { return scope->settings->loaded() && scope->localeStore->loaded(); }));
  // Kept alive while the page is shown and the language changes; it is released only after the
  // window.
  auto appearance = std::make_unique<AppearanceController>(scope);
  Navigator navigator;
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(800, 900);
  window->add(navigator.widget());
  auto* screen = Gtk::make_managed<SettingsScreen>(AppContext{scope, &navigator});
  navigator.setRoot(screen);
  window->show_all();
  settle();

  // Looked up by accessible name, so the assertion also checks the switch is labelled for
  // assistive tools.
  auto* toggle = findByName<Gtk::Switch>(*window, "Load remote images");
  ASSERT_NE(toggle, nullptr) << "the switch carries its accessible name";
  EXPECT_TRUE(toggle->get_can_focus());
  EXPECT_TRUE(toggle->get_active()) << "remote images load by default";
  EXPECT_TRUE(showsText(*window, "Remote images can tell the sender when and where you read a message."));

  toggle->set_active(false);
  // The file is written asynchronously, so it is polled; parsing without exceptions gives a
  // discarded value on a half-written file, and is_object rejects it.
  ASSERT_TRUE(runUntil([&] {
    std::ifstream in(prefs);
    const auto stored = nlohmann::json::parse(in, nullptr, false);
    return stored.is_object() && stored.value("load_remote_images", "") == "false";
  }));
  EXPECT_FALSE(scope->settings->loadRemoteImages());

  // A change from elsewhere shows at once; the texts follow the language.
  auto on = scope->settings->setLoadRemoteImages(true);
  settle();
  EXPECT_TRUE(toggle->get_active());
  spawn(scope->localeStore->setLocale(std::string("ar")));
  ASSERT_TRUE(runUntil([&] { return scope->localeStore->effectiveLanguage() == "ar"; }));
  settle();
  // After the switch to "ar" the switch is found by its Arabic name, so the labels were replaced,
  // not only the text beside them.
  EXPECT_NE(findByName<Gtk::Switch>(*window, appText("ar", "loadRemoteImages")), nullptr);
  EXPECT_TRUE(showsText(*window, appText("ar", "privacy")));
  screenshot(*window, "settings-arabic");

  // Page, window and appearance go first, then the setter's task is awaited, and only then is the
  // scope it uses released.
  navigator.setRoot(nullptr);
  window.reset();
  appearance.reset();
  ASSERT_TRUE(runUntil([&] { return on.done(); }));
  scope.reset();
  fs::remove_all(dir);
}

// Same bare scope as the remote-images test; this switch's default is on.
TEST(SettingsScreenNewMail, SwitchIsOnByDefaultAndKeepsTheChoice) {
  const fs::path dir = freshDataHome("settings-new-mail");
  PlatformChannels channels;
  channels.secureStorage = std::make_shared<MemorySecureStore>();
  const std::string prefs = (dir / "prefs.json").string();
  auto scope = createAppScope(channels, AppScopeOptions{prefs, "http://127.0.0.1:9", (dir / "saved").string()});
  ASSERT_TRUE(runUntil([&] { return scope->settings->loaded() && scope->localeStore->loaded(); }));
  Navigator navigator;
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(800, 900);
  window->add(navigator.widget());
  navigator.setRoot(Gtk::make_managed<SettingsScreen>(AppContext{scope, &navigator}));
  window->show_all();
  settle();

  auto* toggle = findByName<Gtk::Switch>(*window, "Notify me of new mail");
  ASSERT_NE(toggle, nullptr) << "the switch carries its accessible name";
  EXPECT_TRUE(toggle->get_active()) << "on by default";
  EXPECT_TRUE(showsText(*window, appText("en", "newMailNotificationsHint")));
  toggle->set_active(false);
  // Same polling as above: the choice is in the file only once the asynchronous write has
  // finished.
  ASSERT_TRUE(runUntil([&] {
    std::ifstream in(prefs);
    const auto stored = nlohmann::json::parse(in, nullptr, false);
    return stored.is_object() && stored.value("new_mail_notifications", "") == "false";
  }));
  EXPECT_FALSE(scope->settings->newMailNotifications());

  navigator.setRoot(nullptr);
  window.reset();
  scope.reset();
  fs::remove_all(dir);
}

// Supplies the signed-in scope, window and root; keeping mail needs a session because the saved
// mail belongs to an account.
class SettingsScreenKeepMail : public AppScopeTest {};

TEST_F(SettingsScreenKeepMail, SwitchIsOffByDefaultKeptAndDeletesWhenTurnedOff) {
  useFreshDataFolder("saved-mail-switch");
  PlatformChannels channels;
  channels.secureStorage = signedInStore();
  createScope(channels);
  ASSERT_TRUE(runUntil([&] { return scope->settings->loaded() && scope->auth->loaded(); }));
  showRoot(800, 900);
  // The page is pushed only once the root reaches the workspace, so it opens over the signed-in
  // view.
  ASSERT_TRUE(runUntil([&] { return root->router().route() == RootRouter::Route::workspace; }));
  auto page = root->navigator().push(Gtk::make_managed<SettingsScreen>(root->context()));
  settle();

  auto* toggle = findByName<Gtk::Switch>(*window, "Keep mail on this computer");
  ASSERT_NE(toggle, nullptr) << "the switch carries its accessible name";
  EXPECT_TRUE(showsText(*window, "Keep mail on this computer"));
  EXPECT_FALSE(toggle->get_active()) << "off by default";
  EXPECT_TRUE(toggle->get_can_focus());

  toggle->set_active(true);
  ASSERT_TRUE(runUntil([&] {
    std::ifstream in(dir / "prefs.json");
    const auto stored = nlohmann::json::parse(in, nullptr, false);
    return stored.is_object() && stored.value("keep_mail_on_computer", "") == "true";
  }));
  // Once keeping is on the scope has a store; flushing it makes the saved folder appear on disk.
  ASSERT_NE(scope->savedMail->store(), nullptr);
  awaitTask(scope->savedMail->store()->flush());
  ASSERT_TRUE(fs::exists(savedMailFolder()));

  toggle->set_active(false);
  // Deleting happens asynchronously after the switch turns off, so the folder's absence is polled.
  ASSERT_TRUE(runUntil([&] { return !fs::exists(savedMailFolder()); })) << "turning it off deletes the saved mail";
  EXPECT_FALSE(scope->settings->keepMailOnComputer());

  spawn(scope->localeStore->setLocale(std::string("ar")));
  ASSERT_TRUE(runUntil([&] { return scope->localeStore->effectiveLanguage() == "ar"; }));
  settle();
  // The switch must still be found after the language changes, by its Arabic name.
  EXPECT_NE(findByName<Gtk::Switch>(*window, appText("ar", "keepMailOnComputer")), nullptr);
}

}  // namespace
}  // namespace velmorin
