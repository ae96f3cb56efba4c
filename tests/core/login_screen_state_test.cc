/*
 * Drives the sign-in screen's state object against a local development service over real HTTP. The
 * fixture builds an in-memory secure store, an auth store loaded from it, and an API client whose
 * token source and logout handler both come from that auth store. It then creates the screen state
 * with a callback that reads the fixture's current language. Each test fills the state's public
 * fields, picks a mode with selectMode, calls submit and reads error(), codeSent(), busy() and the
 * like. Faults injected into the service shape the answers, and some tests spin the main loop to
 * watch timers and the asynchronous sign-out.
 */
#include "features/auth/login_screen_state.h"

#include <gtest/gtest.h>

#include "core/api_client.h"
#include "core/auth_store.h"
#include "core/token_storage.h"
#include "support/await_task.h"
#include "support/dev_service_fixture.h"
#include "support/memory_secure_store.h"

namespace velmorin {
namespace {

using velmorin::testing::awaitTask;
using velmorin::testing::DevServiceTest;
using velmorin::testing::MemorySecureStore;

class LoginScreenStateTest : public DevServiceTest {
 protected:
  void SetUp() override {
    // Points the XDG user data directory at the test's temporary folder, so code that resolves
    // that directory through XDG_DATA_HOME writes there and not into the real home.
    g_setenv("XDG_DATA_HOME", ::testing::TempDir().c_str(), TRUE);
    store = std::make_shared<MemorySecureStore>();
    auth = std::make_shared<AuthStore>(std::make_shared<TokenStorage>(store));
    // Awaited before the client and the screen exist, so the auth store has finished reading the
    // empty secure store before anything asks whether it is signed in.
    awaitTask(auth->load());
    ApiClientOptions options;
    options.baseUrl = service->baseUrl();
    api = std::make_shared<ApiClient>(authTokenSource(auth), authLogoutHandler(auth), options);
    // The lambda reads the `language` member on every call, so a test that changes it after SetUp
    // (as the emailed-code test does with "ru") still takes effect.
    state = LoginScreenState::create(auth, api, [this] { return language; });
  }

  // A null result only means no message is shown; it does not mean the user is signed in. The
  // first authenticator step, for one, returns null while asking for another code.
  std::optional<ScreenText> submit(bool resend = false) {
    awaitTask(state->submit(resend));
    return state->error();
  }

  std::shared_ptr<MemorySecureStore> store;
  std::shared_ptr<AuthStore> auth;
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<LoginScreenState> state;
  std::string language = "en";
};

TEST_F(LoginScreenStateTest, SaysWhyWhenTheServiceEndedTheSession) {
  // Signed in, then the service stops honouring the token.
  state->email = "demo@velmorin.test";
  state->password = "velmorin-demo";
  // Passing true selects the password mode and false the emailed-code mode, as the later tests
  // that switch back to the code field show.
  state->selectMode(true);
  EXPECT_EQ(submit(), std::nullopt);
  ASSERT_TRUE(auth->isAuthenticated());
  service->revokeSessions();
  // Once the service has revoked the session, an authenticated request fails, and the client
  // passes the failure on to the logout handler wired in SetUp.
  EXPECT_THROW(awaitTask(api->authGet("/v1/dashboard/mail/accounts")), ApiException);
  // The sign-out that the failed request causes lands asynchronously, so the main loop must run
  // before the auth store reports it.
  ASSERT_TRUE(runMainLoopUntil([&] { return !auth->isAuthenticated(); }, std::chrono::seconds(5)));

  // The sign-in screen the router now shows says why, in the language in effect.
  auto after = LoginScreenState::create(auth, api, [this] { return language; });
  ASSERT_TRUE(after->error().has_value());
  EXPECT_EQ(after->error(), ScreenText::key("sessionEnded"));
  EXPECT_EQ(after->error()->resolve("en"), "Your session has ended. Please sign in again.");

  // Signing in again, then out by the user's own hand: no such sentence.
  after->email = "demo@velmorin.test";
  after->password = "velmorin-demo";
  after->selectMode(true);
  awaitTask(after->submit());
  ASSERT_TRUE(auth->isAuthenticated());
  awaitTask(auth->logout());
  // A sign-out the user asked for leaves no reason behind, so a screen created afterwards has no
  // error, unlike one created after the service ended the session.
  EXPECT_EQ(LoginScreenState::create(auth, api, [this] { return language; })->error(), std::nullopt);
}

TEST_F(LoginScreenStateTest, AddressAndCodePatterns) {
  struct Case {
    const char* email;
    bool valid;
  };
  // The accepted addresses need exactly one @, no white space (the no-break space included), and a
  // domain with a dot that does not end in one.
  for (const Case& c : {Case{"user@example.com", true}, Case{"a@b.c", true}, Case{"user@localhost", false},
                        Case{"user@example.", false}, Case{"@example.com", false}, Case{"us er@example.com", false},
                        Case{"user@@example.com", false}, Case{"user@exa\u00a0mple.com", false},
                        Case{"user@ex.am.ple", true}, Case{"", false}}) {
    EXPECT_EQ(LoginScreenState::isValidEmail(c.email), c.valid) << c.email;
  }
  // A code is exactly six ASCII digits; a leading zero counts, while Arabic-Indic digits do not.
  EXPECT_TRUE(LoginScreenState::isValidCode("012345"));
  EXPECT_FALSE(LoginScreenState::isValidCode("12345"));
  EXPECT_FALSE(LoginScreenState::isValidCode("1234567"));
  EXPECT_FALSE(LoginScreenState::isValidCode("12a456"));
  EXPECT_FALSE(LoginScreenState::isValidCode("١٢٣٤٥٦")) << "only ASCII digits";
}

TEST_F(LoginScreenStateTest, NamesTheServiceOnlyWhenItRunsOnThisMachine) {
  struct Case {
    const char* url;
    bool loopback;
  };
  for (const Case& c :
       {Case{"http://127.0.0.1:8787", true}, Case{"http://127.8.9.10", true}, Case{"http://localhost:8080", true},
        Case{"http://LocalHost", true}, Case{"http://[::1]:8787", true}, Case{"https://api.velmorin.com", false},
        Case{"https://127.0.0.1.example.com", false}, Case{"https://localhost.example.com", false},
        Case{"https://10.0.0.1", false}, Case{"http://0.0.0.0:8787", false},
        Case{"https://user@127.0.0.1@example.com", false}, Case{"not a url", false}, Case{"", false}}) {
    EXPECT_EQ(isLoopbackUrl(c.url), c.loopback) << c.url;
  }

  // The stand-in listens on loopback: the screen names it.
  EXPECT_EQ(state->localServiceUrl(), service->baseUrl());
  ApiClientOptions remote;
  remote.baseUrl = "https://api.velmorin.example";
  auto remoteApi = std::make_shared<ApiClient>(authTokenSource(auth), authLogoutHandler(auth), remote);
  // localServiceUrl gives the base URL only when the client's base URL is loopback, and null for a
  // remote one.
  EXPECT_EQ(LoginScreenState::create(auth, remoteApi, [] { return std::string("en"); })->localServiceUrl(),
            std::nullopt);
}

TEST_F(LoginScreenStateTest, InvalidAddressSendsNothing) {
  state->email = "user@localhost";
  EXPECT_EQ(submit(), ScreenText::key("invalidEmail"));
  EXPECT_FALSE(state->codeSent());
  EXPECT_FALSE(service->latestLoginCode("user@localhost").has_value());
}

TEST_F(LoginScreenStateTest, EmailedCodeFlowWithCountdownAndTrimmedCode) {
  language = "ru";
  // The padded address is trimmed before it is sent: the service's latest code is then looked up
  // under the bare address.
  state->email = "  demo@velmorin.test ";
  EXPECT_EQ(state->mainButtonKey(), "getCode");
  EXPECT_EQ(submit(), std::nullopt);
  ASSERT_TRUE(state->codeSent());
  EXPECT_TRUE(state->emailReadOnly());
  // After a code is sent, the address is locked, a 30-second resend countdown starts and the main
  // button changes from "getCode" to "enter".
  EXPECT_EQ(state->resendSeconds(), 30);
  EXPECT_TRUE(state->resendTimerRunning());
  EXPECT_EQ(state->mainButtonKey(), "enter");

  state->code = "12345";
  // A five-digit code is refused on the screen itself with enterSixDigit, so no sign-in is
  // attempted.
  EXPECT_EQ(submit(), ScreenText::key("enterSixDigit"));
  EXPECT_FALSE(auth->isAuthenticated());

  // Switching modes and back keeps the sent code's step.
  state->selectMode(true);
  // Switching to password mode and back keeps the step of the code already sent, so the code field
  // is still shown.
  state->selectMode(false);
  EXPECT_TRUE(state->showCodeField());

  auto code = service->latestLoginCode("demo@velmorin.test");
  ASSERT_TRUE(code.has_value());
  // Spaces around the emailed code are trimmed before it is submitted.
  state->code = " " + *code + "  ";
  EXPECT_EQ(submit(), std::nullopt);
  EXPECT_TRUE(auth->isAuthenticated());
  EXPECT_EQ(auth->email(), "demo@velmorin.test");
  EXPECT_FALSE(state->busy());
}

TEST_F(LoginScreenStateTest, ResendCountsDownAndTheScreenGoneStopsIt) {
  state->email = "demo@velmorin.test";
  submit();
  ASSERT_TRUE(state->codeSent());
  // The countdown drops from 30 to 29 in real time, which proves the timer is attached to the
  // default main loop.
  ASSERT_TRUE(runMainLoopUntil([&] { return state->resendSeconds() == 29; }, std::chrono::seconds(3)));
  // The countdown timer holds only a weak reference: the screen goes away with its owner, and
  // the timer's next ticks find nothing to touch (a use after free shows under the sanitizers).
  // The tick that notifies runs from the countdown's own main loop source: keep hold of it.
  GSource* tick = nullptr;
  // The first notification that arrives from inside a main loop source comes from the countdown's
  // tick. Taking a reference keeps the GSource structure valid, so g_source_is_destroyed can still
  // be asked after the source has been removed.
  const Subscription listening = state->subscribe([&] {
    if (tick == nullptr && g_main_current_source() != nullptr) tick = g_source_ref(g_main_current_source());
  });
  ASSERT_TRUE(runMainLoopUntil([&] { return tick != nullptr; }, std::chrono::seconds(3)));
  std::weak_ptr<LoginScreenState> weak = state;
  state.reset();
  // Expiry right after the reset proves nothing else, the timer included, held a strong reference
  // to the screen.
  EXPECT_TRUE(weak.expired());
  // The timer must notice its screen is gone on a following tick and destroy its own source within
  // 1.5 seconds.
  EXPECT_TRUE(runMainLoopUntil([&] { return g_source_is_destroyed(tick) != FALSE; }, std::chrono::milliseconds(1500)))
      << "the countdown outlived its screen";
  g_source_unref(tick);
}

TEST_F(LoginScreenStateTest, AuthenticatorRequiredThenInvalid) {
  state->selectMode(true);
  state->email = "totp@velmorin.test";
  state->password = "velmorin-demo";
  // A sign-in that needs an authenticator code first returns no message, only totpRequired.
  EXPECT_EQ(submit(), std::nullopt) << "the first answer asks for the code without a message";
  EXPECT_TRUE(state->totpRequired());
  state->authenticatorCode = "000000";
  // A wrong authenticator code keeps the authenticator step and reports badTotp; the padded
  // correct code afterwards is trimmed.
  EXPECT_EQ(submit(), ScreenText::key("badTotp"));
  EXPECT_TRUE(state->totpRequired());
  state->authenticatorCode = " 123456 ";
  EXPECT_EQ(submit(), std::nullopt);
  EXPECT_TRUE(auth->isAuthenticated());
}

TEST_F(LoginScreenStateTest, PasswordRulesAndWrongPassword) {
  state->selectMode(true);
  state->email = "demo@velmorin.test";
  // An empty password is caught on the screen with enterPassword before any request is made.
  EXPECT_EQ(submit(), ScreenText::key("enterPassword"));
  state->password = "   ";  // not trimmed, so not empty: sent as typed and refused by the service
  EXPECT_EQ(submit(), ScreenText::key("badCredentials"));
  EXPECT_FALSE(auth->isAuthenticated());
  EXPECT_EQ(state->password, "   ") << "a failed sign-in leaves the fields as they were";
}

TEST_F(LoginScreenStateTest, FailureMessagesInTheirOrder) {
  state->selectMode(true);
  state->email = "demo@velmorin.test";
  state->password = "velmorin-demo";
  struct Case {
    nlohmann::json fault;
    ScreenText expected;
  };
  const std::string path = "/v1/auth/login-password";
  for (const Case& c : {
           // Without retry_after, the rate-limit message says 15 minutes. A retry_after of "61"
           // seconds is shown as 2 minutes, not 1.
           Case{{{"status", 429}, {"error", "slow down"}}, ScreenText::key("rateLimit", {{"minutes", "15"}})},
           Case{{{"status", 429}, {"error", "slow down"}, {"retry_after", "61"}},
                ScreenText::key("rateLimit", {{"minutes", "2"}})},
           Case{{{"status", 400}, {"error", "invalid or expired login code"}}, ScreenText::key("badCode")},
           Case{{{"status", 500}, {"error", "boom"}}, ScreenText::key("loginFailed")},
           Case{{{"status", 200}, {"malformed", true}}, ScreenText::key("loginFailed")},
       }) {
    // The case is const, so the fault is copied before the endpoint path is added. The path limits
    // the fault to the password sign-in request.
    nlohmann::json fault = c.fault;
    fault["path"] = path;
    service->injectFault(fault);
    EXPECT_EQ(submit(), c.expected) << fault.dump();
  }

  // A request that found nobody listening.
  ApiClientOptions nowhere;
  // No service listens on this loopback port, so the request fails to connect and the screen
  // reports unreachable.
  nowhere.baseUrl = "http://127.0.0.1:9";
  auto unreachable = std::make_shared<ApiClient>(authTokenSource(auth), authLogoutHandler(auth), nowhere);
  auto offline = LoginScreenState::create(auth, unreachable, [] { return std::string("en"); });
  offline->email = "demo@velmorin.test";
  awaitTask(offline->submit());
  EXPECT_EQ(offline->error(), ScreenText::key("unreachable"));

  // Requesting a code that fails with an unknown error says the code could not be sent.
  state->selectMode(false);
  // In code mode, an unrecognised failure of the code request (503) maps to sendFailed, not
  // loginFailed.
  service->injectFault({{"path", "/v1/auth/request-code"}, {"status", 503}});
  EXPECT_EQ(submit(), ScreenText::key("sendFailed"));
}

TEST_F(LoginScreenStateTest, BusyWhileTheRequestRuns) {
  state->selectMode(true);
  state->email = "demo@velmorin.test";
  state->password = "velmorin-demo";
  // The 300 ms delay keeps the request outstanding while the calls below check what the screen
  // does while it is busy.
  service->injectFault(
      {{"path", "/v1/auth/login-password"}, {"delay_ms", 300}, {"status", 401}, {"error", "invalid credentials"}});
  auto running = state->submit();
  EXPECT_TRUE(state->busy());
  state->selectMode(false);  // ignored while busy
  // Neither the mode switch nor changeEmail has any effect while busy: the password mode stays
  // selected.
  state->changeEmail();
  EXPECT_TRUE(state->usePassword());
  awaitTask(state->submit());  // a second submit while busy does nothing
  awaitTask(std::move(running));
  EXPECT_FALSE(state->busy());
  EXPECT_EQ(state->error(), ScreenText::key("badCredentials"));
}

}  // namespace
}  // namespace velmorin
