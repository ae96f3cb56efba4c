// The program's view signed in to the stand-in service: a stored session in an in-memory
// secure store, the application root in a window, up to the workspace route.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/app_scope.h"
#include "core/ui/app_root.h"
#include "support/dev_service_fixture.h"
#include "support/memory_secure_store.h"
#include "view_support.h"

namespace velmorin::testing {

class SignedInAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = new DevService(); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }

  // Call with ASSERT_NO_FATAL_FAILURE from SetUp; `name` keeps each suite's data folder apart.
  void startSignedIn(const std::string& name, int width, int height) {
    service->reset();
    dir = std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    g_setenv("XDG_DATA_HOME", dir.c_str(), TRUE);
    g_setenv("LANGUAGE", "en", TRUE);
    auto store = std::make_shared<MemorySecureStore>();
    store->values["velmorin_mail_token"] = service->signIn();
    store->values["velmorin_mail_email"] = "demo@velmorin.test";
    PlatformChannels channels;
    channels.secureStorage = store;
    scope = createAppScope(channels, AppScopeOptions{(dir / "prefs.json").string(), service->baseUrl()});
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    root = std::make_unique<AppRoot>(scope);
    window->add(root->widget());
    root->attachToWindow(*window);
    window->show();
    ASSERT_TRUE(runUntil([&] { return root->router().route() == RootRouter::Route::workspace; }));
  }

  void TearDown() override {
    while (root && root->navigator().hasDialog()) root->navigator().closeDialog();
    // The window takes its content with it, as when the user closes it; then the root.
    window.reset();
    root.reset();
    scope.reset();
    std::filesystem::remove_all(dir);
  }

  static inline DevService* service = nullptr;
  std::filesystem::path dir;
  std::shared_ptr<AppScope> scope;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<AppRoot> root;
};

}  // namespace velmorin::testing
