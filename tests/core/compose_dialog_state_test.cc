/*
 * Checks the mail compose logic against a development mail service: the pure text helpers, the
 * file chooser answer parsing, the ComposeDialogState rules for sending and attaching, and the
 * HeldSends undo window. The fixture signs in, builds an ApiClient and a MailRepository on it,
 * lists the accounts and makes a temporary directory for attachment files. compose() wires the
 * dialog's picker to the fixture's picks vector, so a test sets picks before each attach().
 * Messages are found on the service by their unique body text, because the service also holds mail
 * from other tests.
 */
#include "features/mail/compose_dialog_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/api_client.h"
#include "core/held_sends.h"
#include "core/mail_display.h"
#include "core/mail_repository.h"
#include "core/platform/platform_channel.h"
#include "support/await_task.h"
#include "support/dev_service_fixture.h"
#include "support/recording_channel.h"

namespace velmorin {
namespace {

using velmorin::testing::awaitTask;
using velmorin::testing::DevServiceTest;
namespace fs = std::filesystem;

// Bytes in a mebibyte (1048576), used to size attachment files against the limit.
constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

// Picker task that finishes at once with the given paths; an empty list acts as a cancelled
// chooser.
Task<std::vector<std::string>> ready(std::vector<std::string> paths) { co_return paths; }

// The throw ends the task with a PlatformChannelError; the co_return after it only makes the
// function a coroutine.
Task<std::vector<std::string>> failing(std::string message) {
  throw PlatformChannelError("failed", message);
  co_return std::vector<std::string>{};
}

// Picker that stays pending until the test completes the Completer, so an attach can be held open
// mid-pick.
Task<std::vector<std::string>> gated(Completer<std::vector<std::string>> gate) { co_return co_await gate.wait(); }

class ComposeDialogStateTest : public DevServiceTest {
 protected:
  // accounts must not be empty, because compose() and the send tests use the first and last
  // accounts. The directory name carries the process id, and any leftover from an earlier run is
  // removed before it is created again.
  void SetUp() override {
    token = service->signIn();
    connect(std::nullopt);
    accounts = awaitTask(repository->listAccounts());
    ASSERT_FALSE(accounts.empty());
    dir = fs::path(::testing::TempDir()) / ("compose-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The old repository is dropped before the client it was built from is replaced, then both are
  // rebuilt with the new receive limit; nullopt means no limit.
  void connect(std::optional<std::chrono::milliseconds> receiveLimit) {
    repository.reset();
    ApiClientOptions options;
    options.baseUrl = service->baseUrl();
    options.receiveTimeoutLimit = receiveLimit;
    // The token callback reads the fixture's token on every call; the second callback is a
    // coroutine that does nothing.
    api = std::make_shared<ApiClient>([this] { return std::optional<std::string>(token); },
                                      []() -> Task<void> { co_return; }, options);
    repository = std::make_shared<MailRepository>(*api);
  }

  // The picker lambda reads picks when each pick runs, not when the dialog is created, so later
  // changes to picks take effect.
  std::shared_ptr<ComposeDialogState> compose(std::optional<MailMessage> replyTo = std::nullopt,
                                              std::string initial = "") {
    return ComposeDialogState::create(repository, accounts, std::move(replyTo), std::move(initial),
                                      [this] { return ready(picks); });
  }

  // Writes at most 16 'x' bytes, then resize_file extends the file with zero bytes up to size. For
  // example, size 2 gives "xx" and size 300 gives 16 x's followed by 284 zeros.
  std::string file(const std::string& name, std::uint64_t size) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << std::string(std::min<std::uint64_t>(size, 16), 'x');
    fs::resize_file(path, size);
    return path.string();
  }

  // Every outgoing message the service holds.
  std::vector<OutgoingMessage> outgoing() {
    // Starts with no cursor, for the first page, and follows nextCursor until the service returns
    // none.
    std::vector<OutgoingMessage> all;
    std::optional<std::string> cursor;
    do {
      OutgoingPage page = awaitTask(repository->listOutgoing(cursor));
      all.insert(all.end(), page.data.begin(), page.data.end());
      cursor = page.nextCursor;
    } while (cursor);
    return all;
  }
  // Exact match on the body; whitespace is not trimmed.
  std::vector<OutgoingMessage> outgoingWithBody(const std::string& body) {
    std::vector<OutgoingMessage> found;
    for (auto& message : outgoing()) {
      if (message.bodyText == body) found.push_back(message);
    }
    return found;
  }

  std::string token;
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<MailRepository> repository;
  std::vector<MailAccount> accounts;
  std::vector<std::string> picks;
  fs::path dir;
};

// A reply subject keeps a leading "re:" in any case, even with no space after it, but a leading
// space defeats the check: " Re: x" becomes "Re:  Re: x". An empty subject becomes "Re: ".
TEST(ComposeTextsTest, ReplySubjectsRecipientsSizesAndKeys) {
  struct SubjectCase {
    const char* subject;
    const char* reply;
  };
  for (const auto& c : {SubjectCase{"Hello", "Re: Hello"}, SubjectCase{"RE: Hello", "RE: Hello"},
                        SubjectCase{"re:x", "re:x"}, SubjectCase{"Re:", "Re:"}, SubjectCase{"", "Re: "},
                        SubjectCase{"Reply", "Re: Reply"}, SubjectCase{" Re: x", "Re:  Re: x"}}) {
    EXPECT_EQ(replySubject(c.subject), c.reply) << c.subject;
  }

  using Recipients = std::vector<std::string>;
  // Commas and semicolons both split; whitespace, including a no-break space, is trimmed and empty
  // pieces are dropped. A display-name form passes through unchanged.
  EXPECT_EQ(splitRecipients("a@x.test, ,b@x.test,c@x.test"), (Recipients{"a@x.test", "b@x.test", "c@x.test"}));
  EXPECT_EQ(splitRecipients("a@x.test;b@x.test ; c@x.test"), (Recipients{"a@x.test", "b@x.test", "c@x.test"}));
  EXPECT_EQ(splitRecipients("\u00a0a@x.test\t,\n"), (Recipients{"a@x.test"}));
  EXPECT_EQ(splitRecipients(" , ; "), Recipients{});
  EXPECT_EQ(splitRecipients("Ann <ann@x.test>"), (Recipients{"Ann <ann@x.test>"})) << "not otherwise checked";

  struct SizeCase {
    std::int64_t bytes;
    const char* text;
  };
  // The byte count divided by 1024 is shown with one decimal: 256 is 0.25, shown as "0.3"; 1023 is
  // about 0.999, shown as "1.0". Negative values keep their sign.
  for (const auto& c :
       {SizeCase{0, "0.0 KB"}, SizeCase{512, "0.5 KB"}, SizeCase{1536, "1.5 KB"}, SizeCase{256, "0.3 KB"},
        SizeCase{1023, "1.0 KB"}, SizeCase{10485760, "10240.0 KB"}, SizeCase{-1536, "-1.5 KB"}}) {
    EXPECT_EQ(kilobytesText(c.bytes), c.text) << c.bytes;
  }

  // A send key is 24 lowercase hex characters, and two calls give different keys.
  const std::string key = newMailSendKey();
  ASSERT_EQ(key.size(), 24u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_NE(newMailSendKey(), key);
}

// A null answer counts as a cancel and gives no paths. A list of strings gives the paths in order.
// Any non-string element raises FileChooserError with the key fileChooserAnswer. The recording
// channel logs the method name once per call.
TEST(ComposeTextsTest, FileChooserAnswers) {
  auto chooser = std::make_shared<testing::RecordingChannel>();
  chooser->answer = nullptr;
  EXPECT_TRUE(awaitTask(pickFilesThrough(chooser)).empty()) << "cancelled";
  chooser->answer = {"/tmp/a.txt", "/tmp/b c.pdf"};
  EXPECT_EQ(awaitTask(pickFilesThrough(chooser)), (std::vector<std::string>{"/tmp/a.txt", "/tmp/b c.pdf"}));
  EXPECT_EQ(chooser->calls, (std::vector<std::string>{"pickFiles", "pickFiles"}));
  chooser->answer = {"/tmp/a.txt", 3};
  try {
    awaitTask(pickFilesThrough(chooser));
    ADD_FAILURE() << "an unreadable answer is a failure";
  } catch (const FileChooserError& error) {
    EXPECT_EQ(error.key(), "fileChooserAnswer");
    EXPECT_STREQ(error.what(), "The file chooser gave an unexpected answer");
  }
  // Without a chooser the dialog says so in the interface language.
  auto alone = ComposeDialogState::create(nullptr, {}, std::nullopt, "", [] { return pickFilesThrough(nullptr); });
  awaitTask(alone->attach());
  EXPECT_EQ(alone->error(), ScreenText::key("noFileChooser"));
}

// A new message uses the first account and the given body, and its account can be changed.
TEST_F(ComposeDialogStateTest, StartValuesOfNewMessagesAndReplies) {
  auto fresh = compose(std::nullopt, "draft");
  EXPECT_FALSE(fresh->isReply());
  EXPECT_EQ(fresh->accountId(), accounts.front().id);
  EXPECT_EQ(fresh->to, "");
  EXPECT_EQ(fresh->subject, "");
  EXPECT_EQ(fresh->body, "draft");
  EXPECT_TRUE(fresh->canChooseAccount());
  EXPECT_TRUE(fresh->canSend());
  fresh->selectAccount(accounts.back().id);
  EXPECT_EQ(fresh->accountId(), accounts.back().id);

  // A real inbox message is fetched, then its sender and account are overridden so the reply's
  // start values are known.
  const MessagePage inbox = awaitTask(repository->listInbox(std::nullopt));
  ASSERT_FALSE(inbox.data.empty());
  MailMessage message = awaitTask(repository->getMessage(inbox.data.front().id));
  message.fromAddress = "\"Ann Lee\" <ann@example.test>";
  message.accountId = accounts.back().id;
  // For a reply, "to" is the bare address taken from the sender, the subject goes through
  // replySubject, and the account is fixed to the one that received the message.
  auto reply = compose(message, "Thanks!");
  EXPECT_TRUE(reply->isReply());
  EXPECT_EQ(reply->accountId(), accounts.back().id);
  EXPECT_EQ(reply->to, "ann@example.test");
  EXPECT_EQ(reply->to, senderEmail(message.fromAddress));
  EXPECT_EQ(reply->subject, replySubject(message.subject));
  EXPECT_EQ(reply->body, "Thanks!");
  EXPECT_FALSE(reply->canChooseAccount());
  reply->selectAccount(accounts.front().id);
  EXPECT_EQ(reply->accountId(), accounts.back().id) << "a reply leaves from the mailbox that received the message";

  // With no accounts there is no account id, so send() fails with mailSendRequired even though
  // "to" and body are filled.
  accounts.clear();
  auto none = compose();
  EXPECT_EQ(none->accountId(), "");
  EXPECT_FALSE(none->canSend()) << "no mailbox: the send button is disabled";
  none->to = "a@example.test";
  none->body = "Hi";
  EXPECT_FALSE(awaitTask(none->send()));
  EXPECT_EQ(none->error(), ScreenText::key("mailSendRequired"));
}

TEST_F(ComposeDialogStateTest, RequiredFieldsAndRecipientSplittingAgainstTheService) {
  // The outgoing count is taken before the test so that refused sends can be shown to add nothing
  // on the service.
  const std::size_t before = outgoing().size();
  auto state = compose();
  state->to = "first@example.test, ,second@example.test;third@example.test";
  // A body of only whitespace counts as empty. A refused send makes no key; sendKey() stays "".
  state->body = "   \t ";
  EXPECT_FALSE(awaitTask(state->send()));
  EXPECT_EQ(state->error(), ScreenText::key("mailSendRequired"));
  EXPECT_EQ(state->sendKey(), "") << "nothing was sent";
  state->to = " ; ";
  state->body = "Hello";
  EXPECT_FALSE(awaitTask(state->send()));
  EXPECT_EQ(state->error(), ScreenText::key("mailSendRequired"));
  EXPECT_EQ(outgoing().size(), before);

  // An empty subject is allowed. The three addresses arrive split and in order, and the body keeps
  // its outer spaces.
  state->to = "first@example.test, ,second@example.test;third@example.test";
  state->body = "  three recipients, no subject  ";
  EXPECT_TRUE(awaitTask(state->send()));
  EXPECT_FALSE(state->error().has_value());
  EXPECT_FALSE(state->sending());
  const auto sent = outgoingWithBody("  three recipients, no subject  ");
  ASSERT_EQ(sent.size(), 1u) << "the body goes out exactly as typed";
  EXPECT_EQ(sent[0].to, (std::vector<std::string>{"first@example.test", "second@example.test", "third@example.test"}));
  EXPECT_EQ(sent[0].subject, "");
}

// The fingerprint is compact JSON of [account id, the recipients passed in, subject, body, reply
// message id or null, attachments]. Each attachment carries filename, content_type and base64
// content; the 2-byte file "xx" encodes to "eHg=". Non-ASCII text stays unescaped, while quotes
// and newlines are escaped.
TEST_F(ComposeDialogStateTest, FingerprintIsTheCompactJsonOfTheContent) {
  MailMessage message;
  message.id = "msg 1";
  message.accountId = "acc";
  message.subject = "Plans";
  auto state = compose(message);
  state->body = "Line \"one\"\nдва";
  picks = {file("a.txt", 2)};
  awaitTask(state->attach());
  EXPECT_EQ(state->fingerprint({"x@example.test", "y@example.test"}),
            R"(["acc",["x@example.test","y@example.test"],"Re: Plans","Line \"one\"\nдва","msg 1",)"
            R"([{"filename":"a.txt","content_type":"application/octet-stream","content":"eHg="}]])");
  auto fresh = compose();
  // A new message puts null for the reply id and an empty attachment list.
  EXPECT_EQ(fresh->fingerprint({}), "[\"" + accounts.front().id + "\",[],\"\",\"\",null,[]]");
}

TEST_F(ComposeDialogStateTest, FailedSendKeepsEverythingAndReusesTheKeyUntilTheContentChanges) {
  // The service answers the first two sends with 503 and the given error text. The third send gets
  // through.
  service->injectFault(
      {{"path", "/v1/dashboard/mail/send"}, {"status", 503}, {"error", "Mail relay busy"}, {"count", 2}});
  auto state = compose();
  state->to = "friend@example.test";
  state->subject = "Report";
  state->body = "Attached.";
  picks = {file("report.csv", 300)};
  awaitTask(state->attach());

  // The service's own error text is shown as a literal, and all fields and attachments stay in
  // place. The key made on this first try is the one reused while the content stays the same.
  EXPECT_FALSE(awaitTask(state->send()));
  EXPECT_EQ(state->error(), ScreenText::literal("Mail relay busy"));
  const std::string first = state->sendKey();
  EXPECT_EQ(first.size(), 24u);
  EXPECT_EQ(state->to, "friend@example.test");
  EXPECT_EQ(state->subject, "Report");
  EXPECT_EQ(state->body, "Attached.");
  EXPECT_EQ(state->attachments().size(), 1u);
  EXPECT_FALSE(state->sending());

  EXPECT_FALSE(awaitTask(state->send()));
  EXPECT_EQ(state->sendKey(), first) << "unchanged content repeats its key";

  // A changed body gives a new fingerprint and so a new key; this is the third request, past the
  // two injected faults.
  state->body = "Attached!";
  EXPECT_TRUE(awaitTask(state->send()));
  EXPECT_NE(state->sendKey(), first) << "one character changed makes a new key";
  EXPECT_FALSE(state->error().has_value());
  const auto sent = outgoingWithBody("Attached!");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].attachments.size(), 1u);
  EXPECT_EQ(sent[0].attachments[0].filename, "report.csv");
  EXPECT_EQ(sent[0].attachments[0].sizeBytes, 300);
}

// The client gives up after 400 ms, while the service holds the first send for 1500 ms. The client
// reports the server as unreachable, but the service still takes that request.
TEST_F(ComposeDialogStateTest, SendRetriedAfterATimeoutCreatesOneMessage) {
  connect(std::chrono::milliseconds(400));
  const std::string body = "Sent once, whatever the network did";
  service->injectFault({{"path", "/v1/dashboard/mail/send"}, {"delay_ms", 1500}, {"count", 1}});
  auto state = compose();
  state->to = "friend@example.test";
  state->body = body;
  EXPECT_FALSE(awaitTask(state->send()));
  ASSERT_TRUE(state->error().has_value());
  EXPECT_EQ(state->error(), ScreenText::literal("Cannot reach the Velmorin server at " + service->baseUrl()));
  const std::string key = state->sendKey();

  // The retry carries the same key, so the delayed first request and the retry together leave one
  // message on the service.
  EXPECT_TRUE(awaitTask(state->send()));
  EXPECT_EQ(state->sendKey(), key);
  // The first, delayed request reaches the service after the retry was answered.
  const std::string delayed = "answered delayed POST /v1/dashboard/mail/send";
  const std::vector<std::string>& lines = service->consoleLines();
  // earlier counts the matching lines already present. The predicate passes only when it sees more
  // matching lines than that, so it waits for a new one.
  const auto earlier = std::count(lines.begin(), lines.end(), delayed);
  long seen = 0;
  ASSERT_TRUE(service->waitForLine([&](const std::string& line) { return line == delayed && ++seen > earlier; },
                                   std::chrono::seconds(5)));
  EXPECT_EQ(outgoingWithBody(body).size(), 1u);
}

// Nine one-byte files fit under the count limit shown here.
TEST_F(ComposeDialogStateTest, AttachmentCountAndSizeLimits) {
  auto state = compose();
  for (int i = 0; i < 9; ++i) picks.push_back(file("f" + std::to_string(i) + ".txt", 1));
  awaitTask(state->attach());
  ASSERT_EQ(state->attachments().size(), 9u);
  EXPECT_FALSE(state->error().has_value());

  // A pick that would bring the total past ten files is refused whole, and attaching ends.
  picks = {file("x.txt", 1), file("y.txt", 1)};
  awaitTask(state->attach());
  EXPECT_EQ(state->error(), ScreenText::key("attachmentLimits"));
  EXPECT_EQ(state->attachments().size(), 9u) << "9 + 2 files: nothing added";
  EXPECT_FALSE(state->attaching());

  // A single file bringing the total to exactly ten is accepted.
  picks = {file("tenth.txt", 1)};
  awaitTask(state->attach());
  EXPECT_FALSE(state->error().has_value());
  ASSERT_EQ(state->attachments().size(), 10u);
  EXPECT_EQ(state->attachments().back().filename, "tenth.txt");

  auto big = compose();
  // Size limit: 9 MiB plus a pick of 5 bytes and 2 MiB goes over, so none of that pick is added.
  picks = {file("nine.bin", 9 * kMiB)};
  awaitTask(big->attach());
  ASSERT_EQ(big->attachments().size(), 1u);
  picks = {file("small.txt", 5), file("two.bin", 2 * kMiB)};
  awaitTask(big->attach());
  EXPECT_EQ(big->error(), ScreenText::key("attachmentLimits"));
  EXPECT_EQ(big->attachments().size(), 1u) << "9 MiB + 2 MiB: none of the pick is added";

  // A file that fills the total exactly to kMaxComposeAttachmentBytes is accepted, so the limit
  // itself is allowed. The sum check shows the limit is 10485760 bytes (10 MiB).
  picks = {file("exact.bin", kMaxComposeAttachmentBytes - 9 * kMiB)};
  awaitTask(big->attach());
  EXPECT_FALSE(big->error().has_value());
  ASSERT_EQ(big->attachments().size(), 2u);
  EXPECT_EQ(big->attachments()[0].bytes.size() + big->attachments()[1].bytes.size(), 10485760u);
}

TEST_F(ComposeDialogStateTest, PicksCancelledFailedOrRepeated) {
  auto state = compose();
  const std::string notes = file("notes.txt", 3);
  // The same path twice gives two attachments, each with the file's bytes.
  picks = {notes, notes};
  awaitTask(state->attach());
  ASSERT_EQ(state->attachments().size(), 2u) << "the same file may be attached twice";
  EXPECT_EQ(state->attachments()[0].filename, "notes.txt");
  EXPECT_EQ(state->attachments()[0].bytes, (std::vector<std::uint8_t>{'x', 'x', 'x'}));

  // One unreadable file fails the whole pick: ok.txt is not added either. The error is a single
  // literal part whose English text names the missing file.
  picks = {file("ok.txt", 1), (dir / "missing.txt").string()};
  awaitTask(state->attach());
  ASSERT_TRUE(state->error().has_value());
  ASSERT_EQ(state->error()->parts().size(), 1u);
  EXPECT_EQ(state->error()->keyName(), "") << "the failure's own words";
  EXPECT_NE(state->error()->resolve("en").find("missing.txt"), std::string::npos) << *state->error();
  EXPECT_EQ(state->attachments().size(), 2u);
  EXPECT_FALSE(state->attaching());

  // An empty pick clears the previous error and leaves the attachments alone.
  picks = {};
  awaitTask(state->attach());
  EXPECT_FALSE(state->error().has_value()) << "a cancelled chooser changes nothing";
  EXPECT_EQ(state->attachments().size(), 2u);

  // A device reports no length but never ends: reading stops at the limit.
  picks = {"/dev/zero"};
  awaitTask(state->attach());
  EXPECT_EQ(state->error(), ScreenText::key("attachmentLimits"));
  EXPECT_EQ(state->attachments().size(), 2u);

  // A picker that throws shows its message as a literal error, and attaching is over afterwards.
  auto broken = ComposeDialogState::create(repository, accounts, std::nullopt, "",
                                           [] { return failing("No portal for file choosers"); });
  awaitTask(broken->attach());
  EXPECT_EQ(broken->error(), ScreenText::literal("No portal for file choosers"));
  EXPECT_FALSE(broken->attaching());

  // Attachments are removed by index.
  state->removeAttachment(0);
  EXPECT_EQ(state->attachments().size(), 1u);
}

// The picker counts its starts so the test can show a second attach() does not start another pick.
TEST_F(ComposeDialogStateTest, OneOperationAtATimeAndNothingAfterTheDialogCloses) {
  Completer<std::vector<std::string>> gate;
  int picksStarted = 0;
  auto state = ComposeDialogState::create(repository, accounts, std::nullopt, "Hello from a closing dialog", [&] {
    ++picksStarted;
    return gated(gate);
  });
  state->to = "friend@example.test";
  // While a pick is pending, sending is disabled. A second attach() returns an already finished
  // task, and send() is refused without making a key.
  auto attaching = state->attach();
  EXPECT_TRUE(state->attaching());
  EXPECT_FALSE(state->canSend());
  auto again = state->attach();
  EXPECT_TRUE(again.done());
  EXPECT_FALSE(awaitTask(state->send())) << "no sending while attaching";
  EXPECT_EQ(state->sendKey(), "");
  gate.complete({file("late.txt", 4)});
  awaitTask(std::move(attaching));
  EXPECT_EQ(picksStarted, 1);
  EXPECT_EQ(state->attachments().size(), 1u);

  // The dialog goes away while its send is under way: the send finishes without touching it.
  auto sending = state->send();
  EXPECT_TRUE(state->sending());
  EXPECT_FALSE(state->mayClose());
  state.reset();
  EXPECT_FALSE(awaitTask(std::move(sending)));
  EXPECT_EQ(outgoingWithBody("Hello from a closing dialog").size(), 1u);

  Completer<std::vector<std::string>> closedGate;
  auto closing = ComposeDialogState::create(repository, accounts, std::nullopt, "", [&] { return gated(closedGate); });
  auto pick = closing->attach();
  // Once the last owner releases the dialog, the weak pointer expires even though its pick is
  // still pending. Completing that pick later ends the task without throwing.
  std::weak_ptr<ComposeDialogState> gone = closing;
  closing.reset();
  EXPECT_TRUE(gone.expired()) << "a pending pick keeps the dialog alive";
  closedGate.complete({file("after.txt", 4)});
  EXPECT_NO_THROW(awaitTask(std::move(pick))) << "the late pick ends quietly";
}

// Send with undo: the compose state's own send, held by HeldSends.
class HeldSendsTest : public ComposeDialogStateTest {
 protected:
  // Fills a new message and prepares it for sending; prepareSend() must succeed.
  std::shared_ptr<ComposeDialogState> filled(const std::string& body) {
    auto state = compose();
    state->to = "friend@example.test";
    state->subject = "Held";
    state->body = body;
    EXPECT_TRUE(state->prepareSend());
    return state;
  }
  // The operation captures the shared pointer, so a held send keeps its dialog alive until it
  // runs.
  static HeldSends::SendOperation sending(const std::shared_ptr<ComposeDialogState>& state) {
    return [state] { return state->send(); };
  }
};

// A one-hour hold means nothing is sent before the undo. undo() succeeds only once, the outcome is
// undone, and the holder becomes idle.
TEST_F(HeldSendsTest, UndoneMailNeverReachesTheServiceAndKeptMailArrivesOnce) {
  auto held = HeldSends::create(std::chrono::hours(1));
  auto undone = filled("Taken back in time");
  const HeldSends::Id id = held->hold(sending(undone));
  EXPECT_TRUE(held->isHeld(id));
  EXPECT_FALSE(held->idle());
  auto outcome = held->outcome(id);
  EXPECT_TRUE(held->undo(id));
  EXPECT_FALSE(held->undo(id)) << "only once";
  EXPECT_EQ(awaitTask(std::move(outcome)), HeldSends::Outcome::undone);
  EXPECT_TRUE(held->idle());
  EXPECT_FALSE(undone->sending());

  // The same message sent again after the undo keeps its key and arrives once.
  const std::string key = undone->sendKey();
  auto quick = HeldSends::create(std::chrono::milliseconds(1));
  const HeldSends::Id again = quick->hold(sending(undone));
  EXPECT_EQ(awaitTask(quick->outcome(again)), HeldSends::Outcome::sent);
  EXPECT_FALSE(quick->undo(again)) << "a sent message cannot be taken back";
  EXPECT_EQ(undone->sendKey(), key);
  EXPECT_EQ(outgoingWithBody("Taken back in time").size(), 1u);
}

// sendAllNow() starts every held send at once. After it, nothing is held, undo() fails, and
// whenIdle() waits for the sends to finish.
TEST_F(HeldSendsTest, ClosingSendsEveryHeldMessageAtOnce) {
  auto held = HeldSends::create(std::chrono::hours(1));
  auto first = filled("First held message");
  auto second = filled("Second held message");
  const HeldSends::Id one = held->hold(sending(first));
  const HeldSends::Id two = held->hold(sending(second));
  auto firstOutcome = held->outcome(one);
  held->sendAllNow();
  EXPECT_FALSE(held->isHeld(one));
  EXPECT_FALSE(held->undo(two)) << "on its way: too late to take back";
  awaitTask(held->whenIdle());
  EXPECT_EQ(awaitTask(std::move(firstOutcome)), HeldSends::Outcome::sent);
  EXPECT_EQ(outgoingWithBody("First held message").size(), 1u);
  EXPECT_EQ(outgoingWithBody("Second held message").size(), 1u);
}

// The first held send hits the single 503 fault: its outcome is failed, and the dialog keeps the
// error, the body and the key. The next try succeeds with the same key, and the service holds one
// message.
TEST_F(HeldSendsTest, RefusedSendKeepsTheErrorAndTheKeyForTheNextTry) {
  service->injectFault(
      {{"path", "/v1/dashboard/mail/send"}, {"status", 503}, {"error", "Mail relay busy"}, {"count", 1}});
  auto held = HeldSends::create(std::chrono::milliseconds(1));
  auto state = filled("Refused once");
  const std::string key = state->sendKey();
  EXPECT_EQ(awaitTask(held->outcome(held->hold(sending(state)))), HeldSends::Outcome::failed);
  EXPECT_EQ(state->error(), ScreenText::literal("Mail relay busy"));
  EXPECT_EQ(state->body, "Refused once");
  EXPECT_EQ(awaitTask(held->outcome(held->hold(sending(state)))), HeldSends::Outcome::sent);
  EXPECT_EQ(state->sendKey(), key);
  EXPECT_EQ(outgoingWithBody("Refused once").size(), 1u);
}

}  // namespace
}  // namespace velmorin
