// The application frame as a user meets it: loading, sign-in, workspace, settings, theme and
// language changes, sign-out and a session ended by the service.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/api_client.h"
#include "core/auth_store.h"
#include "core/locale_store.h"
#include "core/settings_store.h"
#include "core/token_storage.h"
#include "core/ui/app_root.h"
#include "features/auth/login_screen.h"
#include "features/settings/settings_screen.h"
#include "support/await_task.h"
#include "support/memory_secure_store.h"
#include "support/signed_in_app.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
namespace fs = std::filesystem;

// A secure store whose reads wait until the test lets them through.
class GatedSecureStore : public MemorySecureStore {
 public:
  // While gated, every call waits on the gate before going to the memory store. One complete
  // releases all waiting calls. gated is read on entry only, so calls made earlier pass straight
  // through.
  Task<nlohmann::json> invoke(std::string method, nlohmann::json args) override {
    if (gated) co_await gate.wait();
    co_return co_await MemorySecureStore::invoke(std::move(method), std::move(args));
  }
  bool gated = false;
  Completer<Unit> gate;
};

// Each test gets a fresh data folder and a new gated store. The app starts only in startApp, so a
// test can seed the store first.
class AppFrameTest : public AppScopeTest {
 protected:
  void SetUp() override {
    useFreshDataFolder("frame");
    store = std::make_shared<GatedSecureStore>();
  }

  // Starts the application frame in a window, as the entry point does.
  void startApp(std::optional<std::string> baseUrl = std::nullopt) {
    // The fixture's store is the secure storage, so its values outlive closeApp and a later
    // startApp within the same test.
    PlatformChannels channels;
    channels.secureStorage = store;
    createScope(channels, baseUrl);
    showRoot(1280, 720);
    settle();
  }
  bool waitForRoute(RootRouter::Route route) {
    return runUntil([&] { return root->router().route() == route; });
  }

  void signInWithPassword(const std::string& email, const std::string& password) {
    // Password mode is chosen through its toggle before the fields are filled.
    ASSERT_TRUE(waitForRoute(RootRouter::Route::signIn));
    click(*findByName<Gtk::ToggleButton>(*window, "Password"));
    typeInto(*findByName<Gtk::Entry>(*window, "EMAIL ADDRESS"), email);
    typeInto(*findByName<Gtk::Entry>(*window, "PASSWORD"), password);
    click(*findByName<Gtk::Button>(*window, "Sign in"));
  }

  std::shared_ptr<GatedSecureStore> store;
};

TEST_F(AppFrameTest, FirstStartShowsLoadingThenSignInInDarkTheme) {
  // A stored token whose read is held makes the frame wait in its loading route.
  store->values["velmorin_mail_token"] = "known-token";  // a session is stored but still being read
  store->gated = true;
  startApp();
  settle(std::chrono::milliseconds(200));
  // Settings and language load on their own while the token read is still held.
  EXPECT_TRUE(scope->settings->loaded());
  EXPECT_TRUE(scope->localeStore->loaded());
  EXPECT_EQ(root->router().route(), RootRouter::Route::loading);
  EXPECT_NE(findByName<Gtk::Spinner>(*window, "Loading"), nullptr);

  // The values are emptied before the gate opens, so the held read finds no session and sign-in
  // follows.
  store->values.clear();
  store->gate.complete(Unit{});
  ASSERT_TRUE(waitForRoute(RootRouter::Route::signIn));
  // A first start defaults to the dark theme and leaves the language unset.
  EXPECT_EQ(scope->settings->themeMode(), ThemeMode::dark);
  EXPECT_EQ(root->appearance().brightness(), Brightness::dark);
  EXPECT_FALSE(scope->localeStore->locale().has_value());
  EXPECT_TRUE(showsText(*window, "Sign in to Velmorin"));
  EXPECT_TRUE(showsText(*window, "Local test service at " + service->baseUrl()));
  screenshot(*window, "frame-sign-in-dark");
}

TEST_F(AppFrameTest, SignInToARealServiceSaysNothingOfATestService) {
  // A production base URL must keep test-service wording off every visible text.
  startApp("https://api.velmorin.example");
  ASSERT_TRUE(waitForRoute(RootRouter::Route::signIn));
  EXPECT_TRUE(showsText(*window, "Sign in to Velmorin"));
  for (const std::string& text : visibleTexts(*window)) {
    EXPECT_EQ(text.find("test service"), std::string::npos) << text;
  }
}

TEST_F(AppFrameTest, SignInViewDisablesEverythingWhileBusyAndShowsErrors) {
  startApp();
  ASSERT_TRUE(waitForRoute(RootRouter::Route::signIn));
  auto* email = findByName<Gtk::Entry>(*window, "EMAIL ADDRESS");
  typeInto(*email, "demo@velmorin");
  // "demo@velmorin" is refused before any request is sent.
  click(*findByName<Gtk::Button>(*window, "Get code"));
  EXPECT_TRUE(showsText(*window, "Enter a valid email address."));

  typeInto(*email, "demo@velmorin.test");
  // A 400 ms delay on request-code keeps the busy state long enough to check that the fields are
  // disabled.
  service->injectFault({{"path", "/v1/auth/request-code"}, {"delay_ms", 400}});
  email->activate();  // Enter submits
  settle();
  EXPECT_FALSE(email->get_sensitive());
  EXPECT_FALSE(findByName<Gtk::ToggleButton>(*window, "Password")->get_sensitive());
  ASSERT_TRUE(runUntil([&] { return email->get_sensitive(); }));
  EXPECT_TRUE(showsText(*window, "Code sent to demo@velmorin.test"));
  EXPECT_FALSE(email->get_editable()) << "the address is read-only once a code is sent";
  EXPECT_NE(findByName<Gtk::Entry>(*window, "CODE FROM EMAIL"), nullptr);
  // After a code is sent, resending is disabled for a 30 s countdown. On failure, the visible
  // texts are printed.
  auto* resend = findByName<Gtk::Button>(*window, "Send again in 30s");
  ASSERT_NE(resend, nullptr) << ::testing::PrintToString(visibleTexts(*window));
  EXPECT_FALSE(resend->get_sensitive());
  screenshot(*window, "frame-sign-in-code-sent");
}

TEST_F(AppFrameTest, SignInSettingsThemeLanguageAndSignOut) {
  startApp();
  signInWithPassword("demo@velmorin.test", "velmorin-demo");
  ASSERT_TRUE(waitForRoute(RootRouter::Route::workspace));
  EXPECT_NE(findByName<Gtk::Entry>(*window, "Search sender, subject or text"), nullptr) << "the workspace is shown";

  click(*findByName<Gtk::Button>(*window, "Settings"));
  settle(std::chrono::milliseconds(300));
  ASSERT_EQ(root->navigator().pageCount(), 1u);
  EXPECT_TRUE(showsText(*window, "Velmorin · Version 1.1.1 · build 15"));
  EXPECT_FALSE(showsText(*window, "Secure storage is unavailable")) << "the store works: no warning";

  // The toggle applies the theme at once, in the setting and in the drawn brightness.
  click(*findByName<Gtk::ToggleButton>(*window, "Light"));
  EXPECT_EQ(scope->settings->themeMode(), ThemeMode::light);
  EXPECT_EQ(root->appearance().brightness(), Brightness::light);
  screenshot(*window, "frame-settings-light");

  auto* language = findByName<Gtk::ComboBoxText>(*window, "Language");
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(language->get_active_id(), "system");
  // Arabic switches the default direction to right-to-left. It also switches GTK's own message
  // catalogue, seen through the "_Cancel" string of the gtk30 domain.
  language->set_active_id("ar");
  ASSERT_TRUE(runUntil([&] { return scope->localeStore->locale() == std::optional<std::string>("ar"); }));
  settle();
  EXPECT_EQ(Gtk::Widget::get_default_direction(), Gtk::TEXT_DIR_RTL);
  EXPECT_TRUE(showsText(*window, appText("ar", "settings")));
  // The toolkit's own labels (entry menus, file chooser) speak the chosen language too.
  EXPECT_NE(std::string(g_dgettext("gtk30", "_Cancel")), "_Cancel");
  screenshot(*window, "frame-settings-arabic");
  // Going back to "system" clears the locale and reverses both the direction and the GTK
  // catalogue.
  language->set_active_id("system");
  ASSERT_TRUE(runUntil([&] { return !scope->localeStore->locale().has_value(); }));
  EXPECT_EQ(Gtk::Widget::get_default_direction(), Gtk::TEXT_DIR_LTR);
  EXPECT_EQ(std::string(g_dgettext("gtk30", "_Cancel")), "_Cancel");

  click(*findByName<Gtk::ToggleButton>(*window, "Dark"));
  EXPECT_EQ(root->appearance().brightness(), Brightness::dark);
  screenshot(*window, "frame-settings-dark");

  auto* logout = findByName<Gtk::Button>(*window, "Log out");
  click(*logout);
  ASSERT_TRUE(waitForRoute(RootRouter::Route::signIn));
  // Signing out moves the route to sign-in, but the user's own Settings page stays open on top.
  EXPECT_EQ(root->navigator().pageCount(), 1u) << "settings stays open over the sign-in screen";
  EXPECT_TRUE(runUntil([&] { return showsText(*window, "—"); }));
  click(*logout);  // harmless a second time
  settle(std::chrono::milliseconds(200));
  // The second click on Log out leaves the user signed out.
  EXPECT_FALSE(scope->auth->isAuthenticated());
  // Escape closes the remaining Settings page and shows the sign-in screen.
  pressKey(*window, GDK_KEY_Escape);
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(root->navigator().pageCount(), 0u);
  EXPECT_TRUE(showsText(*window, "Sign in to Velmorin"));
}

TEST_F(AppFrameTest, SessionSurvivesRestartAndA401EndsIt) {
  startApp();
  signInWithPassword("demo@velmorin.test", "velmorin-demo");
  ASSERT_TRUE(waitForRoute(RootRouter::Route::workspace));
  closeApp();

  // The restart reuses the same store, so the saved session leads straight back to the workspace.
  startApp();  // a new run over the same secure store
  ASSERT_TRUE(waitForRoute(RootRouter::Route::workspace));
  EXPECT_EQ(scope->auth->email(), "demo@velmorin.test");

  // Pages and a dialog of the session are open when the service ends it.
  click(*findByName<Gtk::Button>(*window, "Settings"));
  settle(std::chrono::milliseconds(300));
  ASSERT_EQ(root->navigator().pageCount(), 1u);
  // A dialog opened during the session; its task must end when the session ends.
  Task<std::any> dialog = root->navigator().showDialog(Gtk::make_managed<Gtk::Label>("a dialog of the session"));
  settle();

  // Revoking sessions through the test control makes the next authorised call fail with 401.
  service->request("POST", "/test-control/revoke-sessions");
  try {
    awaitTask(scope->api->authGet("/v1/dashboard/mail/accounts"));
    ADD_FAILURE() << "the revoked session still worked";
  } catch (const ApiException& error) {
    EXPECT_EQ(error.statusCode(), 401);
  }
  EXPECT_TRUE(waitForRoute(RootRouter::Route::signIn));
  // The 401 removes the stored token, closes every page and the dialog, and ends the dialog's task
  // with no value.
  EXPECT_TRUE(store->values.empty()) << "the stored session is removed";
  // Everything of the ended session is closed; the sign-in screen says why.
  EXPECT_EQ(root->navigator().pageCount(), 0u);
  EXPECT_FALSE(root->navigator().hasDialog());
  ASSERT_TRUE(runUntil([&] { return dialog.done(); }));
  EXPECT_FALSE(dialog.result().has_value());
  EXPECT_TRUE(runUntil([&] { return showsText(*window, "Your session has ended. Please sign in again."); }));
  EXPECT_FALSE(showsText(*window, "a dialog of the session"));
  screenshot(*window, "frame-session-ended");

  // Signing in again clears the sentence.
  signInWithPassword("demo@velmorin.test", "velmorin-demo");
  ASSERT_TRUE(waitForRoute(RootRouter::Route::workspace));
  // A new sign-in clears the flag behind the session-ended sentence.
  EXPECT_FALSE(scope->auth->sessionEndedByService());
}

TEST_F(AppFrameTest, AFailureNobodyAwaitedIsANotice) {
  startApp();
  ASSERT_TRUE(waitForRoute(RootRouter::Route::signIn));
  // A spawned task that nobody awaits and that throws becomes a notice. A runtime_error is shown
  // as "Something went wrong: " plus its message.
  spawn([]() -> Task<void> {
    // The sleep makes the throw happen on a later loop turn, after spawn has returned.
    co_await sleepFor(std::chrono::milliseconds(10));
    throw std::runtime_error("the disk is full");
  }());
  EXPECT_TRUE(runUntil([&] { return root->navigator().currentNotice() == "Something went wrong: the disk is full"; }));
  spawn([]() -> Task<void> {
    co_await nextTurn();
    // A decode failure maps to the fixed badAnswer text rather than to its own message.
    throw ApiDecodeException("not JSON");
  }());
  EXPECT_TRUE(runUntil([&] { return root->navigator().currentNotice() == appText("en", "badAnswer"); }));
}

TEST_F(AppFrameTest, SignOutTheSecureStoreCannotFinishIsToldAndFinishedNextStart) {
  // A store whose deletes fail: the token would stay and sign the user back in.
  struct StickyStore : GatedSecureStore {
    // Every delete throws while sticky is set, so sign-out cannot remove the token.
    Task<nlohmann::json> invoke(std::string method, nlohmann::json args) override {
      if (method == "delete" && sticky) throw PlatformChannelError("timeout", "no answer");
      co_return co_await GatedSecureStore::invoke(std::move(method), std::move(args));
    }
    bool sticky = true;
  };
  auto sticky = std::make_shared<StickyStore>();
  store = sticky;
  startApp();
  signInWithPassword("demo@velmorin.test", "velmorin-demo");
  ASSERT_TRUE(waitForRoute(RootRouter::Route::workspace));
  // The workspace places its Settings button once its first render has run.
  ASSERT_TRUE(runUntil([&] { return findByName<Gtk::Button>(*window, "Settings") != nullptr; }));
  click(*findByName<Gtk::Button>(*window, "Settings"));
  settle(std::chrono::milliseconds(300));
  click(*findByName<Gtk::Button>(*window, "Log out"));
  ASSERT_TRUE(waitForRoute(RootRouter::Route::signIn));
  // The frame still goes to sign-in and shows the incomplete-sign-out notice, while the token
  // stays in the store.
  EXPECT_TRUE(runUntil([&] { return root->navigator().currentNotice() == appText("en", "signOutIncomplete"); }));
  EXPECT_EQ(root->navigator().pageCount(), 1u) << "the user's own sign-out keeps the page";
  EXPECT_FALSE(sticky->values.empty());
  closeApp();

  // With deletes working again, the next start finishes the pending sign-out instead of restoring
  // the session.
  sticky->sticky = false;
  startApp();
  EXPECT_TRUE(waitForRoute(RootRouter::Route::signIn)) << "not signed back in";
  EXPECT_TRUE(runUntil([&] { return sticky->values.empty(); })) << "the start finished the sign-out";
}

TEST_F(AppFrameTest, FallbackWarningOnlyAfterTheSessionWentToTheFile) {
  // A secure store that fails every call: the session goes to the protected file.
  struct FailingStore : PlatformChannel {
    // The unreachable co_return makes invoke a coroutine, so the throw happens inside the
    // coroutine body rather than in the call that creates the Task.
    Task<nlohmann::json> invoke(std::string, nlohmann::json) override {
      throw PlatformChannelError("secret_service", "not available");
      co_return nullptr;
    }
  };
  PlatformChannels channels;
  channels.secureStorage = std::make_shared<FailingStore>();
  // The scope is built by hand because the fixture's store member only holds a GatedSecureStore.
  scope = createAppScope(
      channels, AppScopeOptions{(dir / "prefs.json").string(), service->baseUrl(), (dir / "saved-mail").string()});
  window = std::make_unique<Gtk::Window>();
  root = std::make_unique<AppRoot>(scope);
  window->add(root->widget());
  window->show();
  signInWithPassword("demo@velmorin.test", "velmorin-demo");
  ASSERT_TRUE(waitForRoute(RootRouter::Route::workspace));
  // The failed store pushed the session into the fallback file, and only then does Settings show
  // the warning.
  EXPECT_TRUE(scope->tokenStorage->usingFallback());
  click(*findByName<Gtk::Button>(*window, "Settings"));
  settle(std::chrono::milliseconds(300));
  EXPECT_TRUE(showsText(*window, "Secure storage is unavailable; a protected local file is being used."));
}

}  // namespace
}  // namespace velmorin
