/*
 * Tests the outgoing-mail screen state through the real ApiClient and MailRepository against a
 * local HTTP server that serves JSON pages of sent messages. The fixture gives each test a client
 * with a fixed token, a second callback that finishes at once, and a fresh state. The
 * follow-delivery fixture recreates the state with a 40 ms follow-up period. Loads are coroutine
 * tasks, finished with awaitTask or by running the main loop until a condition holds. The last
 * test runs against a development service: it sends a message through the compose dialog and then
 * finds it in the list.
 */
#include "features/mail/outgoing_screen_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/api_client.h"
#include "core/mail_repository.h"
#include "core/storage/saved_mail.h"
#include "features/mail/compose_dialog_state.h"
#include "support/await_task.h"
#include "support/data_folder.h"
#include "support/dev_service_fixture.h"
#include "support/test_http_server.h"

namespace velmorin {
namespace {

using velmorin::testing::awaitTask;
using velmorin::testing::DevService;
using velmorin::testing::TestHttpServer;
using Reply = TestHttpServer::Reply;

// Builds the service's page shape: messages under "data", and "next_cursor" only when a further
// page exists.
std::string page(std::vector<nlohmann::json> messages, std::optional<std::string> next = std::nullopt) {
  nlohmann::json body = {{"data", messages}};
  if (next) body["next_cursor"] = *next;
  return body.dump();
}

// Messages are "sent" unless a state is given, so a test marks pending ones itself.
nlohmann::json message(const std::string& id, const std::string& state = "sent") {
  return {{"id", id}, {"subject", "Subject " + id}, {"state", state}, {"to", {"a@example.test"}}};
}

std::vector<std::string> ids(const OutgoingScreenState& state) {
  std::vector<std::string> out;
  for (const auto& item : state.items()) out.push_back(item.id);
  return out;
}

class OutgoingScreenStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApiClientOptions options;
    options.baseUrl = server.baseUrl();
    // Every request carries the same token.
    api = std::make_shared<ApiClient>([] { return std::optional<std::string>("token"); },
                                      []() -> Task<void> { co_return; }, options);
    repository = std::make_shared<MailRepository>(*api);
    state = OutgoingScreenState::create(repository);
  }

  TestHttpServer server;
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<MailRepository> repository;
  std::shared_ptr<OutgoingScreenState> state;
};

TEST(OutgoingTextsTest, StateLabelsAndDates) {
  struct Case {
    const char* state;
    const char* key;
  };
  // Only the exact lowercase "sent", "failed" and "uncertain" get their own label. Any other
  // value, including "Sent", "bounced" or an empty string, reads as pending.
  for (const auto& c : {Case{"sent", "mailSent"}, Case{"failed", "mailFailed"}, Case{"uncertain", "mailUncertain"},
                        Case{"sending", "mailPending"}, Case{"Sent", "mailPending"}, Case{"bounced", "mailPending"},
                        Case{"", "mailPending"}}) {
    EXPECT_EQ(outgoingStateKey(c.state), c.key) << c.state;
  }
  // A message without a state field gets "sending", which outgoingStateKey maps to pending.
  EXPECT_EQ(OutgoingMessage::fromJson({{"id", "x"}}).state, "sending") << "no state reads as pending";

  const Timestamp instant = fromUnixSeconds(1772704800);  // 2026-03-05 10:00 UTC, a Thursday
  EXPECT_EQ(outgoingDateText("en", instant), "Thu, Mar 5");
  EXPECT_EQ(outgoingDateText("xx", instant), "Thu, Mar 5") << "unknown languages read as English";
  // Russian only has to differ from English, and Arabic only has to give some text.
  EXPECT_NE(outgoingDateText("ru", instant), outgoingDateText("en", instant));
  EXPECT_FALSE(outgoingDateText("ar", instant).empty());
}

TEST_F(OutgoingScreenStateTest, KeptMailSavesEachPageAndShowsTheSavedListWhenUnreachable) {
  const auto dir = velmorin::testing::freshFolder("outgoing-saved");
  SavedMailOptions options;
  options.folder = dir;
  auto saved = std::make_shared<SavedMail>(options);
  // Saving is switched on and tied to an account before the saved mail is handed to the state.
  awaitTask(saved->setEnabled(true));
  saved->setAccount("demo@velmorin.test");
  state->setSavedMail(saved);
  // Both a refresh and a next-page load are saved, so the saved list holds a, b and c in order.
  server.setReply(Reply(200, page({message("a"), message("b", "failed")}, "c1")));
  awaitTask(state->load(true));
  server.setReply(Reply(200, page({message("c")})));
  awaitTask(state->load());
  // Flushing writes everything before another state reads the saved list.
  awaitTask(saved->store()->flush());

  // The page opened again with no service to answer.
  ApiClientOptions unreachable;
  // Nothing answers at this address, so the load fails and the saved list is shown.
  unreachable.baseUrl = "http://127.0.0.1:9";
  ApiClient offline([] { return std::optional<std::string>("token"); }, []() -> Task<void> { co_return; }, unreachable);
  auto again = OutgoingScreenState::create(std::make_shared<MailRepository>(offline));
  again->setSavedMail(saved);
  awaitTask(again->load(true));
  EXPECT_EQ(ids(*again), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(again->items()[1].state, "failed");
  EXPECT_TRUE(again->error().has_value()) << "the page still says the service cannot be reached";
  // The states go before the saved mail, and the folder is removed last.
  again.reset();
  saved.reset();
  std::filesystem::remove_all(dir);
}

TEST_F(OutgoingScreenStateTest, PagesAppendOnceAndRefreshStartsOver) {
  // Creating the state starts a load, so loading is already true before any awaitTask.
  EXPECT_TRUE(state->loading()) << "the screen starts loading at once";
  EXPECT_TRUE(state->showsList());
  // The page repeats a, and the list keeps it once in its first place.
  server.setReply(Reply(200, page({message("a"), message("b"), message("a")}, "c1")));
  awaitTask(state->load(true));
  EXPECT_EQ(ids(*state), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(state->nextCursor(), "c1");
  EXPECT_TRUE(state->showsLoadMore());
  EXPECT_FALSE(state->loading());
  // A refresh asks for 30 items with no cursor.
  EXPECT_EQ(server.received().back().query, "limit=30");

  server.setReply(Reply(200, page({message("b"), message("c")})));
  awaitTask(state->load());
  // The next page sends the cursor the previous page returned.
  EXPECT_EQ(server.received().back().query, "limit=30&cursor=c1");
  EXPECT_EQ(ids(*state), (std::vector<std::string>{"a", "b", "c"})) << "an id already shown is added once";
  EXPECT_FALSE(state->nextCursor().has_value());
  EXPECT_FALSE(state->showsLoadMore()) << "the last page has no Load more";

  server.setReply(Reply(200, page({message("c"), message("d")})));
  // A refresh replaces the list instead of merging into it.
  awaitTask(state->load(true));
  EXPECT_EQ(ids(*state), (std::vector<std::string>{"c", "d"})) << "messages gone from the service vanish";
  EXPECT_EQ(server.received().back().query, "limit=30");

  server.setReply(Reply(200, page({})));
  awaitTask(state->load(true));
  EXPECT_TRUE(state->items().empty());
  EXPECT_FALSE(state->showsList()) << "the empty text takes the list's place";
}

TEST_F(OutgoingScreenStateTest, FailuresKeepWhatIsShownAndRetryRepeatsTheKindOfLoad) {
  server.setReply(Reply(503, R"({"error":"Queue offline"})"));
  awaitTask(state->load(true));
  // The text of the body's "error" field becomes the shown error, and the empty list stays.
  EXPECT_EQ(state->error(), ScreenText::literal("Queue offline"));
  EXPECT_TRUE(state->items().empty());
  EXPECT_TRUE(state->showsList()) << "an error shows the (empty) list";
  EXPECT_FALSE(state->loading());

  server.setReply(Reply(200, page({message("a")}, "next-1")));
  // retry repeats the kind of load that failed; here that was a refresh.
  awaitTask(state->retry());
  EXPECT_EQ(server.received().back().query, "limit=30") << "retry after a failed refresh refreshes";
  EXPECT_FALSE(state->error().has_value());
  EXPECT_EQ(ids(*state), std::vector<std::string>{"a"});

  server.setReply(Reply(500, R"({"error":"Database is resting"})"));
  // A failed next page keeps the items and the cursor, so a retry can ask for the same page.
  awaitTask(state->load());
  EXPECT_EQ(state->error(), ScreenText::literal("Database is resting"));
  EXPECT_EQ(ids(*state), std::vector<std::string>{"a"});
  EXPECT_EQ(state->nextCursor(), "next-1");
  EXPECT_FALSE(state->lastLoadWasRefresh());

  // A body that is not JSON counts as a failure even with status 200.
  server.setReply(Reply(200, "not json", "text/plain"));
  awaitTask(state->retry());
  EXPECT_EQ(server.received().back().query, "limit=30&cursor=next-1") << "retry asks for the same next page";
  EXPECT_TRUE(state->error().has_value());
  EXPECT_EQ(ids(*state), std::vector<std::string>{"a"});

  server.setReply(Reply(200, page({message("b", "uncertain")})));
  // Once the same next page succeeds, b is appended and the error is cleared.
  awaitTask(state->retry());
  EXPECT_EQ(ids(*state), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(state->error().has_value());
}

TEST_F(OutgoingScreenStateTest, OnlyTheNewestLoadChangesTheState) {
  // This answer waits 400 ms, long enough for a second load to start and finish first.
  server.setReply(
      Reply(200, page({message("old")}, "old-cursor"), "application/json", {}, std::chrono::milliseconds(400)));
  auto slow = state->load(true);
  // Yields turns until the server has the slow request, so both loads are surely in flight
  // together.
  ASSERT_TRUE(velmorin::testing::awaitTask([](TestHttpServer* s) -> Task<bool> {
    while (s->received().empty()) co_await nextTurn();
    co_return true;
  }(&server)));
  server.setReply(Reply(200, page({message("new")})));
  auto fast = state->load(true);
  // Each load takes a new generation, and only the answer of the newest may change the state.
  EXPECT_EQ(state->loadGeneration(), 2u);
  awaitTask(std::move(fast));
  EXPECT_EQ(ids(*state), std::vector<std::string>{"new"});
  EXPECT_FALSE(state->loading());
  // The slow answer arrives with an older generation and is dropped, so neither old nor old-cursor
  // appears.
  awaitTask(std::move(slow));
  EXPECT_EQ(ids(*state), std::vector<std::string>{"new"}) << "the older answer is dropped";
  EXPECT_FALSE(state->nextCursor().has_value());

  // A screen that is gone is not kept for its answer, and the answer that comes finds nothing
  // to change.
  server.setReply(Reply(200, page({message("late")}), "application/json", {}, std::chrono::milliseconds(100)));
  const std::size_t asked = server.received().size();
  auto orphan = state->load(true);
  // The pending load holds no strong reference to the state, so dropping the last shared_ptr frees
  // it. The request already sent still completes.
  std::weak_ptr<OutgoingScreenState> gone = state;
  state.reset();
  EXPECT_TRUE(gone.expired()) << "a pending load keeps the screen alive";
  awaitTask(std::move(orphan));
  EXPECT_EQ(server.received().size(), asked + 1) << "the load did ask";
}

TEST_F(OutgoingScreenStateTest, RowsRememberWhetherTheyAreOpen) {
  int notices = 0;
  const Subscription listening = state->subscribe([&] { ++notices; });
  // Setting a value the row already has does not notify. One notice comes from the first true and
  // one from false, so the count is 2.
  state->setExpanded("a", true);
  state->setExpanded("a", true);
  EXPECT_TRUE(state->isExpanded("a"));
  EXPECT_FALSE(state->isExpanded("b"));
  state->setExpanded("a", false);
  EXPECT_FALSE(state->isExpanded("a"));
  EXPECT_EQ(notices, 2);
}

// ---- Following delivery

class OutgoingFollowTest : public OutgoingScreenStateTest {
 protected:
  void SetUp() override {
    OutgoingScreenStateTest::SetUp();
    // Recreated with a 40 ms follow-up period so that timed follow-ups happen within the test's
    // waits.
    state = OutgoingScreenState::create(repository, std::chrono::milliseconds(40));
  }
  // Runs the main loop for `duration`, whatever happens.
  void runFor(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    // The main loop's own limit is one second past the deadline, so the loop stops even if the
    // condition is never checked again.
    runMainLoopUntil([&] { return std::chrono::steady_clock::now() >= until; }, duration + std::chrono::seconds(1));
  }
  std::string stateOf(const std::string& id) {
    for (const auto& item : state->items()) {
      if (item.id == id) return item.state;
    }
    // A marker that no message state uses, for an id that is not in the list.
    return "(missing)";
  }
};

TEST_F(OutgoingFollowTest, PendingMessagesAreAskedForAgainUntilNoneIsPending) {
  server.setReply(Reply(200, page({message("a", "sending"), message("b")}, "c1")));
  awaitTask(state->load(true));
  EXPECT_TRUE(state->anyPending());
  // Following needs both a pending message and the page being on screen.
  EXPECT_FALSE(state->polling()) << "not before the page is on screen";
  state->setShown(true);
  EXPECT_TRUE(state->polling());

  // Still pending at the first follow-up, accepted at a later one; a message sent since then
  // comes first. Further pages stay.
  server.setReply(Reply(200, page({message("a", "sending"), message("b")}, "c1")));
  ASSERT_TRUE(runMainLoopUntil([&] { return server.received().size() >= 2; }, std::chrono::seconds(5)));
  // The follow-up answer replaces the first page, so the newer message n comes first. The list's
  // cursor stays c1 rather than c9.
  server.setReply(Reply(200, page({message("n", "sent"), message("a", "sent"), message("b")}, "c9")));
  ASSERT_TRUE(runMainLoopUntil([&] { return stateOf("a") == "sent"; }, std::chrono::seconds(5)));
  EXPECT_EQ(ids(*state), (std::vector<std::string>{"n", "a", "b"}));
  EXPECT_EQ(state->nextCursor(), "c1") << "the cursor of the pages loaded stays";
  EXPECT_FALSE(state->polling()) << "nothing pending: the timer stops";
  // Every request after the first was a follow-up, and each asked for the first page only.
  for (std::size_t i = 1; i < server.received().size(); ++i) {
    EXPECT_EQ(server.received()[i].query, "limit=30") << "follow-ups ask for the first page";
  }
  const std::size_t asked = server.received().size();
  // About five timer periods pass without a request once nothing is pending.
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(server.received().size(), asked);
}

TEST_F(OutgoingFollowTest, NothingIsAskedWhileThePageIsCoveredHiddenOrClosed) {
  bool topmost = false;
  // While this check returns false, something covers the page and no follow-up is sent.
  state->setTopmostCheck([&] { return topmost; });
  // An unknown state counts as pending, so the timer keeps running.
  server.setReply(Reply(200, page({message("a", "bounced-maybe")})));
  awaitTask(state->load(true));
  state->setShown(true);
  runFor(std::chrono::milliseconds(250));
  EXPECT_EQ(server.received().size(), 1u) << "a dialog over the page: no follow-up";

  topmost = true;
  ASSERT_TRUE(runMainLoopUntil([&] { return server.received().size() >= 2; }, std::chrono::seconds(5)));
  state->setShown(false);
  EXPECT_FALSE(state->polling()) << "another page over it: the timer stops";
  const std::size_t hidden = server.received().size();
  runFor(std::chrono::milliseconds(250));
  // A follow-up already sent may still land after the page is hidden.
  EXPECT_LE(server.received().size(), hidden + 1) << "at most the follow-up already under way";

  state->setShown(true);
  // Showing the page again while a message is still pending restarts the timer.
  EXPECT_TRUE(state->polling()) << "shown again while still pending: following again";
  state.reset();
  const std::size_t closed = server.received().size();
  runFor(std::chrono::milliseconds(250));
  EXPECT_EQ(server.received().size(), closed);
}

TEST_F(OutgoingFollowTest, FollowUpsNeverOverlapAndALoadWinsOverOne) {
  server.setReply(Reply(200, page({message("a", "sending")})));
  awaitTask(state->load(true));
  // Answers ten times slower than the timer: never two follow-ups at once.
  server.setReply(Reply(200, page({message("a", "sending")}), "application/json", {}, std::chrono::milliseconds(400)));
  state->setShown(true);
  std::size_t mostInFlight = 0;
  runMainLoopUntil(
      [&] {
        // Requests received minus requests finished gives how many are in flight at this moment.
        mostInFlight = std::max(mostInFlight, server.received().size() - server.finished());
        return server.finished() >= 4;
      },
      std::chrono::seconds(10));
  EXPECT_GE(server.finished(), 4u);
  EXPECT_EQ(mostInFlight, 1u);

  // A refresh by the user while a follow-up waits: the follow-up's older answer is dropped.
  server.setReply(
      Reply(200, page({message("old", "sending")}), "application/json", {}, std::chrono::milliseconds(300)));
  // Waits until a follow-up is in flight, so the user's refresh below overlaps it.
  ASSERT_TRUE(runMainLoopUntil([&] { return server.received().size() > server.finished(); }, std::chrono::seconds(5)));
  server.setReply(Reply(200, page({message("new", "sending")})));
  // The user's refresh is answered at once. The follow-up's older answer comes 300 ms later and
  // must not replace it.
  awaitTask(state->load(true));
  runFor(std::chrono::milliseconds(400));
  EXPECT_EQ(ids(*state).front(), "new");
  EXPECT_EQ(stateOf("old"), "(missing)");
  state.reset();  // the timer holds no reference: nothing runs after the state is gone
  // Nothing may run on the freed state during this time.
  runFor(std::chrono::milliseconds(200));
}

TEST(OutgoingServiceTest, SentMailAppearsWithItsState) {
  DevService service;
  const std::string token = service.signIn();
  ApiClientOptions options;
  options.baseUrl = service.baseUrl();
  ApiClient api([&] { return std::optional<std::string>(token); }, []() -> Task<void> { co_return; }, options);
  auto repository = std::make_shared<MailRepository>(api);
  const auto accounts = awaitTask(repository->listAccounts());
  ASSERT_FALSE(accounts.empty());
  // The message is composed with this body text, which the loop below uses to find it.
  auto compose = ComposeDialogState::create(repository, accounts, std::nullopt, "Fresh outgoing message", nullptr);
  compose->to = "someone@example.test";
  compose->subject = "Fresh";
  ASSERT_TRUE(awaitTask(compose->send()));

  auto state = OutgoingScreenState::create(repository);
  awaitTask(state->load(true));
  while (state->showsLoadMore()) awaitTask(state->load());
  EXPECT_FALSE(state->error().has_value());
  std::size_t found = 0;
  for (const auto& item : state->items()) {
    if (item.bodyText != "Fresh outgoing message") continue;
    ++found;
    EXPECT_EQ(item.subject, "Fresh");
    EXPECT_EQ(item.to, std::vector<std::string>{"someone@example.test"});
    EXPECT_TRUE(item.createdAt.has_value());
  }
  // The sent message must appear exactly once.
  EXPECT_EQ(found, 1u);
}

}  // namespace
}  // namespace velmorin
