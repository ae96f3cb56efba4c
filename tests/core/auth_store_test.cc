/*
 * Tests how a sign-in session is kept across program starts. AuthStore holds the token and the
 * address, and TokenStorage saves them through a secure-store channel, or in private files under
 * the data home when that channel fails or holds nothing. FakeSecureStore plays the channel: it
 * suspends before each answer and can fail every call, report no value, fail a set number of
 * deletes, or claim a delete that keeps the value. The fixture points XDG_DATA_HOME at a temporary
 * folder, rebuilds storage and store over the same fake in restart(), counts notifications and
 * collects log lines, and signs in against a loopback HTTP server. The cases pin write order, file
 * and folder modes, logout, delete retries, unfinished sign-outs, and the effect of a 401 reply or
 * of a store released mid-operation.
 */
#include "core/auth_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/token_storage.h"
#include "support/await_task.h"
#include "support/test_http_server.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TestHttpServer;
namespace fs = std::filesystem;

// A distinctive token and address, so the log check can search for them verbatim.
constexpr const char* kToken = "tok-9f8e7d6c5b4a";
constexpr const char* kEmail = "demo@velmorin.test";

// The secure-storage channel, answering asynchronously like the real plug-in.
class FakeSecureStore : public PlatformChannel {
 public:
  // working keeps values in the map, failing throws on every call, and noValue answers reads with
  // null while writes and deletes still act on the map.
  enum class Mode { working, failing, noValue };

  Mode mode = Mode::working;
  int deleteFailures = 0;         // this many deletes fail before they work again
  bool deleteKeepsValue = false;  // a delete "succeeds" but the value stays
  // Entries keyed by storage key name; tests inspect the map directly to see what the real store
  // would hold.
  std::map<std::string, std::string> values;
  // Each call as "method key" in order, so tests can check the write order and confirm that a
  // failed sign-in made no calls.
  std::vector<std::string> calls;

  Task<nlohmann::json> invoke(std::string method, nlohmann::json args) override {
    // Suspending first makes every answer arrive later, so callers must cope with other work
    // running before the reply.
    co_await nextTurn();
    std::string key = args.at("key").get<std::string>();
    calls.push_back(method + " " + key);
    // The failing call is already recorded in calls when it throws.
    if (mode == Mode::failing) throw PlatformChannelError("secret_service", "The name is not activatable");
    if (method == "read") {
      if (mode == Mode::noValue) co_return nullptr;
      auto found = values.find(key);
      if (found == values.end()) co_return nullptr;
      co_return found->second;
    }
    if (method == "write") {
      values[key] = args.at("value").get<std::string>();
      co_return nullptr;
    }
    // Any method other than read or write is treated as a delete.
    if (deleteFailures > 0) {
      --deleteFailures;
      throw PlatformChannelError("timeout", "The Secret Service did not answer in time");
    }
    if (!deleteKeepsValue) values.erase(key);
    co_return nullptr;
  }
};

class SessionStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_dir_make_tmp creates a folder with a unique name and returns a newly allocated path, which
    // is copied before g_free.
    gchar* dir = g_dir_make_tmp("velmorin-auth-XXXXXX", nullptr);
    dataHome_ = dir;
    g_free(dir);
    // The previous value is saved so TearDown can restore it, or unset the variable if there was
    // none.
    const char* old = g_getenv("XDG_DATA_HOME");
    if (old != nullptr) oldDataHome_ = old;
    g_setenv("XDG_DATA_HOME", dataHome_.c_str(), TRUE);
    // The macro expands to a string literal, so the three literals join into one at compile time.
    fallbackDir_ = dataHome_ + "/" VELMORIN_APP_ID "/velmorin-mail";
  }
  void TearDown() override {
    if (oldDataHome_) {
      g_setenv("XDG_DATA_HOME", oldDataHome_->c_str(), TRUE);
    } else {
      g_unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(dataHome_);
  }

  // A fresh start of the program: new storage and store over the same secure store.
  void restart() {
    // Only secure_ and the files carry over to the new TokenStorage and AuthStore; log lines go to
    // logs_.
    storage_ = std::make_shared<TokenStorage>(secure_, [this](const std::string& line) { logs_.push_back(line); });
    auth_ = std::make_shared<AuthStore>(storage_);
    listening_ = auth_->subscribe([this] {
      ++notifications_;
      // Whoever hears of a new session finds it already stored.
      if (auth_->token()) {
        // The token and the address must each be in the fake store or in a fallback file. The flag
        // is overwritten at every notification that has a token, so it reflects the latest one.
        storedAtNotification_ = secure_->values.count(TokenStorage::kTokenKey) == 1 ||
                                fs::exists(fallbackDir_ + "/" + TokenStorage::kTokenKey);
        storedAtNotification_ = storedAtNotification_ && (secure_->values.count(TokenStorage::kEmailKey) == 1 ||
                                                          fs::exists(fallbackDir_ + "/" + TokenStorage::kEmailKey));
      }
    });
  }

  // Signs in through a loopback service that issues kToken.
  void signIn() {
    TestHttpServer server;
    // The reply carries the token and a session object; the client has no token source and no
    // logout handler, so the sign-in request goes out without credentials.
    server.setReply({200, std::string(R"({"token":")") + kToken + R"(","session":{}})"});
    ApiClient client([] { return std::nullopt; }, nullptr, ApiClientOptions{server.baseUrl()});
    awaitTask(auth_->loginPassword(client, kEmail, "velmorin-demo", ""));
  }

  std::vector<std::string> fallbackFiles() const {
    std::vector<std::string> names;
    // A folder that does not exist counts as empty rather than as an error.
    if (!fs::exists(fallbackDir_)) return names;
    for (const auto& entry : fs::directory_iterator(fallbackDir_)) names.push_back(entry.path().filename());
    // Sorting keeps ElementsAre comparisons independent of the order the directory lists its
    // entries.
    std::sort(names.begin(), names.end());
    return names;
  }
  void writeFallback(const std::string& key, const std::string& value, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(fallbackDir_);
    std::ofstream(fallbackDir_ + "/" + key, std::ios::binary) << value;
    // Defaults to 0644, so tests can see the storage tighten an inherited file to 0600.
    fs::permissions(fallbackDir_ + "/" + key, perms);
  }
  std::string fileContent(const std::string& key) const {
    std::ifstream in(fallbackDir_ + "/" + key, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  unsigned fileMode(const std::string& key) const {
    struct stat info {};
    stat((fallbackDir_ + "/" + key).c_str(), &info);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return info.st_mode & 07777;
  }
  void expectNoSecretInLogs() const {
    for (const auto& line : logs_) {
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      EXPECT_EQ(line.find(kEmail), std::string::npos) << line;
    }
  }

  std::string dataHome_;
  std::optional<std::string> oldDataHome_;
  std::string fallbackDir_;
  std::shared_ptr<FakeSecureStore> secure_ = std::make_shared<FakeSecureStore>();
  std::shared_ptr<TokenStorage> storage_;
  std::shared_ptr<AuthStore> auth_;
  std::vector<std::string> logs_;
  int notifications_ = 0;
  Subscription listening_;
  bool storedAtNotification_ = false;
};

TEST_F(SessionStorageTest, FallbackDirectoryFollowsTheDataHome) {
  // The fallback folder is the data home plus the app id and a fixed subfolder.
  EXPECT_EQ(TokenStorage::fallbackDirectory(), dataHome_ + "/com.velmorin.velmorin_mail_desktop/velmorin-mail");
  std::string oldHome = g_getenv("HOME") != nullptr ? g_getenv("HOME") : "";
  // An empty XDG_DATA_HOME is treated like an unset one: both fall back to HOME/.local/share.
  g_setenv("XDG_DATA_HOME", "", TRUE);
  g_setenv("HOME", "/home/someone", TRUE);
  EXPECT_EQ(TokenStorage::fallbackDirectory(),
            "/home/someone/.local/share/com.velmorin.velmorin_mail_desktop/velmorin-mail");
  g_unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(TokenStorage::fallbackDirectory(),
            "/home/someone/.local/share/com.velmorin.velmorin_mail_desktop/velmorin-mail");
  // HOME is set back here because TearDown restores only XDG_DATA_HOME.
  g_setenv("HOME", oldHome.c_str(), TRUE);
}

TEST_F(SessionStorageTest, WorkingStoreKeepsTheSessionOutOfFiles) {
  // A leftover file with nothing in the secure store is read at load and switches the storage to
  // fallback mode.
  writeFallback(TokenStorage::kTokenKey, "old-token");
  restart();
  awaitTask(auth_->load());
  EXPECT_EQ(auth_->token(), "old-token");
  EXPECT_TRUE(storage_->usingFallback());

  signIn();
  EXPECT_EQ(secure_->values[TokenStorage::kTokenKey], kToken);
  EXPECT_EQ(secure_->values[TokenStorage::kEmailKey], kEmail);
  EXPECT_THAT(fallbackFiles(), IsEmpty());  // the old file is gone too
  EXPECT_FALSE(storage_->usingFallback());
  EXPECT_EQ(auth_->token(), kToken);
  EXPECT_EQ(auth_->email(), kEmail);
  EXPECT_TRUE(auth_->isAuthenticated());
  // One notification comes from load and one from the sign-in.
  EXPECT_EQ(notifications_, 2);
  EXPECT_TRUE(storedAtNotification_);
  // Secure-store writes that succeed log nothing.
  EXPECT_THAT(logs_, IsEmpty());
  // Token first, then the address.
  EXPECT_THAT(std::vector<std::string>(secure_->calls.end() - 2, secure_->calls.end()),
              ElementsAre("write velmorin_mail_token", "write velmorin_mail_email"));

  restart();
  awaitTask(auth_->load());
  EXPECT_TRUE(auth_->loaded());
  EXPECT_EQ(auth_->token(), kToken);
  EXPECT_EQ(auth_->email(), kEmail);
}

TEST_F(SessionStorageTest, FailingStoreFallsBackToPrivateFiles) {
  secure_->mode = FakeSecureStore::Mode::failing;
  mode_t oldMask = umask(0);  // the mode must not depend on the caller's umask
  restart();
  awaitTask(auth_->load());
  EXPECT_FALSE(auth_->isAuthenticated());
  EXPECT_TRUE(auth_->loaded());
  signIn();
  umask(oldMask);

  EXPECT_THAT(fallbackFiles(), ElementsAre("velmorin_mail_email", "velmorin_mail_token"));
  EXPECT_EQ(fileContent(TokenStorage::kTokenKey), kToken);
  EXPECT_EQ(fileContent(TokenStorage::kEmailKey), kEmail);
  // With umask 0, a mode of 0600 can only come from the storage setting it explicitly.
  EXPECT_EQ(fileMode(TokenStorage::kTokenKey), 0600u);
  EXPECT_EQ(fileMode(TokenStorage::kEmailKey), 0600u);
  EXPECT_TRUE(storage_->usingFallback());
  EXPECT_EQ(auth_->token(), kToken);
  EXPECT_TRUE(storedAtNotification_);
  const std::string readFailed =
      "Secure storage read failed (The name is not activatable); checking local fallback file.";
  const std::string writeFailed =
      "Secure storage write failed (The name is not activatable); falling back to local file.";
  // Each operation logs once per key: two failed reads at load, then two failed writes at sign-in,
  // each with the reason but no secret.
  EXPECT_THAT(logs_, ElementsAre(readFailed, readFailed, writeFailed, writeFailed));

  // After a restart the session comes back from the files.
  logs_.clear();
  restart();
  // A new storage starts with the flag off; it turns on only when a load actually reads the files.
  EXPECT_FALSE(storage_->usingFallback());
  awaitTask(auth_->load());
  EXPECT_EQ(auth_->token(), kToken);
  EXPECT_EQ(auth_->email(), kEmail);
  EXPECT_TRUE(storage_->usingFallback());
  // Reading the files logs nothing, so only the two failed secure reads appear.
  EXPECT_THAT(logs_, ElementsAre(readFailed, readFailed));
  expectNoSecretInLogs();
}

TEST_F(SessionStorageTest, OnlyAFallbackFolderWeCreateIsMadePrivate) {
  secure_->mode = FakeSecureStore::Mode::failing;
  const auto folderMode = [](const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return static_cast<unsigned>(info.st_mode & 07777);
  };
  // Under umask 022, folders created without an explicit mode get 0755, which the parent folder
  // shows.
  const mode_t oldMask = umask(022);
  // Nothing there yet: the folders above ours are ordinary ones, ours is private.
  restart();
  awaitTask(storage_->writeToken("t1"));
  EXPECT_EQ(folderMode(dataHome_ + "/" VELMORIN_APP_ID), 0755u);
  // Only the last folder, which the storage creates itself, is made 0700.
  EXPECT_EQ(folderMode(fallbackDir_), 0700u);
  EXPECT_EQ(fileMode(TokenStorage::kTokenKey), 0600u);

  // A folder the user already had keeps its mode; the file in it is private all the same.
  fs::remove_all(dataHome_ + "/" VELMORIN_APP_ID);
  fs::create_directories(fallbackDir_);
  // 0750 differs from both 0700 and the umask default, so finding it unchanged shows that an
  // existing folder is left alone.
  fs::permissions(fallbackDir_, fs::perms(0750));
  restart();
  awaitTask(storage_->writeToken("t2"));
  umask(oldMask);
  EXPECT_EQ(folderMode(fallbackDir_), 0750u);
  EXPECT_EQ(fileMode(TokenStorage::kTokenKey), 0600u);
  EXPECT_EQ(fileContent(TokenStorage::kTokenKey), "t2");
}

TEST_F(SessionStorageTest, FallbackWriteReplacesAnOldFileWhole) {
  secure_->mode = FakeSecureStore::Mode::failing;
  // The old content is longer than the new token and readable by others, so keeping its tail or
  // its mode would show up below.
  writeFallback(TokenStorage::kTokenKey, "a much longer token left from an earlier run", fs::perms(0644));
  restart();
  awaitTask(storage_->writeToken("short"));
  EXPECT_EQ(fileContent(TokenStorage::kTokenKey), "short");
  EXPECT_EQ(fileMode(TokenStorage::kTokenKey), 0600u);
  EXPECT_THAT(fallbackFiles(), ElementsAre("velmorin_mail_token"));  // no temporary file left

  // A temporary file from a write cut short goes with the session.
  writeFallback("velmorin_mail_token.a1B2c3", "half a tok", fs::perms(0600));
  awaitTask(auth_->logout());
  EXPECT_THAT(fallbackFiles(), IsEmpty());
}

TEST_F(SessionStorageTest, StoreWithoutValueUsesTheFile) {
  secure_->mode = FakeSecureStore::Mode::noValue;
  writeFallback(TokenStorage::kTokenKey, kToken);
  writeFallback(TokenStorage::kEmailKey, kEmail);
  restart();
  awaitTask(auth_->load());
  EXPECT_EQ(auth_->token(), kToken);
  EXPECT_EQ(auth_->email(), kEmail);
  EXPECT_TRUE(storage_->usingFallback());
  EXPECT_THAT(logs_, IsEmpty());  // "no value" is not a failure

  // Nothing anywhere: signed out, and the flag is left as it was.
  fs::remove_all(fallbackDir_);
  restart();
  awaitTask(auth_->load());
  EXPECT_FALSE(auth_->isAuthenticated());
  EXPECT_EQ(auth_->email(), std::nullopt);
  EXPECT_FALSE(storage_->usingFallback());
  EXPECT_EQ(notifications_, 2);  // one load each
}

TEST_F(SessionStorageTest, LogoutRemovesBothPlacesAndRepeatsHarmlessly) {
  restart();
  signIn();
  // Files written after a working sign-in show that logout clears the fallback folder even when
  // the secure store is in use.
  writeFallback(TokenStorage::kTokenKey, "stale");
  writeFallback(TokenStorage::kEmailKey, "stale@velmorin.test");
  int before = notifications_;

  awaitTask(auth_->logout());
  EXPECT_FALSE(auth_->isAuthenticated());
  EXPECT_EQ(auth_->email(), std::nullopt);
  EXPECT_THAT(secure_->values, IsEmpty());
  EXPECT_THAT(fallbackFiles(), IsEmpty());
  // Every logout notifies once, including one with nothing left to remove.
  EXPECT_EQ(notifications_, before + 1);

  awaitTask(auth_->logout());
  EXPECT_FALSE(auth_->isAuthenticated());
  EXPECT_EQ(notifications_, before + 2);
  EXPECT_THAT(logs_, IsEmpty());

  // The same with a store that fails: the files still go.
  secure_->mode = FakeSecureStore::Mode::failing;
  signIn();
  awaitTask(auth_->logout());
  awaitTask(auth_->logout());
  EXPECT_FALSE(auth_->isAuthenticated());
  EXPECT_THAT(fallbackFiles(), IsEmpty());
  // Logging the failed deletes must not reveal the token or the address.
  expectNoSecretInLogs();
}

TEST_F(SessionStorageTest, DeleteRetriesOnceAndVerifies) {
  restart();
  signIn();
  logs_.clear();

  // Every delete fails: two numbered lines per key, the files still go, and the result is false.
  secure_->deleteFailures = 4;
  writeFallback(TokenStorage::kTokenKey, kToken);
  EXPECT_FALSE(awaitTask(storage_->clear()));
  // Attempts are numbered from 0, so one retry logs attempts 0 and 1, and four failures cover both
  // keys.
  const std::string failed = "Secure storage delete failed (attempt ";
  const std::string reason = ", The Secret Service did not answer in time).";
  EXPECT_THAT(logs_,
              ElementsAre(failed + "0" + reason, failed + "1" + reason, failed + "0" + reason, failed + "1" + reason));
  EXPECT_THAT(fallbackFiles(), IsEmpty());

  // The second attempt works: one line, and the read-back proves the token gone.
  logs_.clear();
  secure_->deleteFailures = 1;
  EXPECT_TRUE(awaitTask(storage_->clear()));
  EXPECT_THAT(logs_, ElementsAre(failed + "0" + reason));
  // Both keys left the map after the retry, so the read-back finds nothing.
  EXPECT_THAT(secure_->values, IsEmpty());

  // A delete that reports success while the value stays is not a verified deletion.
  logs_.clear();
  secure_->values[TokenStorage::kTokenKey] = kToken;
  secure_->deleteKeepsValue = true;
  EXPECT_FALSE(awaitTask(storage_->clear()));
  // The unverified delete makes clear return false without writing a log line.
  EXPECT_THAT(logs_, IsEmpty());
  expectNoSecretInLogs();
}

TEST_F(SessionStorageTest, FailedSignInChangesNothing) {
  restart();
  signIn();
  int before = notifications_;
  // Snapshots of notifications and channel calls; neither may change when the server rejects the
  // credentials.
  auto calls = secure_->calls.size();

  TestHttpServer server;
  server.setReply({401, R"({"error":"invalid credentials"})"});
  ApiClient client([] { return std::nullopt; }, nullptr, ApiClientOptions{server.baseUrl()});
  // The 401 reply surfaces as ApiException from both sign-in paths, while the earlier session
  // stays in memory and in the store.
  EXPECT_THROW(awaitTask(auth_->loginPassword(client, "other@velmorin.test", "nope", "")), ApiException);
  EXPECT_THROW(awaitTask(auth_->verifyCode(client, "other@velmorin.test", "123456", "en", "")), ApiException);
  EXPECT_EQ(auth_->token(), kToken);
  EXPECT_EQ(auth_->email(), kEmail);
  EXPECT_EQ(notifications_, before);
  EXPECT_EQ(secure_->calls.size(), calls);
}

TEST_F(SessionStorageTest, VerifiedCodeSavesTheSession) {
  restart();
  TestHttpServer server;
  server.setReply({200, std::string(R"({"session":{"id":1},"token":")") + kToken + R"("})"});
  ApiClient client([] { return std::nullopt; }, nullptr, ApiClientOptions{server.baseUrl()});
  awaitTask(auth_->verifyCode(client, kEmail, "123456", "et", "654321"));
  // The body sends email, code, totp_code and locale in that order, with the locale taken from the
  // fourth argument and totp_code from the fifth.
  EXPECT_EQ(server.received().at(0).body,
            R"({"email":"demo@velmorin.test","code":"123456","totp_code":"654321","locale":"et"})");
  EXPECT_EQ(auth_->token(), kToken);
  EXPECT_EQ(secure_->values[TokenStorage::kEmailKey], kEmail);
  EXPECT_TRUE(storedAtNotification_);
}

TEST_F(SessionStorageTest, RefusedTokenEndsTheSession) {
  restart();
  signIn();
  TestHttpServer server;
  // authTokenSource and authLogoutHandler tie the client to the store: requests carry its token,
  // and a refused token is reported back to it.
  ApiClient client(authTokenSource(auth_), authLogoutHandler(auth_), ApiClientOptions{server.baseUrl()});

  server.setReply({200, "{}"});
  awaitTask(client.authGet("/v1/dashboard/mail/accounts"));
  EXPECT_EQ(server.received().back().header("Authorization"), std::string("Bearer ") + kToken);

  server.setReply({401, R"({"error":"unauthorized"})"});
  try {
    awaitTask(client.authGet("/v1/dashboard/mail/accounts"));
    ADD_FAILURE() << "no error";
  } catch (const ApiException& error) {
    EXPECT_EQ(error.statusCode(), 401);
  }
  // The sign-out after a 401 completes asynchronously, so the main loop runs until the store
  // reports it, for at most five seconds.
  ASSERT_TRUE(runMainLoopUntil([&] { return !auth_->isAuthenticated(); }, 5s));
  EXPECT_THAT(secure_->values, IsEmpty());

  server.setReply({200, "{}"});
  awaitTask(client.authGet("/v1/x"));  // signed out now: no header
  EXPECT_EQ(server.received().back().header("Authorization"), std::nullopt);
}

TEST_F(SessionStorageTest, SignOutThatCannotRemoveTheTokenIsFinishedAtTheNextStart) {
  restart();
  signIn();
  // Both delete attempts of the token fail: the token stays in the secure store.
  secure_->deleteFailures = 2;
  awaitTask(auth_->logout());
  EXPECT_FALSE(auth_->isAuthenticated());
  // The session ends in memory although the token survived, and the store notes that the sign-out
  // is unfinished.
  EXPECT_TRUE(auth_->signOutPending());
  EXPECT_EQ(secure_->values.count(TokenStorage::kTokenKey), 1u);

  // The next start does not sign in with it, and removes it this time.
  restart();
  awaitTask(auth_->load());
  EXPECT_FALSE(auth_->isAuthenticated());
  EXPECT_FALSE(auth_->signOutPending());
  EXPECT_THAT(secure_->values, IsEmpty());
  // The storage clears its own flag once the delete succeeds.
  EXPECT_FALSE(storage_->signOutPending());
  // One more start confirms that nothing was left to restore.
  restart();
  awaitTask(auth_->load());
  EXPECT_FALSE(auth_->isAuthenticated());

  // Still failing at the start: still signed out, and the start after tries again.
  signIn();
  secure_->deleteFailures = 2;
  awaitTask(auth_->logout());
  restart();
  // Logout used up both failures, so the counter is set again for the deletes that load attempts.
  secure_->deleteFailures = 2;
  awaitTask(auth_->load());
  EXPECT_FALSE(auth_->isAuthenticated());
  EXPECT_TRUE(auth_->signOutPending());
  EXPECT_TRUE(storage_->signOutPending());

  // A new sign-in replaces the token and forgets the unfinished sign-out.
  signIn();
  EXPECT_FALSE(auth_->signOutPending());
  restart();
  awaitTask(auth_->load());
  EXPECT_EQ(auth_->token(), kToken);
}

TEST_F(SessionStorageTest, RemembersWhetherTheServiceEndedTheSession) {
  restart();
  signIn();
  TestHttpServer server;
  ApiClient client(authTokenSource(auth_), authLogoutHandler(auth_), ApiClientOptions{server.baseUrl()});
  server.setReply({401, R"({"error":"unauthorized"})"});
  EXPECT_THROW(awaitTask(client.authGet("/v1/x")), ApiException);
  ASSERT_TRUE(runMainLoopUntil([&] { return !auth_->isAuthenticated(); }, 5s));
  // Only a sign-out caused by a refused token sets the flag; a new sign-in clears it, and the
  // user's own logout leaves it false.
  EXPECT_TRUE(auth_->sessionEndedByService());

  signIn();
  EXPECT_FALSE(auth_->sessionEndedByService());
  awaitTask(auth_->logout());
  EXPECT_FALSE(auth_->sessionEndedByService());
}

TEST_F(SessionStorageTest, DefaultSinkWritesToTheDebugLog) {
  std::vector<std::string> lines;
  // Without a sink, TokenStorage logs through GLib at debug level in this domain, and the handler
  // collects those messages.
  guint handler = g_log_set_handler(
      "velmorin", G_LOG_LEVEL_DEBUG,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(message);
      },
      &lines);
  secure_->mode = FakeSecureStore::Mode::failing;
  TokenStorage storage(secure_);
  awaitTask(storage.writeToken(kToken));
  g_log_remove_handler("velmorin", handler);
  // Only the token is written here, so exactly one failed write is logged.
  EXPECT_THAT(lines,
              ElementsAre("Secure storage write failed (The name is not activatable); falling back to local file."));
}

TEST_F(SessionStorageTest, StoreGoneMidOperationDoesNothingMore) {
  restart();
  signIn();
  int before = notifications_;
  Task<void> logout = auth_->logout();
  Task<void> load = auth_->load();
  // Both tasks are already running when the store and storage are released, before either has
  // finished.
  auth_.reset();
  storage_.reset();
  // The suspended tasks still need the main loop to finish, so it runs until both are done, for at
  // most five seconds.
  ASSERT_TRUE(runMainLoopUntil([&] { return logout.done() && load.done(); }, 5s));
  logout.result();
  load.result();
  // Neither task notifies anyone once the store is gone.
  EXPECT_EQ(notifications_, before);
}

}  // namespace
}  // namespace velmorin
