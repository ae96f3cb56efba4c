// The program's view against the stand-in service. AppScopeTest gives each test a fresh data
// folder (texts in English) and the program's scope over the channels a suite chooses;
// SignedInAppTest is the application root in a window, signed in with a stored session of the
// demo account, up to the workspace route.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app_scope.h"
#include "core/ui/app_root.h"
#include "features/mail/mail_shell.h"
#include "support/data_folder.h"
#include "support/dev_service_fixture.h"
#include "support/memory_secure_store.h"
#include "support/view_support.h"

namespace velmorin::testing {

class AppScopeTest : public DevServiceTest {
 protected:
  // A fresh data folder for this test; `name` keeps each suite's folder apart.
  void useFreshDataFolder(const std::string& name) { dir = freshDataHome(name); }

  // A secure store that holds a fresh session of the demo account.
  std::shared_ptr<MemorySecureStore> signedInStore() {
    auto store = std::make_shared<MemorySecureStore>();
    store->values["velmorin_mail_token"] = service->signIn();
    store->values["velmorin_mail_email"] = "demo@velmorin.test";
    return store;
  }

  // The program's scope over `channels`, talking to `baseUrl` (the stand-in by default).
  void createScope(const PlatformChannels& channels, const std::optional<std::string>& baseUrl = std::nullopt) {
    scope = createAppScope(channels, AppScopeOptions{(dir / "prefs.json").string(),
                                                     baseUrl.value_or(service->baseUrl()), savedMailFolder().string()});
  }

  // This test's saved mail, apart from the user's own.
  std::filesystem::path savedMailFolder() const { return dir / "saved-mail"; }

  // The application root in a shown window, as the entry point makes it.
  void showRoot(int width, int height) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    root = std::make_unique<AppRoot>(scope);
    window->add(root->widget());
    root->attachToWindow(*window);
    window->show();
  }

  // The workspace on screen once its inbox has loaded messages; null if it does not in time.
  MailShell* waitForInbox() {
    MailShell* shell = nullptr;
    runUntil([&] {
      const auto shells = allOf<MailShell>(*window, true);
      shell = shells.empty() ? nullptr : shells.front();
      return shell != nullptr && !shell->state().loadingAccounts() && !shell->state().loadingMessages() &&
             !shell->state().messages().empty();
    });
    return shell != nullptr && !shell->state().messages().empty() ? shell : nullptr;
  }

  // The window takes its content with it, as when the user closes it; then the root.
  void closeApp() {
    while (root && root->navigator().hasDialog()) root->navigator().closeDialog();
    window.reset();
    root.reset();
    scope.reset();
  }

  void TearDown() override {
    closeApp();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  std::shared_ptr<AppScope> scope;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<AppRoot> root;
};

class SignedInAppTest : public AppScopeTest {
 protected:
  // Call with ASSERT_NO_FATAL_FAILURE from SetUp.
  void startSignedIn(const std::string& name, int width, int height) {
    useFreshDataFolder(name);
    PlatformChannels channels;
    channels.secureStorage = signedInStore();
    createScope(channels);
    showRoot(width, height);
    ASSERT_TRUE(runUntil([&] { return root->router().route() == RootRouter::Route::workspace; }));
  }

  // The same, up to the inbox with its first messages; `shell` is the workspace then.
  void startAtInbox(const std::string& name, int width, int height) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn(name, width, height));
    shell = waitForInbox();
    ASSERT_NE(shell, nullptr);
  }

  MailShell* shell = nullptr;
};

}  // namespace velmorin::testing
