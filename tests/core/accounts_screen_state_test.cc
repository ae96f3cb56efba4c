// The mailbox accounts page without its widgets: loading, the poll while a mailbox connects,
// adding, disconnecting and repairing, and the texts of a card.
#include "features/accounts/accounts_screen_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/api_client.h"
#include "core/app_text.h"
#include "core/mail_repository.h"
#include "support/await_task.h"
#include "support/dev_service_fixture.h"
#include "support/repository_backend.h"
#include "support/test_http_server.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::awaitTask;
using testing::DevServiceTest;
using testing::RepositoryBackend;
using testing::TestHttpServer;

// Scripted answers for the page's dialogs and pages, with a record of what was asked.
struct Hooks {
  // An empty optional plays a dismissed dialog; false plays a cancelled one.
  std::optional<bool> confirmAnswer;
  // Left empty, the password prompt counts as cancelled and repair sends nothing.
  std::optional<std::string> passwordAnswer;
  // The address the add page reports. When it is empty, no notice is shown and no reload happens.
  std::optional<std::string> addResult;
  // Each prompt is recorded as "disconnect <id>" or "password <id>".
  std::vector<std::string> asked;
  std::vector<std::string> notices;
  // The provider each opening of the add page was given, in call order.
  std::vector<std::optional<std::string>> addOpenedWith;

  // The lambdas capture this and read the answers at call time. Tests can therefore change answers
  // between actions, and the Hooks must outlive the state that uses them, which is why the
  // fixtures keep them as members.
  AccountsScreenHooks make() {
    AccountsScreenHooks hooks;
    hooks.openAddAccount = [this](std::optional<std::string> id) -> Task<std::optional<std::string>> {
      addOpenedWith.push_back(id);
      co_return addResult;
    };
    hooks.confirmDisconnect = [this](const MailAccount& account) -> Task<std::optional<bool>> {
      asked.push_back("disconnect " + account.id);
      co_return confirmAnswer;
    };
    hooks.askPassword = [this](const MailAccount& account) -> Task<std::optional<std::string>> {
      asked.push_back("password " + account.id);
      co_return passwordAnswer;
    };
    hooks.showNotice = [this](const std::string& text) { notices.push_back(text); };
    // Fixed to English so that texts compare against English strings.
    hooks.language = [] { return std::string("en"); };
    return hooks;
  }
};

// Goes through MailAccount::fromJson, the same parsing the server answers use.
MailAccount account(std::string id, std::string email, std::string displayName, std::string provider,
                    std::string status) {
  return MailAccount::fromJson(json{
      {"id", id}, {"email_address", email}, {"display_name", displayName}, {"provider", provider}, {"status", status}});
}

// Builds {"data":[...]} with ids mbx_0, mbx_1, and so on, in order. For example,
// {"ok","connecting"} gives two custom mailboxes, the second one connecting.
std::string listBody(const std::vector<std::string>& statuses) {
  json data = json::array();
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    data.push_back({{"id", "mbx_" + std::to_string(i)},
                    {"email_address", "box" + std::to_string(i) + "@example.org"},
                    {"provider", "custom"},
                    {"status", statuses[i]}});
  }
  return json{{"data", data}}.dump();
}

// ---- What a card says

TEST(AccountCardTexts, StatusesAndTheirColours) {
  const VelmorinTheme light = velmorinTheme(Brightness::light);
  struct Case {
    const char* status;
    const char* label;
    std::uint32_t color;
  };
  // "ok" and "connecting" use fixed colours that do not depend on the theme. "paused" and
  // upper-case "OK" both fall to disabled, so matching is exact and unknown statuses read as
  // disabled.
  for (const Case& c : {Case{"ok", "connected", 0xFF2E9E5B}, Case{"connecting", "connecting", 0xFFE0A000},
                        Case{"auth_error", "authError", light.color("error")},
                        Case{"disabled", "disabled", light.color("onSurfaceVariant")},
                        Case{"paused", "disabled", light.color("onSurfaceVariant")},
                        Case{"OK", "disabled", light.color("onSurfaceVariant")}}) {
    EXPECT_EQ(statusLabel(c.status), c.label) << c.status;
    EXPECT_EQ(statusColor(c.status, light), c.color) << c.status;
  }
  // A mailbox whose status is missing reads as disabled.
  const MailAccount missing = MailAccount::fromJson(json{{"id", "x"}});
  EXPECT_EQ(statusLabel(missing.status), "disabled");
  // The label is a text key, which English shows as "Disabled".
  EXPECT_EQ(appText("en", statusLabel(missing.status)), "Disabled");
}

TEST(AccountCardTexts, TitleAndSecondLine) {
  MailDisplayContext context;
  MailAccount named = account("a", "me@gmail.com", "Me Myself", "gmail", "ok");
  EXPECT_EQ(accountTitle(named), "Me Myself");
  // The parts are joined with " · ", and a mailbox that never synced says "never".
  EXPECT_EQ(accountSecondLine(named, context), "me@gmail.com · Gmail · Last synced: never");

  MailAccount bare = account("b", "me@example.org", "", "custom", "ok");
  EXPECT_EQ(accountTitle(bare), "me@example.org");
  // With no display name the address becomes the title, and the second line leaves the address
  // out. A "custom" provider with this address reads as IMAP.
  EXPECT_EQ(accountSecondLine(bare, context), "IMAP · Last synced: never");

  json synced = {{"id", "c"},
                 {"email_address", "me@icloud.com"},
                 {"provider", "custom"},
                 {"status", "ok"},
                 {"last_synced_at", "2020-03-04T10:00:00Z"}};
  const MailAccount old = MailAccount::fromJson(synced);
  // The expected line shows that a custom mailbox is named after its address's domain, and that
  // the sync time uses the mail list's time format.
  EXPECT_EQ(accountSecondLine(old, context), "iCloud · Last synced: " + mailListTime(context, old.lastSyncedAt));
  EXPECT_NE(mailListTime(context, old.lastSyncedAt), "");
}

TEST(AccountCardTexts, AuthErrorLine) {
  MailAccount mailru = account("m", "me@mail.ru", "", "mailru", "auth_error");
  // For the "mailru" provider the help text always wins, even over a sync error (checked below).
  // Other providers show lastSyncError when it is set and a generic text otherwise. A mailbox that
  // is not in auth_error gets an empty line.
  EXPECT_EQ(accountAuthErrorLine(mailru, "en"), appText("en", "mailruPasswordHelp"));
  MailAccount gmail = account("g", "me@gmail.com", "", "gmail", "auth_error");
  EXPECT_EQ(accountAuthErrorLine(gmail, "en"), "Authentication error");
  gmail.lastSyncError = "IMAP LOGIN failed";
  EXPECT_EQ(accountAuthErrorLine(gmail, "en"), "IMAP LOGIN failed");
  mailru.lastSyncError = "ignored for Mail.ru";
  EXPECT_EQ(accountAuthErrorLine(mailru, "en"), appText("en", "mailruPasswordHelp"));
  EXPECT_EQ(accountAuthErrorLine(account("o", "me@gmail.com", "", "gmail", "ok"), "en"), "");
}

// ---- Loading and the poll, against a scripted server

class AccountsPolling : public ::testing::Test {
 protected:
  // Counts only GET requests, that is, list loads and polls, leaving out PATCH and DELETE.
  std::size_t gets() const {
    std::size_t count = 0;
    for (const auto& request : server.received()) count += request.method == "GET" ? 1 : 0;
    return count;
  }

  // The page after its first load, of mailboxes in these states.
  std::shared_ptr<AccountsScreenState> loadedWith(
      const std::vector<std::string>& statuses,
      std::chrono::milliseconds pollInterval = AccountsScreenState::kPollInterval) {
    // Sets the reply before create so that the first load returns this list.
    server.setReply({200, listBody(statuses)});
    auto state = AccountsScreenState::create(backend.repository, hooks.make(), pollInterval);
    awaitTask(state->load());
    return state;
  }

  TestHttpServer server;
  RepositoryBackend backend{server.baseUrl(), "token"};
  Hooks hooks;
};

TEST_F(AccountsPolling, PollsExactlyWhileAMailboxConnects) {
  server.setReply({200, listBody({"ok", "connecting"})});
  auto state = AccountsScreenState::create(backend.repository, hooks.make(), 40ms);
  // The state starts out loading, before load has been called.
  EXPECT_TRUE(state->loading());
  awaitTask(state->load());
  EXPECT_FALSE(state->loading());
  ASSERT_TRUE(state->accounts().has_value());
  EXPECT_EQ(state->accounts()->size(), 2u);
  EXPECT_TRUE(state->polling());

  // Polls are silent: the spinner never comes back.
  bool spinnerSeen = false;
  // Kept in a named variable so that the listener stays subscribed. Each notification records
  // whether the spinner was on.
  const Subscription listening = state->subscribe([&] { spinnerSeen = spinnerSeen || state->loading(); });
  // Three GETs means the first load plus at least two polls.
  ASSERT_TRUE(runMainLoopUntil([&] { return gets() >= 3; }, 5s));
  EXPECT_FALSE(spinnerSeen);

  // A failed poll shows the banner, keeps the list and the timer.
  server.setReply({500, R"({"error":"database hiccup"})"});
  const std::size_t before = gets();
  // A 500 answer shows its error text as the banner, and the earlier list stays.
  ASSERT_TRUE(runMainLoopUntil([&] { return state->error().has_value(); }, 5s));
  EXPECT_GT(gets(), before);
  EXPECT_EQ(*state->error(), ScreenText::literal("database hiccup"));
  EXPECT_EQ(state->accounts()->size(), 2u);
  EXPECT_TRUE(state->polling());

  // The first list without a connecting mailbox stops it and clears the error.
  server.setReply({200, listBody({"ok", "ok"})});
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->polling(); }, 5s));
  EXPECT_FALSE(state->error().has_value());
  const std::size_t settled = gets();
  // The predicate is never true, so this only runs the main loop for 200 ms; no further GET proves
  // that the timer stopped.
  runMainLoopUntil([] { return false; }, 200ms);
  EXPECT_EQ(gets(), settled);
}

TEST_F(AccountsPolling, NoTimerOutlivesTheScreen) {
  server.setReply({200, listBody({"connecting"})});
  {
    // Dropped, as when the page is destroyed: its poll goes with it.
    auto state = AccountsScreenState::create(backend.repository, hooks.make(), 30ms);
    awaitTask(state->load());
    ASSERT_TRUE(state->polling());
    // Drops the only owner; the count of GETs must then stay fixed.
    state.reset();
    const std::size_t goneAt = gets();
    runMainLoopUntil([] { return false; }, 200ms);
    EXPECT_EQ(gets(), goneAt);
  }
  {
    // Dropped while the first load is still on its way: the load ends quietly and nothing
    // starts afterwards.
    server.setReply({200, listBody({"connecting"}), "application/json", {}, 150ms});
    auto state = AccountsScreenState::create(backend.repository, hooks.make(), 30ms);
    const std::size_t before = gets();
    // The task is held by the test, so it outlives the state it belongs to.
    Task<void> load = state->load();
    ASSERT_TRUE(runMainLoopUntil([&] { return gets() > before; }, 5s));
    const std::size_t askedAt = gets();
    state.reset();
    ASSERT_TRUE(runMainLoopUntil([&] { return load.done(); }, 5s));
    // The load finishes as abandoned instead of touching the destroyed state.
    EXPECT_TRUE(load.abandoned());
    runMainLoopUntil([] { return false; }, 200ms);
    EXPECT_EQ(gets(), askedAt);
  }
}

TEST_F(AccountsPolling, LoadFailuresBeforeAndAfterTheFirstList) {
  // A 429 before any list leaves no list and shows the server's text; the Retry-After header does
  // not change the banner.
  server.setReply({429, R"({"error":"slow down"})", "application/json", {{"Retry-After", "7"}}});
  auto state = AccountsScreenState::create(backend.repository, hooks.make(), 30ms);
  awaitTask(state->load());
  EXPECT_FALSE(state->loading());
  EXPECT_FALSE(state->accounts().has_value());
  EXPECT_EQ(state->error(), ScreenText::literal("slow down"));

  server.setReply({200, listBody({"ok"})});
  awaitTask(state->load());
  EXPECT_FALSE(state->error().has_value());
  server.setReply({403, R"({"error":"forbidden here"})"});
  // A failed load after a list keeps that one mailbox and shows the error.
  awaitTask(state->load(false));
  EXPECT_EQ(state->error(), ScreenText::literal("forbidden here"));
  EXPECT_EQ(state->accounts()->size(), 1u);
  state->dismissError();
  EXPECT_FALSE(state->error().has_value());

  // Nothing answers on this port, so the client's text about the unreachable server is shown.
  RepositoryBackend nowhere{"http://127.0.0.1:9", "token"};
  auto offline = AccountsScreenState::create(nowhere.repository, hooks.make());
  awaitTask(offline->load());
  EXPECT_EQ(offline->error(), ScreenText::literal("Can't reach the server (http://127.0.0.1:9)."));
}

TEST_F(AccountsPolling, EveryFailureShowsAndNoneEscapes) {
  const ScreenText unreadable = ScreenText::key("badAnswer");
  // The first load with an answer that cannot be read: the message in place (with Retry), not a
  // blank page.
  for (const std::string& body : {std::string("not json"), std::string(R"({"data":5})")}) {
    server.setReply({200, body});
    auto state = AccountsScreenState::create(backend.repository, hooks.make());
    awaitTask(state->load());
    EXPECT_FALSE(state->loading()) << body;
    EXPECT_FALSE(state->accounts().has_value()) << body;
    EXPECT_EQ(state->error(), unreadable) << body;
  }

  // Disconnecting and repairing: a rate limit and an unreadable answer end in the banner too.
  auto state = loadedWith({"auth_error"});
  const MailAccount box = state->accounts()->front();
  hooks.confirmAnswer = true;
  hooks.passwordAnswer = "new password";
  struct Case {
    TestHttpServer::Reply reply;
    ScreenText shown;
  };
  const std::vector<Case> cases = {
      {{429, R"({"error":"too many requests"})", "application/json", {{"Retry-After", "30"}}},
       ScreenText::literal("too many requests")},
      {{200, "<html>proxy error</html>", "text/html"}, unreadable},
  };
  for (const Case& c : cases) {
    // Action 0 disconnects and action 1 repairs. The confirm and password answers are set, so both
    // actions reach the server.
    for (int action = 0; action < 2; ++action) {
      server.setReply(c.reply);
      // Cleared first, so the banner checked below comes from this action alone.
      state->dismissError();
      Task<void> task = action == 0 ? state->deleteAccount(box) : state->repair(box);
      // A failing answer must end in the banner, not in an exception out of the task.
      EXPECT_NO_THROW(awaitTask(std::move(task))) << c.shown;
      EXPECT_EQ(state->error(), c.shown) << action;
      EXPECT_FALSE(state->busyAccountId().has_value());
      EXPECT_EQ(state->accounts()->size(), 1u);
    }
  }
}

TEST_F(AccountsPolling, TheLatestLoadWinsAndThePollWaitsForItsAnswer) {
  auto state = loadedWith({"connecting"}, 30ms);
  ASSERT_TRUE(state->polling());

  // Answers slower than the poll period: one request at a time, never a pile.
  server.setReply({200, listBody({"connecting"}), "application/json", {}, 200ms});
  const std::size_t before = gets();
  runMainLoopUntil([] { return false; }, 1000ms);
  // With 200 ms answers over 1000 ms, polls that never overlap fit about five times. Six is the
  // upper bound with slack, while overlapping 30 ms polls would send far more.
  EXPECT_GE(gets() - before, 2u);
  EXPECT_LE(gets() - before, 6u) << "polls overlapped";
  state.reset();

  // A slow load overtaken by a refresh: the older answer, arriving last, is dropped.
  auto fresh = AccountsScreenState::create(backend.repository, hooks.make());
  server.setReply({200, listBody({"ok"})});
  awaitTask(fresh->load());
  server.setReply({200, listBody({"connecting"}), "application/json", {}, 300ms});
  const std::size_t sent = gets();
  // This older load gets the slow "connecting" answer.
  Task<void> older = fresh->load(false);
  // Waits until the older request has reached the server before the newer load starts.
  ASSERT_TRUE(runMainLoopUntil([&] { return gets() == sent + 1; }, 5s));
  server.setReply({200, listBody({"ok", "ok", "ok"})});
  awaitTask(fresh->load(true));
  EXPECT_EQ(fresh->accounts()->size(), 3u);
  awaitTask(std::move(older));
  // The older answer arrives last but is dropped. The list stays at three, and its "connecting"
  // state starts no poll.
  EXPECT_EQ(fresh->accounts()->size(), 3u);
  EXPECT_FALSE(fresh->polling());
  EXPECT_FALSE(fresh->loading());
}

TEST_F(AccountsPolling, CancelledOrDismissedDisconnectSendsNothing) {
  auto state = loadedWith({"ok"});
  const std::size_t before = server.received().size();
  // Both false (cancelled) and empty (dismissed) must send nothing.
  for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
    hooks.confirmAnswer = answer;
    awaitTask(state->deleteAccount(state->accounts()->front()));
    EXPECT_FALSE(state->busyAccountId().has_value());
  }
  EXPECT_EQ(hooks.asked, (std::vector<std::string>{"disconnect mbx_0", "disconnect mbx_0"}));
  EXPECT_EQ(server.received().size(), before);
}

TEST_F(AccountsPolling, RepairSendsThePasswordAsTypedAndNothingWhenCancelled) {
  auto state = loadedWith({"auth_error"});
  const std::size_t before = server.received().size();
  // passwordAnswer is still empty here, so the prompt counts as cancelled.
  awaitTask(state->repair(state->accounts()->front()));
  EXPECT_EQ(server.received().size(), before);

  // Spaces at both ends must reach the server untouched.
  hooks.passwordAnswer = "  pass word  ";
  std::vector<std::optional<std::string>> busy;
  const Subscription listening = state->subscribe([&] { busy.push_back(state->busyAccountId()); });
  awaitTask(state->repair(state->accounts()->front()));
  // A PATCH with the credential comes first, then a silent GET of the list.
  ASSERT_GE(server.received().size(), before + 2);
  const auto& patch = server.received()[before];
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.path, "/v1/dashboard/mail/accounts/mbx_0/credential");
  EXPECT_EQ(json::parse(patch.body)["password"], "  pass word  ");
  EXPECT_EQ(server.received()[before + 1].method, "GET");  // silent reload
  ASSERT_FALSE(busy.empty());
  // The first notification marks this mailbox busy; by the end it is no longer busy.
  EXPECT_EQ(busy.front(), std::optional<std::string>("mbx_0"));
  EXPECT_FALSE(state->busyAccountId().has_value());
  EXPECT_FALSE(state->loading());
}

TEST_F(AccountsPolling, AddingShowsTheNoticeAndReloadsOnlyWithAResult) {
  auto state = loadedWith({"ok"});
  const std::size_t before = server.received().size();
  // addResult is still empty here, so the add page returns nothing.
  awaitTask(state->addAccount(std::string("yahoo")));
  EXPECT_EQ(hooks.addOpenedWith, (std::vector<std::optional<std::string>>{std::string("yahoo")}));
  EXPECT_TRUE(hooks.notices.empty());
  EXPECT_EQ(server.received().size(), before);

  hooks.addResult = "new@example.org";
  awaitTask(state->addAccount());
  // The notice is built from the returned address.
  EXPECT_EQ(hooks.notices, std::vector<std::string>{"new@example.org connected — the first sync is starting."});
  EXPECT_EQ(server.received().size(), before + 1);
}

// ---- Against the stand-in service

class AccountsService : public DevServiceTest {
 protected:
  // Signs in before each test, and the token takes effect for that test's requests.
  void SetUp() override { backend.token = service->signIn(); }

  RepositoryBackend backend{service->baseUrl(), std::nullopt};
  Hooks hooks;
};

TEST_F(AccountsService, SeededListThenANewMailboxIsPolledUntilConnected) {
  auto state = AccountsScreenState::create(backend.repository, hooks.make(), 250ms);
  awaitTask(state->load());
  ASSERT_TRUE(state->accounts().has_value());
  ASSERT_FALSE(state->accounts()->empty());
  // The seeded mailboxes are not connecting, so no poll runs.
  EXPECT_FALSE(state->polling());
  const auto mailru = std::find_if(state->accounts()->begin(), state->accounts()->end(),
                                   [](const MailAccount& a) { return a.provider == "mailru"; });
  ASSERT_NE(mailru, state->accounts()->end());
  EXPECT_EQ(mailru->status, "auth_error");
  EXPECT_EQ(accountAuthErrorLine(*mailru, "en"), appText("en", "mailruPasswordHelp"));

  hooks.addResult = "late@example.org";
  hooks.addOpenedWith.clear();
  auto repository = backend.repository;
  // Built anew with an add page that really creates a mailbox on the service. The service then
  // moves its status from connecting to ok, which drives the poll.
  state = AccountsScreenState::create(
      backend.repository,
      [&] {
        AccountsScreenHooks made = hooks.make();
        made.openAddAccount = [repository](std::optional<std::string>) -> Task<std::optional<std::string>> {
          co_await repository->createAccount("", "late@example.org", "imap.example.org", 993, "ssl", "pw", "custom",
                                             "smtp.example.org", 587, "starttls", "late@example.org");
          co_return std::string("late@example.org");
        };
        return made;
      }(),
      250ms);
  awaitTask(state->load());
  awaitTask(state->addAccount());
  EXPECT_TRUE(state->polling());
  // Waits up to 15 seconds for the service to finish connecting the new mailbox.
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->polling(); }, 15s));
  const auto late = std::find_if(state->accounts()->begin(), state->accounts()->end(),
                                 [](const MailAccount& a) { return a.emailAddress == "late@example.org"; });
  ASSERT_NE(late, state->accounts()->end());
  EXPECT_EQ(late->status, "ok");
}

TEST_F(AccountsService, ConfirmedDisconnectRemovesTheMailboxAndFailuresShowAsBanner) {
  auto state = AccountsScreenState::create(backend.repository, hooks.make());
  awaitTask(state->load());
  const std::size_t count = state->accounts()->size();
  const MailAccount first = state->accounts()->front();
  hooks.confirmAnswer = true;
  awaitTask(state->deleteAccount(first));
  EXPECT_EQ(state->accounts()->size(), count - 1);
  EXPECT_FALSE(state->busyAccountId().has_value());

  // Makes the service fail the DELETE of the mailbox now first in the list, with a 500 and this
  // message.
  service->injectFault({{"path", "/v1/dashboard/mail/accounts/" + state->accounts()->front().id},
                        {"method", "DELETE"},
                        {"status", 500},
                        {"error", "cannot disconnect now"}});
  awaitTask(state->deleteAccount(state->accounts()->front()));
  EXPECT_EQ(state->error(), ScreenText::literal("cannot disconnect now"));
  EXPECT_EQ(state->accounts()->size(), count - 1);
  EXPECT_FALSE(state->busyAccountId().has_value());
}

TEST_F(AccountsService, RepairUnreachableShowsTheClientText) {
  RepositoryBackend nowhere{"http://127.0.0.1:9", "token"};
  auto state = AccountsScreenState::create(nowhere.repository, hooks.make());
  hooks.passwordAnswer = "pw";
  hooks.confirmAnswer = true;
  const MailAccount box = account("mbx_x", "me@mail.ru", "", "mailru", "auth_error");
  awaitTask(state->repair(box));
  // Repair and disconnect report an unreachable server with different texts, and each is shown as
  // it comes.
  EXPECT_EQ(state->error(), ScreenText::literal("Cannot reach the Velmorin server at http://127.0.0.1:9"));
  awaitTask(state->deleteAccount(box));
  EXPECT_EQ(state->error(), ScreenText::literal("Can't reach the server (http://127.0.0.1:9)."));
}

}  // namespace
}  // namespace velmorin
