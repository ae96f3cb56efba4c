// The add-mailbox flow without its widgets: choosing a service, guessed servers, the form
// check, the exact create request and the way failures are shown.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/api_client.h"
#include "core/mail_repository.h"
#include "core/platform/platform_channel.h"
#include "features/accounts/add_account_screen_state.h"
#include "support/await_task.h"
#include "support/dev_service_fixture.h"
#include "support/recording_channel.h"
#include "support/repository_backend.h"
#include "support/test_http_server.h"

namespace velmorin {
namespace {

using nlohmann::json;
using testing::awaitTask;
using testing::DevServiceTest;
using testing::RecordingChannel;
using testing::RepositoryBackend;
using testing::TestHttpServer;

// ---- Choosing the service and the servers it brings (no requests)

class AddAccountChoice : public ::testing::Test {
 protected:
  // The fixture never sends a request, so the repository only needs some base URL and token to
  // exist.
  RepositoryBackend backend{"http://127.0.0.1:9", "token"};
  // No URL opener is passed (nullptr). gtest builds a new fixture for each test, so each test
  // starts from an untouched state.
  std::shared_ptr<AddAccountState> state = AddAccountState::create(backend.repository, nullptr);
};

// A fresh state with no initial service starts on the choose step (0) with Gmail held and the
// default securities (IMAP ssl, SMTP starttls). The password is obscured and the advanced panel is
// closed. Going back is allowed because no service was fixed at creation, and nothing is detected
// until an address is typed.
TEST_F(AddAccountChoice, StartsOnTheChooseStepWithGmailHeld) {
  EXPECT_EQ(state->step(), 0);
  EXPECT_EQ(state->service().id, "gmail");
  EXPECT_EQ(state->imapSecurity(), "ssl");
  EXPECT_EQ(state->smtpSecurity(), "starttls");
  EXPECT_TRUE(state->obscurePassword());
  EXPECT_FALSE(state->showAdvanced());
  EXPECT_TRUE(state->canGoBack());
  EXPECT_FALSE(state->detectedService().has_value());
}

// One state is reused for all five texts. Surrounding blanks do not rescue an address, as " alice@
// " shows. Each text must leave the step at 0 and set the invalidEmail key on the email field.
TEST_F(AddAccountChoice, ContinueWithUnusableAddressStaysWithInvalidEmail) {
  for (const char* text : {"", "   ", "alice", "alice@", " alice@ "}) {
    state->setEmail(text);
    state->continueWithEmail();
    EXPECT_EQ(state->step(), 0) << text;
    ASSERT_TRUE(state->fieldError("email").has_value()) << text;
    EXPECT_EQ(state->fieldError("email"), ScreenText::key("invalidEmail"));
  }
}

TEST_F(AddAccountChoice, ContinueDetectsTheServiceAndFillsItsPreset) {
  int selections = 0;
  state->onServiceSelected = [&] { ++selections; };
  state->setEmail("  Someone@YANDEX.ru ");
  ASSERT_TRUE(state->detectedService().has_value());
  EXPECT_EQ(state->detectedService()->id, "yandex");
  state->continueWithEmail();
  EXPECT_EQ(selections, 1);
  EXPECT_EQ(state->step(), 1);
  EXPECT_EQ(state->service().id, "yandex");
  const auto& preset = *mailServiceById("yandex").preset;
  EXPECT_EQ(state->imapHost(), preset.imapHost);
  // The ports are public string fields, so the preset numbers are compared as their decimal text,
  // e.g. 993 becomes "993".
  EXPECT_EQ(state->imapPort, std::to_string(preset.imapPort));
  EXPECT_EQ(state->smtpHost(), preset.smtpHost);
  EXPECT_EQ(state->smtpPort, std::to_string(preset.smtpPort));
  EXPECT_FALSE(state->showAdvanced());
  EXPECT_FALSE(state->hostsGuessed());
  EXPECT_TRUE(state->fieldErrors().empty());
}

// A domain with no known service selects "other" and opens the advanced panel. The hosts are
// guessed by prefixing the domain: example.org gives imap.example.org and smtp.example.org, with
// the default ports 993 and 587.
TEST_F(AddAccountChoice, UnknownDomainGuessesServersThatFollowTheAddressUntilAHostIsEdited) {
  state->setEmail("me@example.org");
  state->continueWithEmail();
  EXPECT_EQ(state->service().id, "other");
  EXPECT_TRUE(state->showAdvanced());
  EXPECT_TRUE(state->hostsGuessed());
  EXPECT_EQ(state->imapHost(), "imap.example.org");
  EXPECT_EQ(state->smtpHost(), "smtp.example.org");
  EXPECT_EQ(state->imapPort, "993");
  EXPECT_EQ(state->smtpPort, "587");

  // While hostsGuessed holds, each new address rebuilds both guesses, even on step 1.
  state->setEmail("me@mail.example.net");
  EXPECT_EQ(state->imapHost(), "imap.mail.example.net");
  EXPECT_EQ(state->smtpHost(), "smtp.mail.example.net");
  EXPECT_TRUE(state->hostsGuessed());

  // An address whose domain yields no guess empties the servers and ends the guessing.
  state->setEmail("me@localhost");
  EXPECT_EQ(state->imapHost(), "");
  EXPECT_FALSE(state->hostsGuessed());
  state->setEmail("me@example.com");
  // After guessing has ended, a domain that could be guessed no longer fills the hosts.
  EXPECT_EQ(state->imapHost(), "");

  // Back to guessing from a fresh selection; then a host edit stops the following.
  state->backToChoose();
  // Returning to the choose step and continuing again makes a fresh selection, which restarts
  // guessing from the current address.
  state->setEmail("me@example.com");
  state->continueWithEmail();
  EXPECT_EQ(state->imapHost(), "imap.example.com");
  // Editing either host, here only the SMTP one, ends the following. The IMAP guess keeps its last
  // value instead of being cleared.
  state->setSmtpHost("mx.example.com");
  EXPECT_FALSE(state->hostsGuessed());
  state->setEmail("me@other.example");
  EXPECT_EQ(state->imapHost(), "imap.example.com");
  EXPECT_EQ(state->smtpHost(), "mx.example.com");
}

// Picking the "other" tile directly with no address gives no domain to guess from. The hosts stay
// empty, while the ports, securities and open advanced panel are the same as for a guessed
// "other".
TEST_F(AddAccountChoice, OtherTileWithEmptyAddressLeavesHostsEmptyAndGuessesNothing) {
  state->selectService(mailServiceById("other"));
  EXPECT_EQ(state->step(), 1);
  EXPECT_EQ(state->imapHost(), "");
  EXPECT_EQ(state->smtpHost(), "");
  EXPECT_EQ(state->imapPort, "993");
  EXPECT_EQ(state->smtpPort, "587");
  EXPECT_EQ(state->imapSecurity(), "ssl");
  EXPECT_EQ(state->smtpSecurity(), "starttls");
  EXPECT_FALSE(state->hostsGuessed());
  EXPECT_TRUE(state->showAdvanced());
}

// A tapped tile overrides the service detected from the address: a gmail.com address still gives
// zoho. Going back to the choose step keeps the email, password and display name.
TEST_F(AddAccountChoice, TileWinsOverTheTypedAddressAndGoingBackKeepsEntries) {
  state->setEmail("me@gmail.com");
  state->selectService(mailServiceById("zoho"));
  EXPECT_EQ(state->service().id, "zoho");
  state->password = "secret";
  state->displayName = "Me";
  state->backToChoose();
  EXPECT_EQ(state->step(), 0);
  EXPECT_EQ(state->email(), "me@gmail.com");
  EXPECT_EQ(state->password, "secret");
  EXPECT_EQ(state->displayName, "Me");
  // A later selection refills the servers.
  state->setImapHost("custom.host");
  // Continuing detects the service from the address again (gmail) and overwrites the hand-edited
  // IMAP host with the Gmail preset.
  state->continueWithEmail();
  EXPECT_EQ(state->service().id, "gmail");
  EXPECT_EQ(state->imapHost(), mailServiceById("gmail").preset->imapHost);
}

// A service id given to create lands on step 1 and turns off going back, so backToChoose leaves
// the step at 1. Yahoo's preset uses ssl for SMTP, unlike the starttls default. An id that matches
// no service falls back to "other".
TEST_F(AddAccountChoice, InitialServiceSkipsTheChooseStepForGood) {
  auto yahoo = AddAccountState::create(backend.repository, nullptr, std::string("yahoo"));
  EXPECT_EQ(yahoo->step(), 1);
  EXPECT_EQ(yahoo->service().id, "yahoo");
  EXPECT_FALSE(yahoo->canGoBack());
  EXPECT_EQ(yahoo->imapHost(), mailServiceById("yahoo").preset->imapHost);
  EXPECT_EQ(yahoo->smtpSecurity(), "ssl");
  yahoo->backToChoose();
  EXPECT_EQ(yahoo->step(), 1);

  auto unknown = AddAccountState::create(backend.repository, nullptr, std::string("no-such-service"));
  EXPECT_EQ(unknown->service().id, "other");
}

// A clipboard holding only whitespace is refused: the call returns false and the old password
// stays. Otherwise only the ends are trimmed, so the inner blank in "abcd efgh" survives.
TEST_F(AddAccountChoice, PasteTrimsAndIgnoresBlankClipboards) {
  state->password = "old";
  EXPECT_FALSE(state->pastePassword("   \n"));
  EXPECT_EQ(state->password, "old");
  EXPECT_TRUE(state->pastePassword("  abcd efgh \n"));
  EXPECT_EQ(state->password, "abcd efgh");
}

// Setting SMTP security to "none" is ignored and the previous value stays, while IMAP accepts
// "none".
TEST_F(AddAccountChoice, SmtpSecurityNeverTakesNone) {
  state->setSmtpSecurity("none");
  EXPECT_EQ(state->smtpSecurity(), "starttls");
  state->setImapSecurity("none");
  EXPECT_EQ(state->imapSecurity(), "none");
}

// The opener is made to fail, yet openSecurityPage still completes through awaitTask. The call is
// recorded as "openUrl " plus the service's security URL. Both states share this opener, so a
// count still at 1 shows "other" made no call.
TEST_F(AddAccountChoice, SecurityPageOpensThroughTheUrlOpenerAndIgnoresFailures) {
  auto opener = std::make_shared<RecordingChannel>();
  opener->fail = true;
  auto withOpener = AddAccountState::create(backend.repository, opener, std::string("mailru"));
  awaitTask(withOpener->openSecurityPage());
  ASSERT_EQ(opener->calls.size(), 1u);
  EXPECT_EQ(opener->calls[0], "openUrl " + *mailServiceById("mailru").securityUrl);

  auto other = AddAccountState::create(backend.repository, opener, std::string("other"));
  awaitTask(other->openSecurityPage());
  EXPECT_EQ(opener->calls.size(), 1u);
}

// ---- The create request as the service receives it

class AddAccountRequest : public ::testing::Test {
 protected:
  // Each test starts with a successful 201 reply carrying an id; tests that need another reply
  // replace it.
  void SetUp() override { server.setReply({201, R"({"id":"mbx_new","status":"connecting"})"}); }
  // If nothing was received, the failed expectation is recorded and an empty json is returned, so
  // back() is never called on an empty list.
  json lastBody() {
    EXPECT_FALSE(server.received().empty());
    return server.received().empty() ? json() : json::parse(server.received().back().body);
  }
  // Every made state records the addresses passed to onConnected in connected. A missing service
  // id starts on the choose step.
  std::shared_ptr<AddAccountState> make(std::optional<std::string> serviceId = std::nullopt) {
    auto made = AddAccountState::create(backend.repository, nullptr, std::move(serviceId));
    made->onConnected = [this](const std::string& address) { connected.push_back(address); };
    return made;
  }

  // Members are built in declaration order, so the server exists before backend reads its
  // baseUrl().
  TestHttpServer server;
  RepositoryBackend backend{server.baseUrl(), "token"};
  std::vector<std::string> connected;
};

// Three failures are checked: a 429 whose error text is shown as written, a 201 with HTML, and a
// 201 JSON with no id. The last two both show the badAnswer key. In each case submit must not
// throw, submitting must end, no result is set and onConnected is never called.
TEST_F(AddAccountRequest, RateLimitAndUnreadableAnswersShowInTheNotice) {
  struct Case {
    TestHttpServer::Reply reply;
    ScreenText shown;
  };
  const std::vector<Case> cases = {
      {{429, R"({"error":"too many mailboxes at once"})", "application/json", {{"Retry-After", "60"}}},
       ScreenText::literal("too many mailboxes at once")},
      {{201, "<html>gateway</html>", "text/html"}, ScreenText::key("badAnswer")},
      {{201, R"({"status":"connecting"})"}, ScreenText::key("badAnswer")},
  };
  for (const Case& c : cases) {
    server.setReply(c.reply);
    auto state = make("gmail");
    state->setEmail("me@gmail.com");
    state->password = "pw";
    EXPECT_NO_THROW(awaitTask(state->submit()));
    EXPECT_EQ(state->error(), std::optional<ScreenText>(c.shown)) << c.reply.body;
    EXPECT_FALSE(state->submitting());
    EXPECT_EQ(state->result(), std::nullopt);
  }
  EXPECT_TRUE(connected.empty());
}

// For Gmail, every blank is removed from the password, so "abcd efgh ijkl mnop" becomes
// "abcdefghijklmnop". The trimmed address serves as email, username and result, and the display
// name is trimmed. The request goes to the accounts path with provider gmail and the preset ports.
TEST_F(AddAccountRequest, GmailBlanksGoAndTheAddressIsTheUserNameAndTheResult) {
  auto state = make();
  state->setEmail("  someone@gmail.com ");
  state->continueWithEmail();
  state->password = "abcd efgh ijkl mnop";
  state->displayName = "  Some One ";
  awaitTask(state->submit());
  const json body = lastBody();
  EXPECT_EQ(server.received().back().path, "/v1/dashboard/mail/accounts");
  EXPECT_EQ(body["password"], "abcdefghijklmnop");
  EXPECT_EQ(body["email_address"], "someone@gmail.com");
  EXPECT_EQ(body["username"], "someone@gmail.com");
  EXPECT_EQ(body["display_name"], "Some One");
  EXPECT_EQ(body["provider"], "gmail");
  EXPECT_EQ(body["imap_port"], 993);
  EXPECT_EQ(body["smtp_port"], 587);
  EXPECT_EQ(body["smtp_security"], "starttls");
  EXPECT_EQ(state->result(), std::optional<std::string>("someone@gmail.com"));
  EXPECT_EQ(connected, std::vector<std::string>{"someone@gmail.com"});
  EXPECT_FALSE(state->submitting());
}

// For Outlook, the password is sent exactly as typed, blanks included, while a given username is
// trimmed.
TEST_F(AddAccountRequest, OtherServicesSendThePasswordAsTypedAndAGivenUserName) {
  auto state = make("outlook");
  state->setEmail("me@outlook.com");
  state->password = "  with blanks  ";
  state->username = "  login-name ";
  awaitTask(state->submit());
  const json body = lastBody();
  EXPECT_EQ(body["password"], "  with blanks  ");
  EXPECT_EQ(body["username"], "login-name");
  EXPECT_EQ(body["provider"], "outlook");
}

// These services are sent with provider "custom" and their preset servers, ports and securities.
// They pass the custom checks with no field errors and leave the advanced panel closed.
TEST_F(AddAccountRequest, CustomServicesSendTheirPresetServersAndPassTheCustomChecks) {
  for (const char* id : {"icloud", "yahoo", "rambler", "zoho"}) {
    SCOPED_TRACE(id);
    auto state = make(id);
    state->setEmail(std::string("me@") + mailServiceById(id).domains.front());
    state->password = "app-password";
    awaitTask(state->submit());
    EXPECT_TRUE(state->fieldErrors().empty());
    EXPECT_FALSE(state->showAdvanced());
    const json body = lastBody();
    const auto& preset = *mailServiceById(id).preset;
    EXPECT_EQ(body["provider"], "custom");
    EXPECT_EQ(body["imap_host"], preset.imapHost);
    EXPECT_EQ(body["imap_port"], preset.imapPort);
    EXPECT_EQ(body["imap_security"], preset.imapSecurity);
    EXPECT_EQ(body["smtp_host"], preset.smtpHost);
    EXPECT_EQ(body["smtp_port"], preset.smtpPort);
    EXPECT_EQ(body["smtp_security"], preset.smtpSecurity);
  }
}

// The port text is trimmed and must be a whole number from 1 to 65535, so " 993 " is sent as 993.
// Since the server is shared across cases, the request count is taken before each one.
TEST_F(AddAccountRequest, PortTextsOfACustomProvider) {
  struct Case {
    const char* port;
    bool valid;
    int sent;
  };
  for (const Case& c : {Case{"0", false, 0}, Case{"65536", false, 0}, Case{"", false, 0}, Case{"1", true, 1},
                        Case{"65535", true, 65535}, Case{" 993 ", true, 993}}) {
    SCOPED_TRACE(std::string("port '") + c.port + "'");
    const std::size_t before = server.received().size();
    auto state = make("other");
    state->setEmail("me@example.org");
    state->setImapHost("imap.example.org");
    state->setSmtpHost("smtp.example.org");
    state->password = "pw";
    state->imapPort = c.port;
    state->toggleAdvanced();  // collapsed: a port error must open it again
    ASSERT_FALSE(state->showAdvanced());
    awaitTask(state->submit());
    if (c.valid) {
      ASSERT_EQ(server.received().size(), before + 1);
      EXPECT_EQ(lastBody()["imap_port"], c.sent);
      EXPECT_FALSE(state->fieldError("imapPort").has_value());
    } else {
      // A failed check sends nothing, sets the literal "Enter a valid port" message, reopens the
      // advanced panel and leaves no result.
      EXPECT_EQ(server.received().size(), before) << "nothing is sent after a failed check";
      ASSERT_TRUE(state->fieldError("imapPort").has_value());
      EXPECT_EQ(state->fieldError("imapPort"), ScreenText::literal("Enter a valid port"));
      EXPECT_TRUE(state->showAdvanced());
      EXPECT_FALSE(state->result().has_value());
    }
  }
}

// An empty "other" form sends no request. It reports email, password, imapHost and smtpHost, in
// that order.
TEST_F(AddAccountRequest, FormCheckMessagesAndABlankPassword) {
  auto state = make("other");
  awaitTask(state->submit());
  EXPECT_TRUE(server.received().empty());
  std::vector<std::string> keys;
  for (const auto& [key, message] : state->fieldErrors()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "password", "imapHost", "smtpHost"}));
  EXPECT_EQ(state->fieldError("password"), ScreenText::literal("Password is required"));

  // A named provider needs no servers, and blanks are a password.
  auto gmail = make("gmail");
  // A named provider skips the server checks. A blank-only password counts as entered, so the
  // request goes out, and Gmail's blank removal sends it as "".
  gmail->setEmail("me@gmail.com");
  gmail->password = "   ";
  awaitTask(gmail->submit());
  EXPECT_TRUE(gmail->fieldErrors().empty());
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(lastBody()["password"], "");  // Gmail drops every blank
}

TEST_F(AddAccountRequest, OnlyOneRequestRunsAtATimeAndAGoneScreenHearsNothing) {
  // The 300 ms delay keeps the first request running while the second submit is made.
  server.setReply({201, R"({"id":"mbx_new"})", "application/json", {}, std::chrono::milliseconds(300)});
  auto state = make("gmail");
  state->setEmail("me@gmail.com");
  state->password = "pw";
  Task<void> first = state->submit();
  EXPECT_TRUE(state->submitting());
  awaitTask(state->submit());  // ignored while the first runs
  // Dropping the last owner before the first request ends means its success is never reported:
  // connected stays empty, though the single request was still received.
  state.reset();
  awaitTask(std::move(first));
  EXPECT_EQ(server.received().size(), 1u);
  EXPECT_TRUE(connected.empty());
}

// ---- Failures from the stand-in service

class AddAccountService : public DevServiceTest {
 protected:
  // The base fixture's service is built before this member, so baseUrl() is ready. The token
  // starts empty and is filled by signing in before each test.
  void SetUp() override { backend.token = service->signIn(); }

  RepositoryBackend backend{service->baseUrl(), std::nullopt};
};

TEST_F(AddAccountService, ConnectsThenRefusesTheSameMailboxAgain) {
  auto state = AddAccountState::create(backend.repository, nullptr);
  state->setEmail("fresh@example.org");
  state->continueWithEmail();
  state->password = "pw";
  awaitTask(state->submit());
  // The new mailbox appears in listAccounts with status "connecting".
  ASSERT_EQ(state->result(), std::optional<std::string>("fresh@example.org"));
  const auto accounts = awaitTask(backend.repository->listAccounts());
  const auto added = std::find_if(accounts.begin(), accounts.end(), [](const MailAccount& account) {
    return account.emailAddress == "fresh@example.org";
  });
  ASSERT_NE(added, accounts.end());
  EXPECT_EQ(added->status, "connecting");

  auto again = AddAccountState::create(backend.repository, nullptr);
  // The same address in a different case is refused with the mailboxAlready key. The typed text,
  // submitting flag and entries are kept, and dismissError clears the notice.
  again->setEmail("FRESH@example.org");
  again->continueWithEmail();
  again->password = "pw";
  awaitTask(again->submit());
  EXPECT_FALSE(again->result().has_value());
  ASSERT_TRUE(again->error().has_value());
  EXPECT_EQ(again->error(), ScreenText::key("mailboxAlready"));
  EXPECT_FALSE(again->submitting());
  EXPECT_EQ(again->email(), "FRESH@example.org");  // entries stay for a retry
  again->dismissError();
  EXPECT_FALSE(again->error().has_value());
}

TEST_F(AddAccountService, ServiceErrorsAndAnUnreachableServiceShowTheirTexts) {
  // The injected 502 on POST to the accounts path carries an error text, which the screen shows
  // word for word.
  service->injectFault({{"path", "/v1/dashboard/mail/accounts"},
                        {"method", "POST"},
                        {"status", 502},
                        {"error", "upstream mail server said no"}});
  // Each call builds a fresh Gmail state against the given backend, fills the address and
  // password, and returns it after submitting.
  const auto submitted = [](const RepositoryBackend& to) {
    auto state = AddAccountState::create(to.repository, nullptr, std::string("gmail"));
    state->setEmail("me@gmail.com");
    state->password = "pw";
    awaitTask(state->submit());
    return state;
  };
  auto state = submitted(backend);
  ASSERT_TRUE(state->error().has_value());
  EXPECT_EQ(state->error(), ScreenText::literal("upstream mail server said no"));

  // A base URL with nothing listening yields a literal notice that names that URL, and submitting
  // still ends.
  RepositoryBackend nowhere{"http://127.0.0.1:9", "token"};
  auto offline = submitted(nowhere);
  ASSERT_TRUE(offline->error().has_value());
  EXPECT_EQ(offline->error(), ScreenText::literal("Cannot reach the Velmorin server at http://127.0.0.1:9"));
  EXPECT_FALSE(offline->submitting());
}

}  // namespace
}  // namespace velmorin
