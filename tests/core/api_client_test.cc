/*
 * Tests ApiClient, the HTTP client for the service's JSON API: the bearer token header, query
 * encoding, key order in bodies, answer size limits, how error texts are taken, rate-limit and
 * unauthorized handling, separate connect, receive and upload time limits, and the sign-in calls.
 * Most tests run against an in-process TestHttpServer; setReply chooses its canned answer, and
 * received() lists the requests it got. Raw-socket helpers build servers that never accept, never
 * answer or read slowly. Harness ties a client to a token the test can change and counts calls to
 * the unauthorized callback. awaitTask and runMainLoopUntil drive the coroutine Tasks on the main
 * loop, and the last group runs sign-in flows and fault injection against the development service
 * from DevServiceTest.
 */
#include "core/api_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/await_task.h"
#include "support/dev_service_fixture.h"
#include "support/test_http_server.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using testing::TestHttpServer;

// A loopback TCP listener that never accepts. Returns the fd (closed by the caller) and port.
struct SilentListener {
  int fd = -1;
  int port = 0;
  // backlog goes straight to listen. With 0, the accept queue is as small as the kernel allows, so
  // fillAcceptQueue can fill it. With 16, connections complete in the kernel but are never
  // accepted or read, so a client waits forever for a reply.
  explicit SilentListener(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // address was zero-initialized, so sin_port 0 asks the kernel for a free port, which
    // getsockname then reads back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, backlog);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd); }
  // Only the scheme changes, so one listener serves both http and https cases; over https the
  // client stalls in the TLS handshake because nothing ever replies.
  std::string url(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port); }
};

// Fills the accept queue of a listener so further connection attempts get no answer.
std::vector<int> fillAcceptQueue(int port) {
  // Opens four non-blocking loopback connections and returns their fds, which the caller closes. A
  // non-blocking connect returns at once with the handshake in progress, so the loop never waits
  // on a full queue.
  std::vector<int> sockets;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockets.push_back(fd);
  }
  // g_usleep takes microseconds: the 100 ms pause lets the handshakes settle into the queue before
  // the test makes its own connection attempt.
  g_usleep(100000);
  return sockets;
}

// Binds a free port and lets the destructor close it, so a later connection to that port is
// refused.
int unusedPort() {
  SilentListener listener(1);
  return listener.port;  // closed on return: nothing listens there any more
}

// Members are built in the order they are declared, so token and unauthorizedCalls exist before
// client's callbacks can read them through `this`, and they outlive the client on destruction.
struct Harness {
  std::optional<std::string> token;
  int unauthorizedCalls = 0;
  ApiClient client;

  // The first callback is read on each request and returns a copy of the current token, empty
  // meaning signed out. The second is the coroutine the client runs on a refused session, and it
  // only counts its calls.
  explicit Harness(ApiClientOptions options)
      : client([this] { return token; },
               [this]() -> Task<void> {
                 ++unauthorizedCalls;
                 co_return;
               },
               std::move(options)) {}
};

// connect and receive fill the two time limits of ApiClientOptions in field order; the 10 s and 20
// s defaults are long enough that only tests that lower one of them ever hit a timeout.
ApiClientOptions optionsFor(std::string baseUrl, std::chrono::milliseconds connect = 10s,
                            std::chrono::milliseconds receive = 20s) {
  return ApiClientOptions{std::move(baseUrl), connect, receive};
}

// Returns the exception of type Exception that the task threw. Any other std::exception is
// reported and rethrown, ending the test. A success is reported and turned into runtime_error, so
// the caller never gets a value it could mistake for a caught error.
template <typename Exception, typename T>
Exception expectFailure(Task<T> task) {
  try {
    awaitTask(std::move(task));
  } catch (const Exception& error) {
    return error;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "unexpected error: " << other.what();
    throw;
  }
  ADD_FAILURE() << "the call succeeded";
  throw std::runtime_error("no failure");
}

// Built with only a token source and a null unauthorized callback, the client falls back to the
// base URL fixed by a build-time macro.
TEST(ApiClient, DefaultsToTheCompiledBaseUrl) {
  ApiClient client([] { return std::nullopt; }, nullptr);
  EXPECT_EQ(client.baseUrl(), VELMORIN_API_BASE_URL);
}

TEST(ApiClient, SendsTokenMethodsQueryAndBodies) {
  TestHttpServer server;
  Harness harness(optionsFor(server.baseUrl()));
  harness.token = "secret-token";
  server.setReply({200, R"({"items":[1,2]})"});

  // Parameters are given as ordered pairs, and the expected query keeps that order.
  ApiResponse got = awaitTask(
      harness.client.authGet("/v1/dashboard/mail/messages", {{"q", "a b&c=d"}, {"limit", "50"}, {"cursor", "ü/+"}}));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, nlohmann::json::parse(R"({"items":[1,2]})"));
  EXPECT_EQ(got.header("Content-Type"), "application/json");

  // ordered_json keeps insertion order, so the expected body shows keys sent as given ("z" before
  // "a") and without spaces.
  awaitTask(harness.client.authPost("/v1/p", nlohmann::ordered_json{{"z", 1}, {"a", "x"}}));
  awaitTask(harness.client.authPatch("/v1/p/1", nlohmann::ordered_json{{"is_read", true}}));
  server.setReply({204, ""});
  // A 204 with an empty body gives a null JSON body, not a decoding error.
  ApiResponse deleted = awaitTask(harness.client.authDelete("/v1/p/1"));
  EXPECT_EQ(deleted.status, 204);
  EXPECT_TRUE(deleted.body.is_null());

  const auto& requests = server.received();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/dashboard/mail/messages");
  // Values are percent-encoded byte by byte, with space as %20 rather than "+", and "&", "=", "/"
  // and "+" encoded too; "ü" is the UTF-8 pair C3 BC, hence %C3%BC.
  EXPECT_EQ(requests[0].query, "q=a%20b%26c%3Dd&limit=50&cursor=%C3%BC%2F%2B");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, R"({"z":1,"a":"x"})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[2].method, "PATCH");
  EXPECT_EQ(requests[2].body, R"({"is_read":true})");
  EXPECT_EQ(requests[3].method, "DELETE");
  // All four requests carry the bearer token, read from the harness at call time.
  for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");

  // Signed out: no header at all.
  harness.token.reset();
  server.setReply({200, "{}"});
  awaitTask(harness.client.authGet("/v1/x"));
  // With the token reset the Authorization header is left out altogether rather than sent empty.
  EXPECT_EQ(server.received().back().header("Authorization"), std::nullopt);
}

TEST(ApiClient, DownloadReturnsTheRawBytes) {
  TestHttpServer server;
  Harness harness(optionsFor(server.baseUrl()));
  // The length 15 is passed explicitly because the literal holds a NUL, where the const char*
  // constructor would stop; the bytes are neither valid UTF-8 nor JSON, so any text decoding would
  // change them.
  const std::string bytes("%PDF\0\x01\xff not json", 15);
  server.setReply({200, bytes, "application/octet-stream"});
  // The second argument is this download's byte limit, here exactly the body size, which is
  // allowed.
  ApiDownload download = awaitTask(harness.client.authDownload("/v1/dashboard/mail/attachments/7", bytes.size()));
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(std::string(download.bytes.begin(), download.bytes.end()), bytes);
  // "content-type" finds the reply's "Content-Type", so header lookup ignores case.
  EXPECT_EQ(download.header("content-type"), "application/octet-stream");
}

// A 2xx answer must parse as JSON; HTML gives ApiDecodeException rather than an ApiException with
// a status.
TEST(ApiClient, SuccessfulAnswerThatIsNotJsonIsADecodingError) {
  TestHttpServer server;
  Harness harness(optionsFor(server.baseUrl()));
  server.setReply({200, "<html>hello</html>", "text/html"});
  expectFailure<ApiDecodeException>(harness.client.authGet("/v1/x"));
}

// A JSON answer `bytes` long: an array padded with white space.
std::string jsonOfSize(std::size_t bytes) {
  // Padding "[0]" with spaces keeps it valid JSON of exactly `bytes` length, so size is the only
  // thing that changes between cases; below 3 bytes the resize would cut the array.
  std::string json = "[0]";
  json.resize(bytes, ' ');
  return json;
}

TEST(ApiClient, AnswersOverTheLimitFailToDecodeAndAreNotReadWhole) {
  // kLimit is 1 MiB and kHuge 24 MiB; the expected message "larger than 1 MiB" shows the limit is
  // reported in MiB.
  constexpr std::size_t kLimit = 1u << 20;
  constexpr std::size_t kHuge = 24u << 20;
  TestHttpServer server;
  ApiClientOptions options = optionsFor(server.baseUrl());
  options.maxJsonAnswerBytes = kLimit;
  Harness harness(std::move(options));

  // At the limit is fine; one byte more is not.
  server.setReply({200, jsonOfSize(kLimit)});
  // Exactly kLimit bytes still parse to [0]; kLimit + 1 bytes fail as a decoding error.
  EXPECT_EQ(awaitTask(harness.client.authGet("/v1/x")).body, nlohmann::json::array({0}));
  server.setReply({200, jsonOfSize(kLimit + 1)});
  EXPECT_THAT(expectFailure<ApiDecodeException>(harness.client.authGet("/v1/x")).what(),
              ::testing::HasSubstr("larger than 1 MiB"));

  // Declared by its length or not (chunked), a huge answer is given up on early: the server
  // cannot send most of it.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    TestHttpServer huge;
    ApiClientOptions hugeOptions = optionsFor(huge.baseUrl());
    hugeOptions.maxJsonAnswerBytes = kLimit;
    // A fresh server for each variant, so finished() and bodyBytesWritten() count only this one
    // exchange.
    Harness client(std::move(hugeOptions));
    TestHttpServer::Reply reply{200, jsonOfSize(kHuge)};
    reply.chunked = chunked;
    huge.setReply(reply);
    expectFailure<ApiDecodeException>(client.client.authPost("/v1/x", nlohmann::ordered_json::object()));
    // The test waits until the server has closed out the exchange; read earlier, the byte count
    // could still be growing.
    ASSERT_TRUE(runMainLoopUntil([&] { return huge.finished() == 1; }, 10s));
    // Under half of the 24 MiB written means the client dropped the connection early instead of
    // reading the answer to its end and discarding it.
    EXPECT_LT(huge.bodyBytesWritten(), kHuge / 2) << huge.bodyBytesWritten();
  }

  // Downloads have their own limit.
  const std::string file(1000, 'x');
  server.setReply({200, file, "application/octet-stream"});
  // The download limit is the per-call argument, separate from maxJsonAnswerBytes: 1000 bytes pass
  // with a limit of 1000 and fail with 999, and that message counts in bytes.
  EXPECT_EQ(awaitTask(harness.client.authDownload("/v1/f", 1000)).bytes.size(), 1000u);
  EXPECT_THAT(expectFailure<ApiDecodeException>(harness.client.authDownload("/v1/f", 999)).what(),
              ::testing::HasSubstr("larger than 999 bytes"));
}

TEST(ApiClient, ErrorTextsAreShortenedAndHugeErrorAnswersKeepOnlyTheirStatus) {
  TestHttpServer server;
  Harness harness(optionsFor(server.baseUrl()));
  harness.token = "tok";

  // A long text is cut on a character boundary and marked.
  std::string longText;
  // "é" is two UTF-8 bytes, so a cut made by bytes at an odd position would split a character.
  for (int i = 0; i < 1000; ++i) longText += "é";
  server.setReply({500, nlohmann::json{{"error", longText}}.dump()});
  const auto shortened = expectFailure<ApiException>(harness.client.authGet("/v1/x"));
  std::string expected;
  // kMaxErrorTextChars characters are kept in all: one "é" fewer than the limit, plus the ellipsis
  // U+2026.
  for (std::size_t i = 0; i + 1 < kMaxErrorTextChars; ++i) expected += "é";
  EXPECT_EQ(shortened.error(), expected + "\u2026");
  EXPECT_EQ(shortened.statusCode(), 500);
  server.setReply({400, nlohmann::json{{"error", "short enough"}}.dump()});
  EXPECT_EQ(expectFailure<ApiException>(harness.client.authGet("/v1/x")).error(), "short enough");

  // A huge "error" is not the service's word: the status decides, a 401 still ends the session,
  // and the answer is not read to its end.
  const std::string hugeError = nlohmann::json{{"error", std::string(16u << 20, 'x')}}.dump();
  // An exchange counts as done once the server has finished every request it got; waiting for that
  // first makes writtenBefore a stable baseline for the next reply.
  const auto allFinished = [&] { return server.finished() == server.received().size(); };
  ASSERT_TRUE(runMainLoopUntil(allFinished, 10s));
  const std::size_t writtenBefore = server.bodyBytesWritten();
  server.setReply({500, hugeError});
  // The oversized text is dropped and the message is built from the status alone.
  EXPECT_EQ(expectFailure<ApiException>(harness.client.authGet("/v1/x")).error(),
            "The server answered with HTTP status 500");
  ASSERT_TRUE(runMainLoopUntil(allFinished, 10s));
  EXPECT_LT(server.bodyBytesWritten() - writtenBefore, hugeError.size() / 2);
  // Even with the body left unread, a 401 to a request sent with a token calls the unauthorized
  // callback once.
  server.setReply({401, hugeError});
  EXPECT_EQ(expectFailure<ApiException>(harness.client.authGet("/v1/x")).statusCode(), 401);
  EXPECT_EQ(harness.unauthorizedCalls, 1);
  // A 429 still becomes RateLimitedException with Retry-After taken from the header, which needs
  // no body.
  server.setReply({429, hugeError, "application/json", {{"Retry-After", "30"}}});
  EXPECT_EQ(expectFailure<RateLimitedException>(harness.client.authGet("/v1/x")).retryAfter(), 30);
}

// The limit counts characters, not bytes: three 4-byte emoji fit a limit of 3. When text is cut,
// the ellipsis takes one of the places, so four emoji become two plus "…".
TEST(ApiClient, ShortenedTextKeepsWholeCharacters) {
  EXPECT_EQ(shortenedText("", 3), "");
  EXPECT_EQ(shortenedText("abc", 3), "abc");
  EXPECT_EQ(shortenedText("abcd", 3), "ab\u2026");
  EXPECT_EQ(shortenedText("жжжж", 3), "жж\u2026");
  EXPECT_EQ(shortenedText("😀😀😀", 3), "😀😀😀");
  EXPECT_EQ(shortenedText("😀😀😀😀", 3), "😀😀\u2026");
}

// A 401 to a request sent with a token calls the callback once, and the call still fails with the
// service's own text.
TEST(ApiClient, UnauthorizedWithTokenEndsTheSessionAndStillFails) {
  TestHttpServer server;
  Harness harness(optionsFor(server.baseUrl()));
  server.setReply({401, R"({"error":"unauthorized"})"});

  harness.token = "stale";
  ApiException error = expectFailure<ApiException>(harness.client.authGet("/v1/dashboard/mail/accounts"));
  EXPECT_EQ(error.statusCode(), 401);
  EXPECT_EQ(error.error(), "unauthorized");
  EXPECT_EQ(harness.unauthorizedCalls, 1);

  // Another status, or a 401 to a request without a token, ends nothing.
  server.setReply({403, R"({"error":"forbidden"})"});
  expectFailure<ApiException>(harness.client.authGet("/v1/x"));
  harness.token.reset();
  server.setReply({401, R"({"error":"invalid credentials"})"});
  // The token is reset and sign-in sends none, so this 401 means wrong credentials rather than an
  // ended session; the count stays at 1.
  ApiException signIn = expectFailure<ApiException>(harness.client.loginPassword("a@b.c", "wrong", ""));
  EXPECT_EQ(signIn.statusCode(), 401);
  EXPECT_EQ(harness.unauthorizedCalls, 1);
}

TEST(ApiClient, LateRefusalOfAnOlderTokenEndsNothing) {
  TestHttpServer server;
  Harness harness(optionsFor(server.baseUrl()));
  // The 300 ms delay leaves time to change the token after the server has the request but before
  // the 401 arrives.
  server.setReply({401, R"({"error":"unauthorized"})", "application/json", {}, 300ms});
  harness.token = "first session";
  Task<ApiResponse> late = harness.client.authGet("/v1/dashboard/mail/accounts");
  // Signed out and in again while the request was under way.
  ASSERT_TRUE(runMainLoopUntil([&] { return !server.received().empty(); }, 5s));
  // The expected count of 0 shows that a 401 ends the session only while the token it was sent
  // with is still current; here the token changed while the answer was on its way.
  harness.token = "second session";
  EXPECT_EQ(expectFailure<ApiException>(std::move(late)).statusCode(), 401);
  EXPECT_EQ(harness.unauthorizedCalls, 0);

  // Refusing the current token still ends it.
  expectFailure<ApiException>(harness.client.authGet("/v1/dashboard/mail/accounts"));
  // The same refusal of the now-current token brings the count to 1.
  EXPECT_EQ(harness.unauthorizedCalls, 1);
}

TEST(ApiClient, RateLimitReadsRetryAfter) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<long long> retryAfter;
  };
  // Only a plain whole number of seconds is read: an HTTP date, a number followed by text, or no
  // header at all gives no value.
  const std::vector<Case> cases = {
      {{{"Retry-After", "120"}}, 120},
      {{}, std::nullopt},
      {{{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, std::nullopt},
      {{{"Retry-After", "12abc"}}, std::nullopt},
  };
  TestHttpServer server;
  Harness harness(optionsFor(server.baseUrl()));
  harness.token = "t";
  for (const Case& c : cases) {
    server.setReply({429, R"({"error":"too many attempts"})", "application/json", c.headers});
    RateLimitedException error = expectFailure<RateLimitedException>(harness.client.authGet("/v1/x"));
    EXPECT_EQ(error.error(), "too many attempts");
    EXPECT_EQ(error.toString(), "too many attempts");
    EXPECT_EQ(error.retryAfter(), c.retryAfter) << (c.headers.empty() ? "no header" : c.headers[0].second);
  }
  // A 429 never counts as a refused session.
  EXPECT_EQ(harness.unauthorizedCalls, 0);
}

TEST(ApiClient, ErrorTextComesFromTheServiceOrTheClient) {
  struct Case {
    int status;
    std::string body;
    std::string contentType;
    std::string error;
  };
  // The text comes from the service only when the body is JSON with a string "error" field, and
  // other fields are ignored. A number, null, non-JSON or empty body gives the fallback naming the
  // status.
  const std::vector<Case> cases = {
      {404, R"({"error":"message not found"})", "application/json", "message not found"},
      {409, R"({"error":"mailbox already connected","code":7})", "application/json", "mailbox already connected"},
      {500, R"({"error":42})", "application/json", "The server answered with HTTP status 500"},
      {502, "<html>Bad gateway</html>", "text/html", "The server answered with HTTP status 502"},
      {400, "", "application/json", "The server answered with HTTP status 400"},
      {429, R"({"error":null})", "application/json", "The server answered with HTTP status 429"},
  };
  TestHttpServer server;
  Harness harness(optionsFor(server.baseUrl()));
  for (const Case& c : cases) {
    server.setReply({c.status, c.body, c.contentType});
    // The task is driven with runMainLoopUntil and result() rather than expectFailure, because two
    // exception types are acceptable here.
    Task<ApiResponse> call = harness.client.authPost("/v1/x", nlohmann::ordered_json::object());
    ASSERT_TRUE(runMainLoopUntil([&] { return call.done(); }, 10s));
    try {
      call.result();
      ADD_FAILURE() << c.status << " succeeded";
    } catch (const ApiException& error) {
      EXPECT_EQ(error.statusCode(), c.status);
      EXPECT_EQ(error.error(), c.error);
      EXPECT_EQ(error.toString(), c.error);
      EXPECT_STREQ(error.what(), c.error.c_str());
    } catch (const RateLimitedException& error) {
      EXPECT_EQ(c.status, 429);
      EXPECT_EQ(error.error(), c.error);
    }
  }
}

TEST(ApiClient, NoAnswerIsServerUnreachable) {
  // A backlog of 0 filled by four queued connections leaves no room, so a further connect gets no
  // reply and only the 300 ms connect limit can end it.
  SilentListener backlogFull(0);
  std::vector<int> queued = fillAcceptQueue(backlogFull.port);
  // The kernel completes connections here but nothing reads or writes. An https request stalls in
  // the TLS handshake, which counts as connecting; an http request is sent and waits for an
  // answer, which only the receive limit ends.
  SilentListener neverAccepts(16);
  struct Case {
    const char* what;
    std::string baseUrl;
    std::chrono::milliseconds connect;
    std::chrono::milliseconds receive;
  };
  // Each time limit that matters is short and the other long, so only the right timer can end it.
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(unusedPort()), 30s, 30s},
      {"unknown host", "http://velmorin-nowhere.invalid", 5s, 30s},
      {"connect hangs", backlogFull.url("http"), 300ms, 60s},
      {"TLS handshake hangs", neverAccepts.url("https"), 300ms, 60s},
      {"no answer after the request", neverAccepts.url("http"), 60s, 300ms},
  };
  // Each case must end in ServerUnreachableException naming the configured base URL, without the
  // unauthorized callback, and within 15 s, well under the 30 to 60 s limits that must not be the
  // ones that fire.
  for (const Case& c : cases) {
    Harness harness(optionsFor(c.baseUrl, c.connect, c.receive));
    harness.token = "t";
    Task<ApiResponse> call = harness.client.authGet("/v1/x");
    ASSERT_TRUE(runMainLoopUntil([&] { return call.done(); }, 15s)) << c.what;
    try {
      call.result();
      ADD_FAILURE() << c.what << ": succeeded";
    } catch (const ServerUnreachableException& error) {
      EXPECT_EQ(error.baseUrl(), c.baseUrl) << c.what;
      EXPECT_EQ(error.toString(), "Cannot reach the Velmorin server at " + c.baseUrl);
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.what << ": " << error.what();
    }
    EXPECT_EQ(harness.unauthorizedCalls, 0);
  }
  // The queued sockets stay open until every case has run, so backlogFull stays full.
  for (int fd : queued) close(fd);
}

TEST(ApiClient, ConnectAndReceiveTimeLimitsAreSeparate) {
  TestHttpServer server;
  // Connecting is quick; a slow answer is still within the receive limit, on a new connection
  // and on a reused one alike.
  Harness harness(optionsFor(server.baseUrl(), 300ms, 10s));
  // The 1000 ms delay exceeds the 300 ms connect limit but not the 10 s receive limit, so the
  // connect timer must stop once connected, also for the second call on a reused connection.
  server.setReply({200, R"({"n":1})", "application/json", {}, 1000ms});
  EXPECT_EQ(awaitTask(harness.client.authGet("/v1/a")).body["n"], 1);
  EXPECT_EQ(awaitTask(harness.client.authGet("/v1/b")).body["n"], 1);

  // A call can lengthen its own receive limit; the others keep the default.
  Harness shortReceive(optionsFor(server.baseUrl(), 10s, 200ms));
  // The third argument raises this call's receive limit to 5 s. The next call keeps 200 ms and
  // fails, because the server still delays every answer by 1000 ms.
  EXPECT_EQ(awaitTask(shortReceive.client.authPost("/v1/send", nlohmann::ordered_json::object(), 5s)).status, 200);
  expectFailure<ServerUnreachableException>(shortReceive.client.authPost("/v1/send", nlohmann::ordered_json::object()));
}

TEST(ApiClient, WaitingForAFreeConnectionIsNotConnecting) {
  // The session opens a few connections per host; requests beyond them queue until one is free.
  // Slow answers keep every connection busy far longer than the connect limit.
  TestHttpServer server;
  // Four answers of 1.2 s each against a 300 ms connect limit: if time spent queued for a free
  // connection counted as connecting, the later requests would fail.
  Harness harness(optionsFor(server.baseUrl(), 300ms, 10s));
  server.setReply({200, R"({"n":3})", "application/json", {}, 1200ms});
  std::vector<Task<ApiResponse>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(harness.client.authGet("/v1/slow/" + std::to_string(i)));
  ASSERT_TRUE(
      runMainLoopUntil([&] { return std::all_of(calls.begin(), calls.end(), [](auto& c) { return c.done(); }); }, 15s));
  for (auto& call : calls) {
    try {
      EXPECT_EQ(call.result().body["n"], 3);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "a queued request failed: " << error.what();
    }
  }
}

// A loopback HTTP/1.1 server on its own thread that takes the request body slowly (a small
// receive buffer, read in small bites with pauses), then answers {} and closes.
class SlowReader {
 public:
  // bite is the recv size and pause the sleep between reads, so 128 KiB every 20 ms reads at about
  // 6.4 MB/s.
  SlowReader(std::size_t bite, std::chrono::milliseconds pause) : bite_(bite), pause_(pause) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 256 * 1024;
    // The 256 KiB buffer keeps the kernel from taking in much of the body ahead of the reader, so
    // the sender's progress follows the pauses.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // inherited by the accepted socket
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket makes an accept still blocked in serve return on Linux, so
  // join does not hang when no client ever came.
  ~SlowReader() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t bodyBytesRead() const { return bodyRead_.load(); }

 private:
  // Serves one connection only. It reads the head up to the blank line, takes Content-Length from
  // a lower-cased copy, counts body bytes that came in with the head, then reads until the
  // declared length is reached, publishing the count after every read.
  void serve() {
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::string head;
    std::vector<char> buffer(bite_);
    std::size_t declared = 0;
    std::size_t body = 0;
    bool inBody = false;
    while (true) {
      ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
      // 0 means the peer closed and a negative value is an error; either way the connection is
      // done.
      if (n <= 0) break;
      if (!inBody) {
        head.append(buffer.data(), static_cast<std::size_t>(n));
        std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::string lower = head.substr(0, end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t at = lower.find("content-length:");
        // "content-length:" is 15 characters long; stoul skips the space after the colon. Without
        // the header, declared stays 0 and the answer goes out as soon as the head is complete.
        if (at != std::string::npos) declared = std::stoul(lower.substr(at + 15));
        // The first reads can already hold body bytes past the blank line, and they count toward
        // the body.
        body = head.size() - (end + 4);
        inBody = true;
      } else {
        body += static_cast<std::size_t>(n);
      }
      bodyRead_ = body;
      // The server answers only once the whole body is in, then closes the connection;
      // MSG_NOSIGNAL keeps a peer that already left from raising SIGPIPE and killing the test
      // process.
      if (body >= declared) {
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        break;
      }
      std::this_thread::sleep_for(pause_);
    }
    close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::size_t bite_;
  std::chrono::milliseconds pause_;
  // Atomic because the test thread reads it through bodyBytesRead while serve writes it.
  std::atomic<std::size_t> bodyRead_{0};
  std::thread thread_;
};

// 24 MiB at about 6.4 MB/s takes near 4 s against a 1.5 s receive limit, so the call can succeed
// only if the receive timer waits until the body has been written.
TEST(ApiClient, UploadTimeIsNotWaitingForTheAnswer) {
  // 24 MB taken at about 6 MB/s: the upload lasts seconds, well beyond the receive limit (which
  // still leaves room for the socket buffers to drain after the last write).
  SlowReader server(128 * 1024, 20ms);
  Harness harness(optionsFor(server.baseUrl(), 10s, 1500ms));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["data"] = std::string(24u << 20, 'x');
  const auto started = std::chrono::steady_clock::now();
  Task<ApiResponse> call = harness.client.authPost("/v1/send", std::move(body));
  ASSERT_TRUE(runMainLoopUntil([&] { return call.done(); }, 60s));
  const auto took = std::chrono::steady_clock::now() - started;
  try {
    EXPECT_EQ(call.result().status, 200);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the upload failed after " << server.bodyBytesRead() << " bytes: " << error.what();
  }
  // Under 2.5 s the body would have gone through faster than the receive limit could matter, and
  // the success would show nothing.
  EXPECT_GT(took, 2500ms) << "the upload was not slow enough to show anything";

  // An upload that stops (the other side never reads) still ends, once the body's time at the
  // slowest rate waited for has passed.
  SilentListener neverReads(16);
  ApiClientOptions options = optionsFor(neverReads.url("http"), 10s, 400ms);
  // Waiting for 12 MiB at 16 MiB/s allows 0.75 s; since nothing ever drains the socket, the write
  // stalls and the call must still fail as ServerUnreachableException instead of hanging.
  options.minUploadBytesPerSecond = 16u << 20;
  Harness stalled(options);
  nlohmann::ordered_json large = nlohmann::ordered_json::object();
  large["data"] = std::string(12u << 20, 'x');
  expectFailure<ServerUnreachableException>(stalled.client.authPost("/v1/send", std::move(large)));
}

// The Task keeps running after the Harness and its client are destroyed, and completes with the
// delayed reply.
TEST(ApiClient, RequestOutlivesItsClient) {
  TestHttpServer server;
  server.setReply({200, R"({"n":2})", "application/json", {}, 100ms});
  auto harness = std::make_unique<Harness>(optionsFor(server.baseUrl()));
  Task<ApiResponse> call = harness->client.authGet("/v1/a");
  harness.reset();
  EXPECT_EQ(awaitTask(std::move(call)).body["n"], 2);
}

TEST(ApiClient, SignInBodiesKeepTheirKeyOrder) {
  TestHttpServer server;
  Harness harness(optionsFor(server.baseUrl()));
  server.setReply({200, R"({"token":"tok-1","session":{"id":3}})"});

  EXPECT_EQ(awaitTask(harness.client.loginPassword("a@b.c", "pw", "")).token, "tok-1");
  EXPECT_EQ(awaitTask(harness.client.loginPassword("a@b.c", "pw", "123456")).token, "tok-1");
  EXPECT_EQ(awaitTask(harness.client.verifyLoginCode("a@b.c", "654321", "et", "")).token, "tok-1");
  EXPECT_EQ(awaitTask(harness.client.verifyLoginCode("a@b.c", "654321", "et", "111222")).token, "tok-1");
  server.setReply({200, R"({"expires_in":600})"});
  awaitTask(harness.client.requestLoginCode("a@b.c", "fr"));

  const auto& requests = server.received();
  ASSERT_EQ(requests.size(), 5u);
  // Keys go out in a fixed order for each call: totp_code follows locale for the password sign-in
  // but comes before it for the code check, and an empty totp argument leaves the key out. The
  // password call takes no locale argument, yet its expected body carries "ru". No sign-in request
  // carries a token.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/v1/auth/login-password", R"({"email":"a@b.c","password":"pw","locale":"ru"})"},
      {"/v1/auth/login-password", R"({"email":"a@b.c","password":"pw","locale":"ru","totp_code":"123456"})"},
      {"/v1/auth/verify-code", R"({"email":"a@b.c","code":"654321","locale":"et"})"},
      {"/v1/auth/verify-code", R"({"email":"a@b.c","code":"654321","totp_code":"111222","locale":"et"})"},
      {"/v1/auth/request-code", R"({"email":"a@b.c","locale":"fr"})"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, expected[i].first);
    EXPECT_EQ(requests[i].body, expected[i].second);
    EXPECT_EQ(requests[i].header("Authorization"), std::nullopt);
  }
}

// Each answer is tried on both sign-in calls. A missing or non-string token, a body that is not an
// object, or a session that is not an object must all fail as ApiDecodeException and as no other
// error.
TEST(ApiClient, MalformedSignInAnswerIsADecodingError) {
  const std::vector<std::string> answers = {
      R"({"session":{}})", R"({"token":17})", R"({"token":null})",
      R"(["tok"])",        R"("tok")",        R"({"token":"t","session":"yes"})",
  };
  TestHttpServer server;
  Harness harness(optionsFor(server.baseUrl()));
  for (const std::string& answer : answers) {
    server.setReply({200, answer});
    for (int call = 0; call < 2; ++call) {
      Task<LoginResult> task = call == 0 ? harness.client.loginPassword("a@b.c", "pw", "")
                                         : harness.client.verifyLoginCode("a@b.c", "1", "en", "");
      ASSERT_TRUE(runMainLoopUntil([&] { return task.done(); }, 10s));
      try {
        task.result();
        ADD_FAILURE() << answer << " was accepted";
      } catch (const ApiDecodeException&) {
      } catch (...) {
        ADD_FAILURE() << answer << ": not a decoding error";
      }
    }
  }
  // A session that is null counts as absent.
  server.setReply({200, R"({"token":"t","session":null})"});
  // With the session null, the answer is accepted and the token returned.
  EXPECT_EQ(awaitTask(harness.client.loginPassword("a@b.c", "pw", "")).token, "t");
}

// The predicates compare the error text exactly: capitalization and a trailing space both break
// the match, and each predicate matches only its own text.
TEST(ApiExceptions, PredicatesCompareExactly) {
  EXPECT_TRUE(ApiException(401, "invalid or expired login code").isInvalidOrExpiredCode());
  EXPECT_TRUE(ApiException(401, "invalid authenticator code").isInvalidTotp());
  EXPECT_TRUE(ApiException(401, "authenticator code required").isTotpRequired());
  EXPECT_FALSE(ApiException(401, "Authenticator code required").isTotpRequired());
  EXPECT_FALSE(ApiException(401, "authenticator code required ").isTotpRequired());
  EXPECT_FALSE(ApiException(401, "invalid authenticator code").isTotpRequired());
  EXPECT_FALSE(ApiException(401, "invalid or expired login code").isInvalidTotp());
}

// Against the stand-in service: the real sign-in flows and its fault injection.
class ApiClientWithService : public testing::DevServiceTest {};

TEST_F(ApiClientWithService, PasswordAndAuthenticatorFlows) {
  // Neither a token source nor an unauthorized callback is needed for sign-in calls.
  ApiClient client([] { return std::nullopt; }, nullptr, optionsFor(service->baseUrl()));
  EXPECT_FALSE(awaitTask(client.loginPassword("demo@velmorin.test", "velmorin-demo", "")).token.empty());

  ApiException wrong = expectFailure<ApiException>(client.loginPassword("demo@velmorin.test", "nope", ""));
  EXPECT_EQ(wrong.statusCode(), 401);
  EXPECT_EQ(wrong.error(), "invalid credentials");

  // The account with an authenticator first asks for a code, then refuses a wrong one, and accepts
  // only the one the service expects.
  EXPECT_TRUE(
      expectFailure<ApiException>(client.loginPassword("totp@velmorin.test", "velmorin-demo", "")).isTotpRequired());
  EXPECT_TRUE(expectFailure<ApiException>(client.loginPassword("totp@velmorin.test", "velmorin-demo", "000000"))
                  .isInvalidTotp());
  EXPECT_FALSE(awaitTask(client.loginPassword("totp@velmorin.test", "velmorin-demo", "123456")).token.empty());
}

TEST_F(ApiClientWithService, EmailedCodeFlow) {
  ApiClient client([] { return std::nullopt; }, nullptr, optionsFor(service->baseUrl()));
  awaitTask(client.requestLoginCode("demo@velmorin.test", "en"));
  // The service logs each code it sends; the test waits up to 5 s for that line before reading the
  // code, so it does not pick up an older one.
  auto code = service->waitForLine(
      [](const std::string& line) { return line.rfind("login code for demo@velmorin.test: ", 0) == 0; }, 5s);
  ASSERT_TRUE(code.has_value());
  std::string digits = *service->latestLoginCode("demo@velmorin.test");
  ASSERT_EQ(digits.size(), 6u);

  // Any six digits other than the real code, whatever that code is.
  std::string other = digits == "000000" ? "111111" : "000000";
  EXPECT_TRUE(expectFailure<ApiException>(client.verifyLoginCode("demo@velmorin.test", other, "en", ""))
                  .isInvalidOrExpiredCode());
  EXPECT_FALSE(awaitTask(client.verifyLoginCode("demo@velmorin.test", digits, "en", "")).token.empty());
  // A used code is gone.
  EXPECT_TRUE(expectFailure<ApiException>(client.verifyLoginCode("demo@velmorin.test", digits, "en", ""))
                  .isInvalidOrExpiredCode());
}

TEST_F(ApiClientWithService, RepeatedFailuresAreRateLimited) {
  ApiClient client([] { return std::nullopt; }, nullptr, optionsFor(service->baseUrl()));
  // After five wrong passwords, even the right one is refused with 429, carrying a Retry-After
  // between 1 and 300 seconds.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(expectFailure<ApiException>(client.loginPassword("demo@velmorin.test", "nope", "")).statusCode(), 401);
  }
  RateLimitedException limited =
      expectFailure<RateLimitedException>(client.loginPassword("demo@velmorin.test", "velmorin-demo", ""));
  EXPECT_EQ(limited.error(), "too many attempts");
  ASSERT_TRUE(limited.retryAfter().has_value());
  EXPECT_GT(*limited.retryAfter(), 0);
  EXPECT_LE(*limited.retryAfter(), 300);
}

TEST_F(ApiClientWithService, RevokedSessionIsEndedByTheFirstRefusal) {
  Harness harness(optionsFor(service->baseUrl()));
  harness.token = awaitTask(harness.client.loginPassword("demo@velmorin.test", "velmorin-demo", "")).token;
  EXPECT_EQ(awaitTask(harness.client.authGet("/v1/dashboard/mail/accounts")).status, 200);
  // Once the service revokes the session, the next call's 401 must end the session exactly once.
  service->revokeSessions();
  EXPECT_EQ(expectFailure<ApiException>(harness.client.authGet("/v1/dashboard/mail/accounts")).statusCode(), 401);
  EXPECT_EQ(harness.unauthorizedCalls, 1);
}

TEST_F(ApiClientWithService, InjectedFaultsReachTheCaller) {
  Harness harness(optionsFor(service->baseUrl(), 5s, 1s));
  harness.token = "whatever";
  // The three faults on the same path are used up in order, one per call: a 503 with an error
  // text, a malformed body, then a 5 s delay that outlasts the 1 s receive limit.
  service->injectFault({{"path", "/v1/health"}, {"status", 503}, {"error", "maintenance"}});
  service->injectFault({{"path", "/v1/health"}, {"malformed", true}});
  service->injectFault({{"path", "/v1/health"}, {"delay_ms", 5000}});

  ApiException unavailable = expectFailure<ApiException>(harness.client.authGet("/v1/health"));
  EXPECT_EQ(unavailable.statusCode(), 503);
  EXPECT_EQ(unavailable.error(), "maintenance");
  expectFailure<ApiDecodeException>(harness.client.authGet("/v1/health"));
  expectFailure<ServerUnreachableException>(harness.client.authGet("/v1/health"));
  // Faults are used up; the route answers again.
  EXPECT_EQ(awaitTask(harness.client.authGet("/v1/health")).body["status"], "ok");
}

}  // namespace
}  // namespace velmorin
