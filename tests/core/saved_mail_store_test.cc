/*
 * Tests the JSON codec of the mail records and the SavedMailStore that keeps each account's
 * mailboxes, folders, message lists, bodies and outgoing items in its own SQLite file. Codec tests
 * encode each record, parse the text back and compare, both on built records and on everything a
 * running dev service returns. Store tests open stores on a fresh folder per test through the
 * fixture's options, drive each asynchronous call with awaitTask, and reopen the store to see what
 * a later run would read. They also cover the body budget, file modes, damaged files, a full disk,
 * deletion, closing with queued work and a writer killed mid-write.
 */
#include "core/storage/saved_mail_store.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async/main_loop.h"
#include "core/mail_repository.h"
#include "core/storage/saved_mail_codec.h"
#include "support/await_task.h"
#include "support/data_folder.h"
#include "support/dev_service_fixture.h"
#include "support/repository_backend.h"
#include "support/sample_mail.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::awaitTask;

// Account used when a test passes none; the store derives its file name from it.
constexpr const char* kAccount = "demo@velmorin.test";

// Encodes the record, turns it into text and parses that back through the type's own fromJson, so
// equality with the input shows nothing was lost in the JSON form.
template <typename Record>
Record roundTrip(const Record& record) {
  return Record::fromJson(nlohmann::json::parse(recordText(encodeRecord(record))));
}

// Builds a list item with every optional field set, so a round trip carries present values;
// snippetBytes is handed to testing::repeated with "snippet " to size the snippet.
MessageListItem listItem(const std::string& id, const std::string& subject = "Subject", std::size_t snippetBytes = 40) {
  MessageListItem item;
  item.id = id;
  item.fromAddress = "Ann <ann@example.org>";
  item.subject = subject;
  item.snippet = testing::repeated("snippet ", snippetBytes);
  item.sentAt = fromUnixSeconds(1760000000);
  item.accountId = "acc-1";
  item.category = "newsletters";
  return item;
}

// Wraps items in a page; without a cursor the page has no further page after it.
MessagePage pageOf(std::vector<MessageListItem> items, std::optional<std::string> cursor = std::nullopt) {
  MessagePage page;
  page.data = std::move(items);
  page.nextCursor = std::move(cursor);
  return page;
}

// Builds a body whose size follows bytes: the text from testing::reportText(bytes), the HTML from
// newsletterHtml(bytes / 4) and one attachment named after the id. The budget and full-disk tests
// rely on these sizes.
MailMessage bodyOf(const std::string& id, std::size_t bytes) {
  MailMessage message;
  message.id = id;
  message.accountId = "acc-1";
  message.subject = "Body " + id;
  message.bodyText = testing::reportText(bytes);
  message.bodyHtml = testing::newsletterHtml(bytes / 4);
  message.attachments = {testing::mailAttachment("att-" + id, "report.pdf", "application/pdf", "")};
  return message;
}

// Message ids in page order, for checking both the contents and the order of a list.
std::vector<std::string> idsOf(const MessagePage& page) {
  std::vector<std::string> ids;
  for (const auto& item : page.data) ids.push_back(item.id);
  return ids;
}

// ---- The JSON form

TEST(SavedMailCodec, DatesComeBackToTheNanosecond) {
  // Instants the text form must carry exactly: the zero timestamp, nanosecond fractions, a time
  // just before 1970 with a fraction, a leap day, and both extremes of Timestamp.
  const Timestamp cases[] = {
      Timestamp{},
      fromUnixSeconds(1760000000) + std::chrono::nanoseconds(123456789),
      fromUnixSeconds(-1) + std::chrono::nanoseconds(1),  // before 1970, with a fraction
      fromUnixSeconds(951782400),                         // 2000-02-29
      Timestamp::max(),
      Timestamp::min(),
  };
  for (const Timestamp& instant : cases) {
    const std::string text = encodeTimestamp(instant);
    EXPECT_EQ(parseDateText(text), instant) << text;
  }
  // The text is in UTC with always nine fraction digits, so 5 ms is written ".005000000" and a
  // whole second ".000000000"; one second before 1970 falls on the previous day.
  EXPECT_EQ(encodeTimestamp(fromUnixSeconds(951782400) + 5ms), "2000-02-29T00:00:00.005000000Z");
  EXPECT_EQ(encodeTimestamp(fromUnixSeconds(-1)), "1969-12-31T23:59:59.000000000Z");
}

// Absent optionals must come back absent and present ones present, including an empty string,
// which differs from absence. The subject with Cyrillic, an emoji, quotes and a newline must
// survive the escaping.
TEST(SavedMailCodec, AbsentAndPresentOptionalsComeBackAsTheyWere) {
  MailAccount bare;
  bare.id = "a";
  MailAccount full = bare;
  full.lastSyncedAt = fromUnixSeconds(1760000000);
  full.lastSyncError = "IMAP: авторизация не удалась";
  full.status = "auth_error";
  EXPECT_EQ(roundTrip(bare), bare);
  EXPECT_EQ(roundTrip(full), full);

  MessageListItem item = listItem("m1", "Счёт 📎 \"quoted\"\n");
  MessageListItem noOptionals = item;
  noOptionals.sentAt.reset();
  noOptionals.accountId.reset();
  noOptionals.accountEmail = std::string();  // present but empty is not absent
  EXPECT_EQ(roundTrip(item), item);
  EXPECT_EQ(roundTrip(noOptionals), noOptionals);

  OutgoingMessage sent;
  sent.id = "o1";
  sent.to = {"x@example.org", "y@example.org"};
  sent.attachments = {{"a.txt", 12}};
  OutgoingMessage dated = sent;
  dated.createdAt = fromUnixSeconds(1760000000) + 250ms;
  EXPECT_EQ(roundTrip(sent), sent);
  EXPECT_EQ(roundTrip(dated), dated);
  EXPECT_EQ(roundTrip(pageOf({item, noOptionals}, "next")), pageOf({item, noOptionals}, "next"));
}

// Fixture built on testing::DevServiceTest, which gives each test a running service to read
// records from.
class SavedMailCodecOnServiceMail : public testing::DevServiceTest {};

// Round-trips accounts, their folders, two inbox pages, every message of the first page and the
// outgoing page. The cursor, attachment and non-empty checks make sure paging, attachments and
// outgoing items were really covered.
TEST_F(SavedMailCodecOnServiceMail, EveryRecordOfTheStandInComesBackEqual) {
  testing::RepositoryBackend backend(service->baseUrl(), service->signIn());
  MailRepository& repository = *backend.repository;

  const std::vector<MailAccount> accounts = awaitTask(repository.listAccounts());
  ASSERT_FALSE(accounts.empty());
  for (const MailAccount& account : accounts) {
    EXPECT_EQ(roundTrip(account), account);
    for (const MailFolder& folder : awaitTask(repository.listFolders(account.id))) {
      EXPECT_EQ(roundTrip(folder), folder);
    }
  }
  // A nullopt cursor asks for the first page.
  const MessagePage first = awaitTask(repository.listInbox(std::nullopt));
  ASSERT_TRUE(first.nextCursor);
  const MessagePage second = awaitTask(repository.listInbox(first.nextCursor));
  EXPECT_EQ(roundTrip(first), first);
  EXPECT_EQ(roundTrip(second), second);
  int withAttachments = 0;
  for (const MessageListItem& item : first.data) {
    const MailMessage message = awaitTask(repository.getMessage(item.id));
    withAttachments += message.attachments.empty() ? 0 : 1;
    EXPECT_EQ(roundTrip(message), message) << item.id;
  }
  EXPECT_GT(withAttachments, 0);
  const OutgoingPage outgoing = awaitTask(repository.listOutgoing(std::nullopt));
  EXPECT_FALSE(outgoing.data.empty());
  EXPECT_EQ(roundTrip(outgoing), outgoing);
}

// ---- The store

// Warnings of the "velmorin" log domain, from whichever thread wrote them.
class LogLines {
 public:
  // Collects warnings of the "velmorin" domain. Each message is appended under the mutex because
  // warnings may come from any thread, and this object is passed to the handler, so the destructor
  // must remove it.
  LogLines() {
    handler_ = g_log_set_handler(
        "velmorin", G_LOG_LEVEL_WARNING,
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
          auto* self = static_cast<LogLines*>(data);
          const std::lock_guard lock(self->mutex_);
          self->lines_.emplace_back(message);
        },
        this);
  }
  // Removes the handler so no later message reaches a destroyed object.
  ~LogLines() { g_log_remove_handler("velmorin", handler_); }
  // Returns a copy taken under the lock, so the caller reads a list that no other thread changes.
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  guint handler_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class SavedMailStoreTest : public ::testing::Test {
 protected:
  // Each call opens a new store on the same options, so dropping one store and opening another
  // acts as a restart.
  std::unique_ptr<SavedMailStore> open(const std::string& account = kAccount) {
    return std::make_unique<SavedMailStore>(account, options);
  }
  // The path depends only on the folder and the account, so it can be worked out with no store
  // open.
  fs::path file(const std::string& account = kAccount) const {
    return SavedMailStore::databasePath(options.folder, account);
  }
  // Appends to the full file name, the way SQLite names its companion "-wal" and "-shm" files.
  static fs::path suffixed(const fs::path& path, const char* suffix) { return fs::path(path.string() + suffix); }

  // Runs SQL on the account's file outside the store (the store closed).
  void sql(const std::string& statements) {
    // The folder is created first because sqlite3_open makes a missing database file but not its
    // folder. Any error text from sqlite3_exec is shown on failure and then freed; sqlite3_free
    // does nothing with null.
    fs::create_directories(options.folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int result = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(result, SQLITE_OK) << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // Each test gets a fresh root; the store's folder sits two levels below it, so the file-mode
  // test can check both levels.
  SavedMailStoreTest() : root_(testing::freshFolder("saved-mail")) {
    options.folder = root_ / "velmorin" / "saved-mail";
  }
  // Removes everything the test made, with errors ignored so the destructor never throws.
  ~SavedMailStoreTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Tests change fields such as budgetBytes or maxFileBytes here before calling open.
  SavedMailOptions options;

 private:
  fs::path root_;
};

// The saves are spawned without awaiting each one, and flush waits for all of them before the
// block ends and closes the store. The reopened store must read back every record. "f-in" never
// had a list saved, so it loads as an empty page, and m2 has no saved body, so it loads as
// nullopt.
TEST_F(SavedMailStoreTest, KeepsEachKindOfRecordAcrossARestart) {
  MailAccount gmail;
  gmail.id = "acc-1";
  gmail.emailAddress = "ann@gmail.com";
  gmail.status = "ok";
  MailAccount yandex;
  yandex.id = "acc-2";
  yandex.provider = "yandex";
  const std::vector<MailFolder> folders = {{"f-in", "INBOX", 3}, {"f-sent", "Отправленные", 0}};
  const MessagePage inbox = pageOf({listItem("m1"), listItem("m2")}, "cursor-2");
  const MessagePage sentFolder = pageOf({listItem("m3")});
  const MailMessage body = bodyOf("m1", 4000);
  OutgoingPage outgoing;
  outgoing.data.resize(2);
  outgoing.data[0].id = "o1";
  outgoing.data[1].id = "o2";
  outgoing.data[1].state = "failed";
  {
    auto store = open();
    spawn(store->saveMailboxes({gmail, yandex}));
    spawn(store->saveFolders("acc-1", folders));
    spawn(store->saveList(std::nullopt, inbox, SavedPage::first));
    spawn(store->saveList("f-sent", sentFolder, SavedPage::first));
    spawn(store->saveMessage(body));
    spawn(store->saveOutgoing(outgoing, SavedPage::first));
    awaitTask(store->flush());
  }
  auto store = open();
  const SavedMailboxes mailboxes = awaitTask(store->loadMailboxes());
  EXPECT_EQ(mailboxes.accounts, (std::vector<MailAccount>{gmail, yandex}));
  EXPECT_EQ(mailboxes.foldersByAccount, (std::map<std::string, std::vector<MailFolder>>{{"acc-1", folders}}));
  EXPECT_EQ(awaitTask(store->loadList(std::nullopt)), inbox);
  EXPECT_EQ(awaitTask(store->loadList("f-sent")), sentFolder);
  EXPECT_EQ(awaitTask(store->loadList("f-in")), MessagePage{});
  EXPECT_EQ(awaitTask(store->loadMessage("m1")), body);
  EXPECT_EQ(awaitTask(store->loadMessage("m2")), std::nullopt);
  EXPECT_EQ(awaitTask(store->loadOutgoing()), outgoing);

  // A mailbox gone from the service takes its folders and their lists along.
  awaitTask(store->saveMailboxes({yandex}));
  // Saving only yandex removes gmail's folders and the "f-sent" list that belonged to them, while
  // the inbox list, saved under no folder, stays.
  EXPECT_EQ(awaitTask(store->loadMailboxes()), (SavedMailboxes{{yandex}, {}}));
  EXPECT_EQ(awaitTask(store->loadList("f-sent")), MessagePage{});
  EXPECT_EQ(awaitTask(store->loadList(std::nullopt)), inbox);
  // Folders of a mailbox that is not saved are not kept.
  awaitTask(store->saveFolders("acc-9", folders));
  // acc-9 is not a saved mailbox, so its folders are not kept.
  EXPECT_TRUE(awaitTask(store->loadMailboxes()).foldersByAccount.empty());
}

// A further page appends new ids in order and updates ids already present in place: "b" keeps its
// position with the changed content. An id repeated within the page, "d" twice, is stored once in
// its later version, and the page's cursor replaces the stored one.
TEST_F(SavedMailStoreTest, FirstPageReplacesTheListAndFurtherPagesAddToIt) {
  auto store = open();
  MessageListItem changed = listItem("b", "changed");
  changed.isRead = true;
  awaitTask(
      store->saveList(std::nullopt, pageOf({listItem("a"), listItem("b"), listItem("c")}, "p2"), SavedPage::first));
  awaitTask(store->saveList(std::nullopt, pageOf({listItem("d"), changed, listItem("d", "twice")}, "p3"),
                            SavedPage::further));
  MessagePage saved = awaitTask(store->loadList(std::nullopt));
  EXPECT_EQ(idsOf(saved), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(saved.data[1], changed);
  EXPECT_EQ(saved.data[3].subject, "twice");
  EXPECT_EQ(saved.nextCursor, "p3");

  // The service no longer has "a" and "b": a first page says so.
  awaitTask(store->saveList(std::nullopt, pageOf({listItem("e"), listItem("c")}, "q2"), SavedPage::first));
  // A first page replaces the whole list, so "a" and "b" are gone and only "e" and "c" remain.
  saved = awaitTask(store->loadList(std::nullopt));
  EXPECT_EQ(idsOf(saved), (std::vector<std::string>{"e", "c"}));
  EXPECT_EQ(saved.nextCursor, "q2");
  // A further page without a cursor clears the stored cursor.
  awaitTask(store->saveList(std::nullopt, pageOf({listItem("f")}), SavedPage::further));
  EXPECT_EQ(awaitTask(store->loadList(std::nullopt)).nextCursor, std::nullopt);

  // Lists are kept apart; a read mark reaches the item in each of them.
  awaitTask(store->saveList("folder-1", pageOf({listItem("c"), listItem("x")}), SavedPage::first));
  // The read mark is applied by message id to every list that holds "c": the inbox and folder-1
  // alike.
  awaitTask(store->saveReadState("c", true));
  EXPECT_EQ(idsOf(awaitTask(store->loadList(std::nullopt))), (std::vector<std::string>{"e", "c", "f"}));
  EXPECT_TRUE(awaitTask(store->loadList(std::nullopt)).data[1].isRead);
  const MessagePage folder = awaitTask(store->loadList("folder-1"));
  EXPECT_EQ(idsOf(folder), (std::vector<std::string>{"c", "x"}));
  EXPECT_TRUE(folder.data[0].isRead);
  EXPECT_FALSE(folder.data[1].isRead);
}

// With a 1 MiB budget four bodies fit. Loading m1 makes it the most recently opened, so the order
// is m2, m3, m4, m1. Saving m5 evicts m2 and saving m6 evicts m3, leaving m1, m4, m5 and m6.
TEST_F(SavedMailStoreTest, OverTheBudgetTheLeastRecentlyOpenedBodiesGoFirst) {
  options.budgetBytes = 1 << 20;
  auto store = open();
  const MessagePage inbox = pageOf({listItem("m1"), listItem("m2"), listItem("m3")});
  awaitTask(store->saveList(std::nullopt, inbox, SavedPage::first));
  // Bodies of about 210 KiB: four fit in the budget with the rest of the file, five do not.
  for (const char* id : {"m1", "m2", "m3", "m4"}) awaitTask(store->saveMessage(bodyOf(id, 170 << 10)));
  ASSERT_TRUE(awaitTask(store->loadMessage("m1")));  // now the most recently opened
  awaitTask(store->saveMessage(bodyOf("m5", 170 << 10)));
  awaitTask(store->saveMessage(bodyOf("m6", 170 << 10)));

  std::vector<std::string> kept;
  for (const char* id : {"m1", "m2", "m3", "m4", "m5", "m6"}) {
    if (awaitTask(store->loadMessage(id))) kept.emplace_back(id);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"m1", "m4", "m5", "m6"}));
  // Eviction removes only bodies; the list summaries stay.
  EXPECT_EQ(awaitTask(store->loadList(std::nullopt)), inbox);  // summaries stay
}

TEST_F(SavedMailStoreTest, FolderAndFilesAreTheUsersAloneWhateverTheUmask) {
  // With umask 0 nothing is masked from the modes the store asks for, so the checks show that the
  // store itself sets 0700 on both folder levels and 0600 on the database, -wal and -shm files.
  // The umask is restored before any check can fail.
  const mode_t previous = umask(0);
  {
    auto store = open();
    awaitTask(store->saveList(std::nullopt, pageOf({listItem("m1")}), SavedPage::first));
  }
  umask(previous);
  const auto modeOf = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  };
  EXPECT_EQ(modeOf(options.folder), 0700u);
  EXPECT_EQ(modeOf(options.folder.parent_path()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(suffixed(file(), "-wal")), 0600u);
  EXPECT_EQ(modeOf(suffixed(file(), "-shm")), 0600u);
  // The name tells nothing of the account.
  EXPECT_EQ(file().parent_path(), options.folder);
  // The file name is 64 characters plus a seven-character ending with no "@" in it, so the account
  // address does not appear.
  EXPECT_EQ(file().filename().string().size(), 64u + 7u);
  EXPECT_EQ(file().filename().string().find('@'), std::string::npos);
}

// Two stores are open at once for different accounts. They use different files, so neither sees
// the other's list or body.
TEST_F(SavedMailStoreTest, TwoAccountsNeverSeeEachOthersMail) {
  auto ann = open("ann@example.org");
  auto bob = open("bob@example.org");
  awaitTask(ann->saveList(std::nullopt, pageOf({listItem("ann-1")}), SavedPage::first));
  awaitTask(ann->saveMessage(bodyOf("ann-1", 100)));
  awaitTask(bob->saveList(std::nullopt, pageOf({listItem("bob-1")}), SavedPage::first));
  EXPECT_EQ(idsOf(awaitTask(bob->loadList(std::nullopt))), std::vector<std::string>{"bob-1"});
  EXPECT_EQ(awaitTask(bob->loadMessage("ann-1")), std::nullopt);
  EXPECT_EQ(idsOf(awaitTask(ann->loadList(std::nullopt))), std::vector<std::string>{"ann-1"});
  EXPECT_NE(file("ann@example.org"), file("bob@example.org"));
}

// A file that cannot be used as it is: moved aside, one line in the log, a new file in its place.
TEST_F(SavedMailStoreTest, UnusableFilesAreMovedAsideAndRebuilt) {
  // Saves 400 items, so the file spans enough pages that cutting it in half cuts into data.
  const auto saveSome = [&] {
    auto store = open();
    std::vector<MessageListItem> items;
    for (int i = 0; i < 400; ++i) items.push_back(listItem("m" + std::to_string(i)));
    awaitTask(store->saveList(std::nullopt, pageOf(items), SavedPage::first));
  };
  // Replaces the database file with the given bytes, creating the folder first.
  const auto writeFile = [&](const std::string& bytes) {
    fs::create_directories(options.folder);
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* logged;
  };
  // Each case damages the file in its own way and names the words the single log line must
  // contain: not a database, malformed, a layout number the store does not use (user_version 0 or
  // 2), or a database without the store's own tables.
  const Case cases[] = {
      {"garbage", [&] { writeFile(testing::repeated("\x01garbage\xff", 8192)); }, "file is not a database"},
      {"truncated",
       [&] {
         saveSome();
         // A TRUNCATE checkpoint moves everything from the -wal file into the main file, so
         // halving the main file really loses data.
         sql("PRAGMA wal_checkpoint(TRUNCATE)");
         fs::resize_file(file(), fs::file_size(file()) / 2);
       },
       "malformed"},
      {"older layout",
       [&] {
         saveSome();
         sql("PRAGMA user_version = 0");
       },
       "an older layout (0)"},
      {"newer layout",
       [&] {
         saveSome();
         sql("PRAGMA user_version = 2");
       },
       "a newer layout (2)"},
      {"another program's database", [&] { sql("CREATE TABLE notes(text)"); }, "not a saved-mail database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no folder at all, so nothing from the previous case remains.
    fs::remove_all(options.folder);
    c.damage();
    // The log capture starts after the damage, so only lines from opening and using the store are
    // counted.
    LogLines log;
    auto store = open();
    // A damaged file reads as empty instead of failing, and the store moves it to a ".damaged"
    // file beside it.
    EXPECT_EQ(awaitTask(store->loadList(std::nullopt)), MessagePage{});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(c.logged), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("moved aside"), std::string::npos) << log.lines()[0];
    EXPECT_TRUE(fs::exists(suffixed(file(), ".damaged")));
    // The new file works.
    awaitTask(store->saveList(std::nullopt, pageOf({listItem("new")}), SavedPage::first));
    // Closing and reopening must read the new list, leave saving on and log nothing more, which
    // shows the rebuilt file works.
    store.reset();
    store = open();
    EXPECT_EQ(idsOf(awaitTask(store->loadList(std::nullopt))), std::vector<std::string>{"new"});
    EXPECT_FALSE(store->savingStopped());
    EXPECT_EQ(log.lines().size(), 1u);
  }
}

// With a 512 KiB file limit, bodies of 50 KiB are saved until the store stops saving; the loop
// ends after 40 saves if that never happens, and the assert then fails. The stop must give exactly
// one notice and one log line.
TEST_F(SavedMailStoreTest, AFullDiskStopsSavingOnceAndReadsGoOn) {
  options.maxFileBytes = 512 << 10;
  auto store = open();
  int notices = 0;
  const Subscription subscription = store->subscribe([&] { ++notices; });
  const MessagePage inbox = pageOf({listItem("m1"), listItem("m2")});
  awaitTask(store->saveList(std::nullopt, inbox, SavedPage::first));
  awaitTask(store->saveMessage(bodyOf("m1", 50 << 10)));
  LogLines log;
  int saved = 1;
  while (!store->savingStopped() && saved < 40)
    awaitTask(store->saveMessage(bodyOf("m" + std::to_string(++saved), 50 << 10)));
  ASSERT_TRUE(store->savingStopped());
  EXPECT_EQ(notices, 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("saving stopped"), std::string::npos) << log.lines()[0];

  // Nothing more is written, however small; what is there still reads.
  awaitTask(store->saveList(std::nullopt, pageOf({listItem("m9")}), SavedPage::further));
  // After the stop even a tiny body and a further page are not written, yet the list and m1 saved
  // before still load, and no second notice or log line appears.
  awaitTask(store->saveMessage(bodyOf("tiny", 10)));
  EXPECT_EQ(awaitTask(store->loadList(std::nullopt)), inbox);
  EXPECT_EQ(awaitTask(store->loadMessage("m1")), bodyOf("m1", 50 << 10));
  EXPECT_EQ(awaitTask(store->loadMessage("tiny")), std::nullopt);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(log.lines().size(), 1u);
}

// deleteAccount removes the account's database, its -wal and -shm files and a moved-aside
// ".damaged" file, while the other account's file stays readable; deleteAll then removes the whole
// folder.
TEST_F(SavedMailStoreTest, DeletingAnAccountRemovesItsFilesAndNoOneElses) {
  const std::vector<fs::path> annFiles = {file("ann"), suffixed(file("ann"), "-wal"), suffixed(file("ann"), "-shm"),
                                          suffixed(file("ann"), ".damaged")};
  for (const char* account : {"ann", "bob"}) {
    auto store = open(account);
    awaitTask(store->saveList(std::nullopt, pageOf({listItem("m1")}), SavedPage::first));
  }
  // The ".damaged" file is written by hand, since nothing was damaged in this test.
  std::ofstream(annFiles[3]) << "an earlier file moved aside";
  for (const fs::path& path : annFiles) ASSERT_TRUE(fs::exists(path)) << path;

  awaitTask(SavedMailStore::deleteAccount("ann", options.folder));
  for (const fs::path& path : annFiles) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(file("bob")));
  EXPECT_EQ(idsOf(awaitTask(open("bob")->loadList(std::nullopt))), std::vector<std::string>{"m1"});
  // Opening "ann" again starts from an empty file.
  EXPECT_EQ(awaitTask(open("ann")->loadList(std::nullopt)), MessagePage{});

  awaitTask(SavedMailStore::deleteAll(options.folder));
  EXPECT_FALSE(fs::exists(options.folder));
}

// Fifty saves and a load are queued, then the store is dropped. Every task must still end, and
// result() must return without an exception. Reopening finds one whole list: "kept", or whichever
// queued list ran before the close.
TEST_F(SavedMailStoreTest, ClosingDropsQueuedWorkAndItsTasksStillEnd) {
  auto store = open();
  awaitTask(store->saveList(std::nullopt, pageOf({listItem("kept")}), SavedPage::first));
  std::vector<Task<void>> writes;
  for (int i = 0; i < 50; ++i) {
    writes.push_back(store->saveList(std::nullopt, pageOf({listItem("w" + std::to_string(i))}), SavedPage::first));
  }
  Task<MessagePage> read = store->loadList(std::nullopt);
  store.reset();
  // Runs the main loop until the read and the last write are done, giving up after 10 seconds; the
  // loop below then requires every write to be done.
  ASSERT_TRUE(runMainLoopUntil([&] { return read.done() && writes.back().done(); }, 10s));
  for (Task<void>& write : writes) {
    ASSERT_TRUE(write.done());
    write.result();
  }
  // Whatever ran before the close is whole: the first list or one of the later ones.
  const MessagePage saved = awaitTask(open()->loadList(std::nullopt));
  ASSERT_EQ(saved.data.size(), 1u);
  EXPECT_TRUE(saved.data[0].id == "kept" || saved.data[0].id[0] == 'w') << saved.data[0].id;
}

// A program killed in the middle of a large write: the file opens and holds one whole list.
TEST_F(SavedMailStoreTest, AWriterKilledMidWriteLeavesTheOldOrTheNewList) {
  // 1500 items, each with a snippet built from 800, make each save long enough for a kill to land
  // inside it.
  constexpr int kItems = 1500;
  const auto wholeList = [](char prefix) {
    std::vector<MessageListItem> items;
    for (int i = 0; i < kItems; ++i) items.push_back(listItem(prefix + std::to_string(i), "Subject", 800));
    return pageOf(items);
  };
  // The file starts with the whole 'a' list.
  awaitTask(open()->saveList(std::nullopt, wholeList('a'), SavedPage::first));

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child saves through its own store and writes one byte to the pipe after each finished
    // save. Any failure or exception ends it through _exit, which skips the gtest teardown and
    // destructors that it shares with the parent after fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Replaces the list with one whole list after another, telling after each.
      close(ready[0]);
      // Saving 'b' and 'a' lists in turn means every save changes the whole list, so a partly
      // written save would show as a mix of prefixes.
      try {
        auto store = open();
        const MessagePage lists[] = {wholeList('b'), wholeList('a')};
        for (int n = 0;; ++n) {
          awaitTask(store->saveList(std::nullopt, lists[n % 2], SavedPage::first), 60s);
          const char done = 1;
          if (write(ready[1], &done, 1) != 1) _exit(1);
        }
      } catch (...) {
      }
      _exit(1);
    }
    // With the write end closed in the parent, a read returns end of file once the child is gone,
    // instead of blocking.
    close(ready[1]);
    // Two saves give the length of one; the kill lands a quarter, a half or three quarters into
    // the next.
    char done = 0;
    int finished = 0;
    // Records when two saves finish; the gap between them is about the length of one save.
    std::chrono::steady_clock::time_point times[2];
    while (finished < 2 && read(ready[0], &done, 1) == 1) times[finished++] = std::chrono::steady_clock::now();
    // Rounds 1, 2 and 3 wait a quarter, a half and three quarters of that gap, then kill the child
    // during its next save.
    if (finished == 2) std::this_thread::sleep_for((times[1] - times[0]) * round / 4);
    kill(child, SIGKILL);
    // waitpid reaps the killed child, so it can no longer write when the parent reopens the file.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    // Checked only after the child is killed and reaped, so a failure never leaves it running.
    ASSERT_EQ(finished, 2);

    LogLines log;
    // The reopened file must hold one whole list, all 'a' ids or all 'b' ids in order, with no
    // warning logged and nothing moved aside.
    const MessagePage saved = awaitTask(open()->loadList(std::nullopt));
    ASSERT_EQ(saved.data.size(), static_cast<std::size_t>(kItems));
    const char prefix = saved.data[0].id[0];
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(saved.data[i].id, prefix + std::to_string(i));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(suffixed(file(), ".damaged")));
  }
}

}  // namespace
}  // namespace velmorin
