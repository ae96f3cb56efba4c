/*
 * Tests MailRepository at two levels. MailRepositoryRequests and RawRequestServer point the
 * repository at loopback servers with canned replies, then check each call's method, path, query
 * and JSON body, the percent-encoding of ids, decoding of badly shaped answers, error mapping and
 * per-call receive timeouts. MailRepositoryService runs against a seeded dev service, signing in
 * before each test, and checks paging, read flags, downloads, idempotent sends, status changes
 * that happen in the background, analytics totals and token rejection. Each coroutine call is
 * driven to completion with awaitTask, and background changes are polled with runMainLoopUntil.
 */
#include "core/mail_repository.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api_exceptions.h"
#include "core/async/main_loop.h"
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

// The receive limit defaults to 20 s; the timeout test passes 250 ms so that ordinary calls time
// out while the longer-waiting ones still succeed.
ApiClientOptions optionsFor(const std::string& baseUrl, std::chrono::milliseconds receive = 20s) {
  ApiClientOptions options;
  options.baseUrl = baseUrl;
  options.receiveTimeout = receive;
  return options;
}

// ---- Requests as the service sees them (loopback fake)

class MailRepositoryRequests : public ::testing::Test {
 protected:
  // Returns the newest request the fake recorded; callers read it straight after awaiting the call
  // they want to inspect.
  const TestHttpServer::Received& lastRequest() {
    EXPECT_FALSE(server.received().empty());
    return server.received().back();
  }

  // Declaration order matters: server is built before harness because harness's options read
  // server.baseUrl(), and repository binds to the harness's repository after both exist.
  TestHttpServer server;
  RepositoryBackend harness{optionsFor(server.baseUrl())};
  MailRepository& repository = *harness.repository;
};

TEST(EncodeUriComponent, EscapesAllButTheUnreservedMarks) {
  // Letters, digits and -_.!~*'() pass through; every other byte, including '/', '%', each UTF-8
  // byte and an embedded NUL, becomes an upper-case %XX.
  const std::pair<std::string, std::string> cases[] = {
      {"abcXYZ019", "abcXYZ019"},
      {"-_.!~*'()", "-_.!~*'()"},
      {"a b/c", "a%20b%2Fc"},
      {"mbx:[Gmail]/All Mail", "mbx%3A%5BGmail%5D%2FAll%20Mail"},
      {"Корзина", "%D0%9A%D0%BE%D1%80%D0%B7%D0%B8%D0%BD%D0%B0"},
      {"?#&=+%", "%3F%23%26%3D%2B%25"},
      {std::string("\x00\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(encodeUriComponent(plain), encoded) << plain;
}

TEST_F(MailRepositoryRequests, PagedListsSendLimitThenCursor) {
  // Every paged list asks for 30 rows; the cursor follows limit only when one is given, and
  // std::nullopt leaves it out.
  server.setReply({200, R"({"data": []})"});
  struct Case {
    std::function<Task<void>()> call;
    std::string path;
    std::string query;
  };
  const std::vector<Case> cases = {
      {[&]() -> Task<void> { co_await repository.listInbox(std::nullopt); }, "/v1/dashboard/mail/inbox", "limit=30"},
      {[&]() -> Task<void> { co_await repository.listInbox("c2"); }, "/v1/dashboard/mail/inbox", "limit=30&cursor=c2"},
      {[&]() -> Task<void> { co_await repository.listOutgoing(std::nullopt); }, "/v1/dashboard/mail/sent", "limit=30"},
      {[&]() -> Task<void> { co_await repository.listOutgoing("o9"); }, "/v1/dashboard/mail/sent",
       "limit=30&cursor=o9"},
      {[&]() -> Task<void> { co_await repository.listFolderMessages("INBOX", std::nullopt); },
       "/v1/dashboard/mail/folders/INBOX/messages", "limit=30"},
  };
  for (const auto& c : cases) {
    awaitTask(c.call());
    const auto& request = lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
  }
}

TEST_F(MailRepositoryRequests, OpaqueCursorIsPassedBackUnchanged) {
  server.setReply({200, R"({"data": []})"});
  // The cursor holds reserved characters; parsing the query back with GLib decodes it, so a match
  // with exactly two parameters shows that the '&', '=' and '+' inside were encoded rather than
  // splitting or altering the value.
  const std::string cursor = "a+b/c=&d e";
  awaitTask(repository.listInbox(cursor));
  GHashTable* query = g_uri_parse_params(lastRequest().query.c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(g_hash_table_size(query), 2u);
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(query, "cursor")), cursor.c_str());
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(query, "limit")), "30");
  g_hash_table_unref(query);
}

// Records each request line exactly as it arrived on the wire (HTTP servers decode the path
// before handing it on) and answers every request with one small JSON object. Connections are
// served on GLib's worker threads, so reading them never holds up the client's main loop.
class RawRequestServer {
 public:
  // The service runs each connection on one of up to 4 worker threads. A port of 0 from
  // add_any_inet_port signals failure, with error set.
  RawRequestServer() : service_(g_threaded_socket_service_new(4)) {
    GError* error = nullptr;
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, &error);
    if (port_ == 0) {
      const std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot listen: " + message);
    }
    // The "run" handler gets this as user data, so the object must stay alive until the service is
    // stopped in the destructor.
    g_signal_connect(service_, "run", G_CALLBACK(&RawRequestServer::serve), this);
    g_socket_service_start(service_);
  }
  RawRequestServer(const RawRequestServer&) = delete;
  RawRequestServer& operator=(const RawRequestServer&) = delete;
  // Stopping and closing the listener before the unref keeps new connections from reaching serve
  // with a destroyed object.
  ~RawRequestServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request lines so far ("GET /path?query HTTP/1.1").
  std::vector<std::string> requestLines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Reads until the headers and the declared body have all arrived, records the request line and
  // answers with the fixed reply.
  static gboolean serve(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<RawRequestServer*>(data);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    std::string request;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    while (true) {
      // The headers are parsed once, the first time the blank line appears. 15 is the length of
      // "content-length:", and stoul skips the following space, so "Content-Length: 42" gives 42.
      if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
        std::string headers = request.substr(0, headerEnd);
        for (auto& c : headers) c = static_cast<char>(g_ascii_tolower(c));
        const auto length = headers.find("content-length:");
        if (length != std::string::npos) contentLength = std::stoul(headers.substr(length + 15));
      }
      // The extra 4 skips the "\r\n\r\n" itself: with headerEnd 100 and a length of 42, the loop
      // ends once 146 bytes are in.
      if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + contentLength) break;
      const gssize count = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      // A peer that closes or fails before sending a full request is dropped without a record.
      if (count <= 0) return FALSE;
      request.append(buffer, static_cast<std::size_t>(count));
    }
    {
      std::lock_guard lock(self->mutex_);
      // Only the text up to the first CRLF is kept, with the path still percent-encoded as sent.
      self->lines_.push_back(request.substr(0, request.find("\r\n")));
    }
    // Content-Length must equal the 23-byte JSON body, and the size passed drops the array's
    // closing NUL. Closing the stream after the reply matches the Connection: close header.
    static constexpr char kAnswer[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 23\r\nConnection: close\r\n\r\n"
        R"({"id": "x", "data": []})";
    g_output_stream_write_all(out, kAnswer, sizeof kAnswer - 1, nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return FALSE;
  }

  GSocketService* service_;
  guint16 port_ = 0;
  // The mutex guards lines_, which worker threads append to while the test thread copies it
  // through requestLines.
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(MailRepositoryPaths, IdsTravelAsOneEncodedPathSegment) {
  // Declared before the harness so the server outlives every request the repository makes.
  RawRequestServer server;
  RepositoryBackend harness(optionsFor(server.baseUrl()));
  MailRepository& repository = *harness.repository;
  struct Case {
    std::function<Task<void>()> call;
    std::string request;
  };
  // Each id must become a single path segment: '/' turns into %2F, so "mbx:[Gmail]/All Mail"
  // cannot be read as two segments, and '?', '#', '&' and '=' cannot start a query or fragment.
  const std::vector<Case> cases = {
      {[&]() -> Task<void> { co_await repository.listFolderMessages("mbx:[Gmail]/All Mail", std::nullopt); },
       "GET /v1/dashboard/mail/folders/mbx%3A%5BGmail%5D%2FAll%20Mail/messages?limit=30"},
      {[&]() -> Task<void> { co_await repository.listFolders("a/b c"); },
       "GET /v1/dashboard/mail/accounts/a%2Fb%20c/folders"},
      {[&]() -> Task<void> { co_await repository.getMessage("m?1#2"); }, "GET /v1/dashboard/mail/messages/m%3F1%232"},
      {[&] { return repository.setMessageRead("Корзина", true); },
       "POST /v1/dashboard/mail/messages/%D0%9A%D0%BE%D1%80%D0%B7%D0%B8%D0%BD%D0%B0/read"},
      {[&] { return repository.deleteAccount("id/x"); }, "DELETE /v1/dashboard/mail/accounts/id%2Fx"},
      {[&] { return repository.updateAccountCredential("a&b=c", "pw"); },
       "PATCH /v1/dashboard/mail/accounts/a%26b%3Dc/credential"},
      {[&]() -> Task<void> { co_await repository.downloadAttachment("att 1+2", 0); },
       "GET /v1/dashboard/mail/attachments/att%201%2B2/download"},
  };
  for (const auto& c : cases) {
    awaitTask(c.call());
    const auto lines = server.requestLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.request + " HTTP/1.1");
  }
}

TEST_F(MailRepositoryRequests, BodiesHaveExactMembersInOrder) {
  server.setReply({202, R"({"id": "mbx_1"})"});
  // Argument order is account, attachments, body, key, reply-to, subject, recipients. Members are
  // written in a fixed order, and reply_to_message_id and attachments are left out when there is
  // none.
  awaitTask(repository.sendMessage("acc", {}, "Body", "key-1", std::nullopt, "Subject", {"a@x.org"}));
  EXPECT_EQ(
      lastRequest().body,
      R"({"account_id":"acc","to":["a@x.org"],"subject":"Subject","body_text":"Body","idempotency_key":"key-1"})");
  EXPECT_EQ(lastRequest().path, "/v1/dashboard/mail/send");
  EXPECT_EQ(lastRequest().method, "POST");

  // With a reply-to and files, both follow idempotency_key. Every file goes as
  // application/octet-stream whatever its name, and an empty file gets empty content.
  awaitTask(repository.sendMessage("acc", {{"a.png", {0x89, 'P'}}, {"b.txt", {}}}, "", "key-2", "msg 7", "",
                                   {"a@x.org", "b@y.org"}));
  EXPECT_EQ(lastRequest().body,
            R"({"account_id":"acc","to":["a@x.org","b@y.org"],"subject":"","body_text":"","idempotency_key":"key-2",)"
            R"("reply_to_message_id":"msg 7","attachments":[)"
            R"({"filename":"a.png","content_type":"application/octet-stream","content":"iVA="},)"
            R"({"filename":"b.txt","content_type":"application/octet-stream","content":""}]})");

  // createAccount returns the "id" from the reply; ports are written as JSON numbers, not strings.
  EXPECT_EQ(awaitTask(repository.createAccount("Me", "me@x.org", "imap.x.org", 993, "ssl", "secret", "custom",
                                               "smtp.x.org", 587, "starttls", "me")),
            "mbx_1");
  EXPECT_EQ(lastRequest().path, "/v1/dashboard/mail/accounts");
  EXPECT_EQ(lastRequest().body,
            R"({"email_address":"me@x.org","display_name":"Me","provider":"custom","username":"me",)"
            R"("password":"secret","imap_host":"imap.x.org","imap_port":993,"imap_security":"ssl",)"
            R"("smtp_host":"smtp.x.org","smtp_port":587,"smtp_security":"starttls"})");

  awaitTask(repository.setMessageRead("m1", false));
  EXPECT_EQ(lastRequest().body, R"({"is_read":false})");
  awaitTask(repository.updateAccountCredential("a1", "new pass"));
  EXPECT_EQ(lastRequest().body, R"({"password":"new pass"})");
}

TEST_F(MailRepositoryRequests, DownloadsRawBytes) {
  // A download returns the body bytes as they are, without JSON parsing even when the content type
  // says JSON.
  server.setReply({200, "", "application/octet-stream"});
  EXPECT_TRUE(awaitTask(repository.downloadAttachment("empty", 0)).empty());
  const std::string binary("\x00{\"not\": json}\xff\n", 16);
  server.setReply({200, binary, "application/json"});
  const auto bytes = awaitTask(repository.downloadAttachment("bin", 16));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), binary);

  // An answer longer than the declared size allows is refused, not taken in.
  const std::string big(MailRepository::downloadLimit(1000) + 1, 'x');
  server.setReply({200, big, "application/octet-stream"});
  EXPECT_THROW(awaitTask(repository.downloadAttachment("big", 1000)), ApiDecodeException);
  EXPECT_EQ(awaitTask(repository.downloadAttachment("big", static_cast<std::int64_t>(big.size()))).size(), big.size());
}

TEST(MailRepository, DownloadLimitIsTheDeclaredSizePlusAMargin) {
  // The limit is the declared size plus a margin of at least 1 MiB; zero or a negative size counts
  // as nothing declared. Large sizes get more room (80 MiB allows 90 MiB), and huge ones are
  // clamped to kMaxDownloadBytes.
  constexpr std::size_t MiB = std::size_t{1} << 20;
  EXPECT_EQ(MailRepository::downloadLimit(0), MiB);
  EXPECT_EQ(MailRepository::downloadLimit(-5), MiB);
  EXPECT_EQ(MailRepository::downloadLimit(1000), 1000 + MiB);
  EXPECT_EQ(MailRepository::downloadLimit(80 * MiB), 90 * MiB);
  EXPECT_EQ(MailRepository::downloadLimit(std::int64_t{1} << 50), MailRepository::kMaxDownloadBytes);
}

TEST_F(MailRepositoryRequests, AnswersOfTheWrongShapeFailToDecode) {
  struct Case {
    const char* name;
    std::string body;
    std::function<Task<void>()> call;
  };
  // Each reply breaks one rule the decoder keeps: a top-level object, an array under "data",
  // string ids, a boolean is_read and an array of recipients. Each break must raise
  // MailDecodeException.
  const std::vector<Case> cases = {
      {"accounts not an object", "[]", [&]() -> Task<void> { co_await repository.listAccounts(); }},
      {"accounts data not an array", R"({"data": {}})", [&]() -> Task<void> { co_await repository.listAccounts(); }},
      {"account without id", R"({"data": [{"email_address": "a@x.org"}]})",
       [&]() -> Task<void> { co_await repository.listAccounts(); }},
      {"folders data a string", R"({"data": "INBOX"})", [&]() -> Task<void> { co_await repository.listFolders("a"); }},
      {"created id missing", R"({"status": "connecting"})",
       [&]() -> Task<void> {
         co_await repository.createAccount("", "a@x.org", "", 993, "ssl", "p", "gmail", "", 587, "starttls", "");
       }},
      {"created id a number", R"({"id": 12})",
       [&]() -> Task<void> {
         co_await repository.createAccount("", "a@x.org", "", 993, "ssl", "p", "gmail", "", 587, "starttls", "");
       }},
      {"inbox null", "null", [&]() -> Task<void> { co_await repository.listInbox(std::nullopt); }},
      {"inbox row is_read text", R"({"data": [{"id": "m", "is_read": "no"}]})",
       [&]() -> Task<void> { co_await repository.listInbox(std::nullopt); }},
      {"message an array", R"([{"id": "m"}])", [&]() -> Task<void> { co_await repository.getMessage("m"); }},
      {"message without id", R"({"subject": "x"})", [&]() -> Task<void> { co_await repository.getMessage("m"); }},
      {"outgoing to a string", R"({"data": [{"id": "o", "to": "a@x.org"}]})",
       [&]() -> Task<void> { co_await repository.listOutgoing(std::nullopt); }},
      {"analytics a number", "42", [&]() -> Task<void> { co_await repository.getAnalytics(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setReply({200, c.body});
    EXPECT_THROW(awaitTask(c.call()), MailDecodeException);
  }
  // Answers that are not read at all may have any shape.
  server.setReply({200, "[]"});
  EXPECT_NO_THROW(awaitTask(repository.deleteAccount("a")));
  EXPECT_NO_THROW(awaitTask(repository.setMessageRead("m", true)));
  EXPECT_NO_THROW(awaitTask(repository.sendMessage("a", {}, "", "k", std::nullopt, "", {"a@x.org"})));
  // A missing "data" is an empty list.
  server.setReply({200, "{}"});
  EXPECT_TRUE(awaitTask(repository.listAccounts()).empty());
  EXPECT_TRUE(awaitTask(repository.listFolders("a")).empty());
}

TEST_F(MailRepositoryRequests, ServiceErrorsPassThrough) {
  // A non-2xx status with a JSON "error" surfaces as ApiException carrying both. A 429 with
  // Retry-After maps to the narrower RateLimitedException.
  server.setReply({409, R"({"error": "mailbox already connected"})"});
  try {
    awaitTask(repository.createAccount("", "a@x.org", "", 993, "ssl", "p", "gmail", "", 587, "starttls", ""));
    ADD_FAILURE() << "expected ApiException";
  } catch (const ApiException& error) {
    EXPECT_EQ(error.statusCode(), 409);
    EXPECT_EQ(error.error(), "mailbox already connected");
  }
  server.setReply({429, R"({"error": "slow down"})", "application/json", {{"Retry-After", "7"}}});
  EXPECT_THROW(awaitTask(repository.getAnalytics()), RateLimitedException);
}

// Adding a mailbox and sending wait longer for the answer than every other call. With the
// client's default receive limit cut to 250 ms and every answer 0.8 s late, only those two
// succeed.
TEST(MailRepositoryTimeouts, OnlyAddingAMailboxAndSendingWaitLonger) {
  TestHttpServer server;
  // Every reply is held back 800 ms, well past the 250 ms limit and well under the 35 s long limit
  // checked at the end.
  server.setReply({200, R"({"id": "x", "data": []})", "application/json", {}, 800ms});
  RepositoryBackend harness(optionsFor(server.baseUrl(), 250ms));
  MailRepository& repository = *harness.repository;
  struct Case {
    const char* name;
    std::function<Task<void>()> call;
    bool waitsLonger;
  };
  const std::vector<Case> cases = {
      {"createAccount",
       [&]() -> Task<void> {
         co_await repository.createAccount("", "a@x.org", "h", 993, "ssl", "p", "gmail", "h", 587, "starttls", "");
       },
       true},
      {"sendMessage", [&] { return repository.sendMessage("a", {}, "", "k", std::nullopt, "", {"a@x.org"}); }, true},
      {"listAccounts", [&]() -> Task<void> { co_await repository.listAccounts(); }, false},
      {"deleteAccount", [&]() -> Task<void> { co_await repository.deleteAccount("a"); }, false},
      {"updateAccountCredential", [&]() -> Task<void> { co_await repository.updateAccountCredential("a", "p"); },
       false},
      {"listFolders", [&]() -> Task<void> { co_await repository.listFolders("a"); }, false},
      {"listInbox", [&]() -> Task<void> { co_await repository.listInbox(std::nullopt); }, false},
      {"listFolderMessages", [&]() -> Task<void> { co_await repository.listFolderMessages("f", std::nullopt); }, false},
      {"getMessage", [&]() -> Task<void> { co_await repository.getMessage("x"); }, false},
      {"setMessageRead", [&]() -> Task<void> { co_await repository.setMessageRead("x", true); }, false},
      {"downloadAttachment", [&]() -> Task<void> { co_await repository.downloadAttachment("x", 0); }, false},
      {"listOutgoing", [&]() -> Task<void> { co_await repository.listOutgoing(std::nullopt); }, false},
      {"getAnalytics", [&]() -> Task<void> { co_await repository.getAnalytics(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.waitsLonger) {
      EXPECT_NO_THROW(awaitTask(c.call()));
    } else {
      // A receive timeout surfaces as ServerUnreachableException.
      EXPECT_THROW(awaitTask(c.call()), ServerUnreachableException);
    }
  }
  // The page size of 30 and the long timeout are checked directly as well, so a change to either
  // shows up here.
  EXPECT_EQ(MailRepository::pageQuery(std::nullopt), (ApiClient::QueryParameters{{"limit", "30"}}));
  EXPECT_EQ(ApiClient::kLongReceiveTimeout, 35s);
}

// ---- Against the stand-in service

class MailRepositoryService : public DevServiceTest {
 protected:
  // Signs in for each test; the token is stored on the harness, which sends it with every request.
  void SetUp() override { harness_.token = service->signIn(); }

  // Every page of the unified inbox, following the cursors.
  std::vector<MessageListItem> wholeInbox() {
    std::vector<MessageListItem> items;
    std::optional<std::string> cursor;
    do {
      MessagePage page = awaitTask(repository().listInbox(cursor));
      EXPECT_LE(page.data.size(), 30u);
      items.insert(items.end(), page.data.begin(), page.data.end());
      cursor = page.nextCursor;
    } while (cursor);
    return items;
  }

  MailRepository& repository() { return *harness_.repository; }

  RepositoryBackend harness_{optionsFor(service->baseUrl())};
};

TEST_F(MailRepositoryService, PagesThroughTheSeededInbox) {
  const auto items = wholeInbox();
  // Across all pages the seed must give more than 200 messages, unique ids (no overlap at page
  // edges), newest-first sentAt order, the seven categories and five mailboxes.
  EXPECT_GT(items.size(), 200u);
  std::set<std::string> ids, categories, mailboxes;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ids.insert(items[i].id);
    categories.insert(items[i].category);
    if (items[i].accountEmail) mailboxes.insert(*items[i].accountEmail);
    ASSERT_TRUE(items[i].sentAt);
    if (i > 0) {
      EXPECT_LE(*items[i].sentAt, *items[i - 1].sentAt);
    }
  }
  EXPECT_EQ(ids.size(), items.size());
  EXPECT_EQ(categories, (std::set<std::string>{"security", "finance", "purchases", "social", "newsletters",
                                               "attachments", "primary"}));
  EXPECT_EQ(mailboxes.size(), 5u);
}

TEST_F(MailRepositoryService, FolderIdsWithSlashesAndSpacesReachTheirFolder) {
  const auto accounts = awaitTask(repository().listAccounts());
  ASSERT_EQ(accounts.size(), 5u);
  bool sawAuthError = false;
  std::size_t folderMessages = 0;
  for (const auto& account : accounts) {
    // One seeded mailbox must be in auth_error and carry its last sync error.
    sawAuthError |= account.status == "auth_error" && account.lastSyncError.has_value();
    for (const auto& folder : awaitTask(repository().listFolders(account.id))) {
      const MessagePage page = awaitTask(repository().listFolderMessages(folder.id, std::nullopt));
      for (const auto& item : page.data) EXPECT_EQ(item.accountId, account.id) << folder.id;
      // The Gmail "All Mail" folder id holds a slash and a space; a non-empty page shows the
      // encoded id reached the right folder.
      if (folder.id.find("[Gmail]/All Mail") != std::string::npos) {
        EXPECT_FALSE(page.data.empty()) << folder.id;
      }
      folderMessages += page.data.size();
    }
  }
  EXPECT_TRUE(sawAuthError);
  EXPECT_GT(folderMessages, 100u);
}

TEST_F(MailRepositoryService, MessagesReadFlagsAndDownloads) {
  const auto items = wholeInbox();
  const auto archive = std::find_if(items.begin(), items.end(), [](const MessageListItem& item) {
    return item.subject == "Project archive and build logs";
  });
  ASSERT_NE(archive, items.end());
  const MailMessage message = awaitTask(repository().getMessage(archive->id));
  EXPECT_EQ(message.id, archive->id);
  ASSERT_EQ(message.attachments.size(), 3u);
  // The seeded message lists a file the service will not serve, a log and an empty file, in that
  // order. The client does not stop the first download itself; the service refuses it with 422.
  const MailAttachment& tooLarge = message.attachments[0];
  const MailAttachment& log = message.attachments[1];
  const MailAttachment& empty = message.attachments[2];
  EXPECT_FALSE(tooLarge.downloadable);
  EXPECT_GT(tooLarge.sizeBytes, 0);
  try {
    awaitTask(repository().downloadAttachment(tooLarge.id, tooLarge.sizeBytes));
    ADD_FAILURE() << "a file that cannot be downloaded was downloaded";
  } catch (const ApiException& error) {
    EXPECT_EQ(error.statusCode(), 422);
  }
  EXPECT_EQ(static_cast<std::int64_t>(awaitTask(repository().downloadAttachment(log.id, log.sizeBytes)).size()),
            log.sizeBytes);
  EXPECT_EQ(empty.sizeBytes, 0);
  EXPECT_TRUE(awaitTask(repository().downloadAttachment(empty.id, empty.sizeBytes)).empty());

  // The read flag persists for this user only.
  ASSERT_FALSE(archive->isRead);
  awaitTask(repository().setMessageRead(archive->id, true));
  const auto after = wholeInbox();
  const auto again =
      std::find_if(after.begin(), after.end(), [&](const MessageListItem& item) { return item.id == archive->id; });
  ASSERT_NE(again, after.end());
  EXPECT_TRUE(again->isRead);
}

TEST_F(MailRepositoryService, RepeatedIdempotencyKeySendsOnce) {
  const auto accounts = awaitTask(repository().listAccounts());
  const std::string accountId = accounts.front().id;
  const auto before = awaitTask(repository().listOutgoing(std::nullopt)).data.size();
  std::vector<SendAttachment> files = {{"notes.txt", {'h', 'i'}}};
  for (int i = 0; i < 2; ++i) {
    // The same key sent twice must create one outgoing row, and a new key creates another, so the
    // list grows by exactly two.
    awaitTask(repository().sendMessage(accountId, files, "Hello", "key-once", std::nullopt, "Once", {"a@x.org"}));
  }
  awaitTask(repository().sendMessage(accountId, {}, "Hello", "key-twice", std::nullopt, "Twice", {"a@x.org"}));
  const OutgoingPage page = awaitTask(repository().listOutgoing(std::nullopt));
  EXPECT_EQ(page.data.size(), before + 2);
  std::size_t once = 0;
  for (const auto& outgoing : page.data) {
    if (outgoing.subject != "Once") continue;
    ++once;
    EXPECT_EQ(outgoing.to, std::vector<std::string>{"a@x.org"});
    ASSERT_EQ(outgoing.attachments.size(), 1u);
    // The two-byte "hi" file is reported with its size.
    EXPECT_EQ(outgoing.attachments[0].sizeBytes, 2);
    EXPECT_TRUE(outgoing.createdAt);
  }
  EXPECT_EQ(once, 1u);
}

TEST_F(MailRepositoryService, MailboxesAndDeliveryStatesMoveOnOverTime) {
  // The second attempt differs only in the case of the address; the 409 shows the service treats
  // addresses as equal regardless of case.
  const std::string id =
      awaitTask(repository().createAccount("Me", "me@icloud.com", "imap.mail.me.com", 993, "ssl", "app-password",
                                           "custom", "smtp.mail.me.com", 587, "starttls", "me@icloud.com"));
  try {
    awaitTask(repository().createAccount("Me", "ME@icloud.com", "imap.mail.me.com", 993, "ssl", "app-password",
                                         "custom", "smtp.mail.me.com", 587, "starttls", "me@icloud.com"));
    ADD_FAILURE() << "the same address was connected twice";
  } catch (const ApiException& error) {
    EXPECT_EQ(error.statusCode(), 409);
  }
  auto statusOf = [&](const std::string& accountId) {
    for (const auto& account : awaitTask(repository().listAccounts())) {
      if (account.id == accountId) return account.status;
    }
    return std::string("missing");
  };
  // A new mailbox starts as "connecting" and a new send as "sending". Both move on later, so the
  // check polls for up to 10 s, issuing fresh requests each round, until the mailbox is "ok", the
  // good send is "sent" and the one to a .invalid host is "failed".
  EXPECT_EQ(statusOf(id), "connecting");
  awaitTask(repository().sendMessage(id, {}, "", "k-ok", std::nullopt, "Delivered", {"a@x.org"}));
  awaitTask(repository().sendMessage(id, {}, "", "k-bad", std::nullopt, "Rejected", {"nobody@host.invalid"}));
  auto stateOf = [&](const std::string& subject) {
    for (const auto& outgoing : awaitTask(repository().listOutgoing(std::nullopt)).data) {
      if (outgoing.subject == subject) return outgoing.state;
    }
    return std::string("missing");
  };
  EXPECT_EQ(stateOf("Delivered"), "sending");
  EXPECT_TRUE(runMainLoopUntil(
      [&] { return statusOf(id) == "ok" && stateOf("Delivered") == "sent" && stateOf("Rejected") == "failed"; }, 10s));

  awaitTask(repository().deleteAccount(id));
  // Deletion takes effect at once: the next listing no longer has the mailbox.
  EXPECT_EQ(statusOf(id), "missing");
}

TEST_F(MailRepositoryService, AnalyticsSummaryOfTheSeed) {
  const MailAnalytics analytics = awaitTask(repository().getAnalytics());
  // The heatmap cells and the category counts each add up to the total, so every message is
  // counted once in each breakdown; daily covers 14 days.
  EXPECT_GT(analytics.total, 200);
  EXPECT_GT(analytics.unread, 0);
  EXPECT_EQ(analytics.heatmap.size(), MailAnalytics::kHeatmapCells);
  EXPECT_EQ(analytics.daily.size(), 14u);
  EXPECT_EQ(analytics.accounts.size(), 5u);
  EXPECT_LE(analytics.topSenders.size(), 6u);
  std::int64_t cells = 0;
  for (auto cell : analytics.heatmap) cells += cell;
  EXPECT_EQ(cells, analytics.total);
  std::int64_t perCategory = 0;
  for (const auto& bucket : analytics.categories) perCategory += bucket.count;
  EXPECT_EQ(perCategory, analytics.total);
}

TEST_F(MailRepositoryService, RequestsWithoutAValidTokenAreRefused) {
  // Replacing the signed-in token makes the service answer 401 "unauthorized". The harness's
  // counter for such answers is updated on the main loop, so it is polled for up to 2 s and must
  // reach exactly one.
  harness_.token = "not-a-session";
  try {
    awaitTask(repository().listAccounts());
    ADD_FAILURE() << "expected 401";
  } catch (const ApiException& error) {
    EXPECT_EQ(error.statusCode(), 401);
    EXPECT_EQ(error.error(), "unauthorized");
  }
  EXPECT_TRUE(runMainLoopUntil([&] { return harness_.unauthorizedCalls == 1; }, 2s));
}

}  // namespace
}  // namespace velmorin
