#include "core/storage/saved_mail_database.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/storage/saved_mail_codec.h"

namespace velmorin {

namespace {

// A failed SQLite call, with its (extended) result code.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  int primary() const { return code_ & 0xff; }

 private:
  int code_;
};

// How long a write waits for another process that holds the file (a second window of the
// program on the same account) before it is given up.
constexpr int kBusyTimeoutMs = 2000;

// The WAL file is cut back to this after a checkpoint, so one large write does not keep its
// size on disk.
constexpr std::int64_t kWalSizeLimitBytes = 8 << 20;

const char* const kLayout[] = {
    "CREATE TABLE mailboxes(id TEXT PRIMARY KEY, position INTEGER NOT NULL, record TEXT NOT NULL)",
    "CREATE TABLE folders(account_id TEXT NOT NULL REFERENCES mailboxes(id) ON DELETE CASCADE, id TEXT NOT NULL,"
    " position INTEGER NOT NULL, record TEXT NOT NULL, PRIMARY KEY(account_id, id))",
    "CREATE TABLE lists(key TEXT PRIMARY KEY, next_cursor TEXT)",
    "CREATE TABLE list_items(list_key TEXT NOT NULL REFERENCES lists(key) ON DELETE CASCADE,"
    " message_id TEXT NOT NULL, position INTEGER NOT NULL, record TEXT NOT NULL, PRIMARY KEY(list_key, message_id))",
    "CREATE INDEX list_items_by_position ON list_items(list_key, position)",
    "CREATE INDEX list_items_by_message ON list_items(message_id)",
    "CREATE TABLE bodies(message_id TEXT PRIMARY KEY, opened INTEGER NOT NULL, record TEXT NOT NULL)",
    "CREATE INDEX bodies_by_opened ON bodies(opened)",
    "CREATE TABLE outgoing(id TEXT PRIMARY KEY, position INTEGER NOT NULL, record TEXT NOT NULL)",
};

constexpr const char* kInboxKey = "inbox";
constexpr const char* kOutgoingKey = "outgoing";
constexpr const char* kFolderKeyPrefix = "folder:";

// Lists of folders that are no longer saved go with them.
constexpr const char* kDropOrphanFolderLists =
    "DELETE FROM lists WHERE substr(key, 1, 7) = 'folder:' AND substr(key, 8) NOT IN (SELECT id FROM folders)";

std::string listKey(const std::optional<std::string>& folderId) {
  return folderId ? kFolderKeyPrefix + *folderId : std::string(kInboxKey);
}

void logWarning(const std::string& line) { g_log("velmorin", G_LOG_LEVEL_WARNING, "%s", line.c_str()); }

// A record read back from the file, or none when the row cannot be read (it is skipped).
template <typename Record>
std::optional<Record> decodeRow(const std::string& text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  try {
    return Record::fromJson(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::filesystem::path withSuffix(const std::filesystem::path& file, const char* suffix) {
  return std::filesystem::path(file.string() + suffix);
}

}  // namespace

// One prepared statement; every value bound, never pasted into the SQL.
class SavedMailDatabase::Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) { check(sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr)); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, const std::string& text) {
    check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
  }
  Statement& bind(int index, const std::optional<std::string>& text) {
    if (text) return bind(index, *text);
    check(sqlite3_bind_null(statement_, index));
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value));
    return *this;
  }

  // True while there is a row to read.
  bool step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    check(result);
    return false;
  }
  // Runs to the end, then makes the statement ready for new values.
  void run() {
    while (step()) {
    }
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  std::string text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return data == nullptr ? std::string()
                           : std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  std::optional<std::string> optionalText(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  void check(int result) const {
    if (result != SQLITE_OK) throw SqliteError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

SavedMailDatabase::SavedMailDatabase(Options options) : options_(std::move(options)) { open(); }

SavedMailDatabase::~SavedMailDatabase() { close(); }

void SavedMailDatabase::interrupt() {
  const std::lock_guard lock(handleMutex_);
  if (db_ != nullptr) sqlite3_interrupt(db_);
}

void SavedMailDatabase::close() {
  const std::lock_guard lock(handleMutex_);
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SavedMailDatabase::apply(const char* sql) { Statement(db_, sql).run(); }

std::int64_t SavedMailDatabase::pragmaNumber(const char* sql) {
  Statement statement(db_, sql);
  return statement.step() ? statement.integer(0) : 0;
}

void SavedMailDatabase::open() {
  // A file moved aside is replaced once; if the new one fails as well, nothing is saved.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (tryOpen()) return;
  }
  close();
  savingStopped_ = true;
}

bool SavedMailDatabase::tryOpen() {
  const std::filesystem::path folder = options_.file.parent_path();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 || chmod(folder.c_str(), 0700) != 0) {
    logWarning("Saved mail: cannot create " + folder.string() + "; mail is not saved this time.");
    savingStopped_ = true;
    return true;
  }
  // The file exists, readable by the user only, before SQLite writes anything into it (SQLite
  // gives its -wal and -shm files the same mode). A link in its place is not followed.
  const int fd = ::open(options_.file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || fchmod(fd, 0600) != 0) {
    if (fd >= 0) ::close(fd);
    logWarning("Saved mail: cannot open " + options_.file.string() + "; mail is not saved this time.");
    savingStopped_ = true;
    return true;
  }
  ::close(fd);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(options_.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    logWarning("Saved mail: cannot open " + options_.file.string() + "; mail is not saved this time.");
    savingStopped_ = true;
    return true;
  }
  {
    const std::lock_guard lock(handleMutex_);
    db_ = db;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Closing leaves the WAL as it is rather than copying it into the file: the store is closed on
  // the UI's behalf and must not wait for that. The next open carries on from the WAL.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

  try {
    const std::int64_t applicationId = pragmaNumber("PRAGMA application_id");
    const std::int64_t version = pragmaNumber("PRAGMA user_version");
    const std::int64_t objects = pragmaNumber("SELECT count(*) FROM sqlite_master");
    const bool fresh = applicationId == 0 && version == 0 && objects == 0;
    if (!fresh) {
      if (applicationId != kApplicationId) {
        moveAside("not a saved-mail database");
        return false;
      }
      if (version != kLayoutVersion) {
        moveAside(std::string(version < kLayoutVersion ? "an older" : "a newer") + " layout (" +
                  std::to_string(version) + ")");
        return false;
      }
    }
    // Freed pages go back to the file system after evictions; only settable before any table.
    if (fresh) apply("PRAGMA auto_vacuum = INCREMENTAL");
    apply("PRAGMA journal_mode = WAL");
    // NORMAL: in WAL mode a commit survives the program being killed (the WAL is complete in the
    // system's cache) and the file is never damaged; only a power cut can lose the last commits.
    // For a copy of what the service holds that is the right price for not syncing every write.
    apply("PRAGMA synchronous = NORMAL");
    apply("PRAGMA foreign_keys = ON");
    // PRAGMAs take no bound parameters; the numbers written into them are the store's own.
    apply(("PRAGMA journal_size_limit = " + std::to_string(kWalSizeLimitBytes)).c_str());
    if (options_.maxFileBytes) {
      const std::int64_t pageSize = pragmaNumber("PRAGMA page_size");
      apply(("PRAGMA max_page_count = " + std::to_string(std::max<std::int64_t>(1, *options_.maxFileBytes / pageSize)))
                .c_str());
    }
    if (fresh) createLayout();
    return true;
  } catch (const SqliteError& error) {
    if (error.primary() == SQLITE_CORRUPT || error.primary() == SQLITE_NOTADB) {
      moveAside(error.what());
      return false;
    }
    logWarning(std::string("Saved mail: cannot open the saved mail (") + error.what() +
               "); mail is not saved this time.");
    close();
    savingStopped_ = true;
    return true;
  }
}

void SavedMailDatabase::createLayout() {
  transaction([&] {
    for (const char* sql : kLayout) apply(sql);
    apply(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    apply(("PRAGMA user_version = " + std::to_string(kLayoutVersion)).c_str());
  });
}

void SavedMailDatabase::moveAside(const std::string& reason) {
  close();
  const std::filesystem::path& file = options_.file;
  const std::filesystem::path aside = withSuffix(file, ".damaged");
  std::error_code error;
  std::filesystem::rename(file, aside, error);
  if (error) removeQuietly(file);
  // The WAL goes with its file: left behind, it would be replayed into the new one.
  removeQuietly(withSuffix(aside, "-wal"));
  std::error_code walError;
  std::filesystem::rename(withSuffix(file, "-wal"), withSuffix(aside, "-wal"), walError);
  if (walError) removeQuietly(withSuffix(file, "-wal"));
  removeQuietly(withSuffix(file, "-shm"));
  removeQuietly(withSuffix(file, "-journal"));
  logWarning("Saved mail: " + file.filename().string() + " was unusable (" + reason + "); moved aside to " +
             aside.filename().string() + " and started afresh.");
}

template <typename Work>
void SavedMailDatabase::transaction(Work work) {
  apply("BEGIN IMMEDIATE");
  try {
    work();
    apply("COMMIT");
  } catch (...) {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

template <typename Work>
void SavedMailDatabase::guarded(Access access, Work work) {
  if (db_ == nullptr || (access == Access::write && savingStopped_)) return;
  try {
    work();
  } catch (const SqliteError& error) {
    switch (error.primary()) {
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
        moveAside(error.what());
        open();
        break;
      case SQLITE_FULL:
      case SQLITE_IOERR:
      case SQLITE_READONLY:
      case SQLITE_CANTOPEN:
        if (access == Access::write) {
          logWarning(std::string("Saved mail: saving stopped (") + error.what() + ").");
          savingStopped_ = true;
        } else {
          logWarning(std::string("Saved mail: cannot read (") + error.what() + ").");
        }
        break;
      case SQLITE_INTERRUPT:  // the store is closing
      case SQLITE_BUSY:       // another window holds the file; this write is given up
      case SQLITE_LOCKED:
      case SQLITE_CONSTRAINT:  // folders of a mailbox that is not saved
        break;
      default:
        logWarning(std::string("Saved mail: ") + error.what());
        break;
    }
  }
}

template <typename Work>
void SavedMailDatabase::write(Work work) {
  guarded(Access::write, [&] {
    transaction([&] {
      work();
      enforceBudget();
    });
  });
  // Pages freed by evictions go back to the file system (at the next checkpoint, in WAL mode).
  if (evicted_) {
    evicted_ = false;
    guarded(Access::write, [&] { apply("PRAGMA incremental_vacuum"); });
  }
}

// Least recently opened bodies go first, until the file's pages in use fit the budget again;
// summaries, mailboxes and the outgoing list stay whatever their size.
void SavedMailDatabase::enforceBudget() {
  const std::int64_t pageSize = pragmaNumber("PRAGMA page_size");
  Statement oldest(db_, "SELECT message_id FROM bodies ORDER BY opened LIMIT 1");
  Statement remove(db_, "DELETE FROM bodies WHERE message_id = ?");
  while ((pragmaNumber("PRAGMA page_count") - pragmaNumber("PRAGMA freelist_count")) * pageSize >
         options_.budgetBytes) {
    if (!oldest.step()) break;
    const std::string id = oldest.text(0);
    oldest.run();
    remove.bind(1, id).run();
    evicted_ = true;
  }
}

std::int64_t SavedMailDatabase::nextOpened() { return pragmaNumber("SELECT coalesce(max(opened), 0) + 1 FROM bodies"); }

SavedMailboxes SavedMailDatabase::mailboxes() {
  SavedMailboxes saved;
  guarded(Access::read, [&] {
    SavedMailboxes read;
    Statement accounts(db_, "SELECT record FROM mailboxes ORDER BY position");
    while (accounts.step()) {
      if (auto account = decodeRow<MailAccount>(accounts.text(0))) read.accounts.push_back(std::move(*account));
    }
    Statement folders(db_, "SELECT account_id, record FROM folders ORDER BY account_id, position");
    while (folders.step()) {
      if (auto folder = decodeRow<MailFolder>(folders.text(1))) {
        read.foldersByAccount[folders.text(0)].push_back(std::move(*folder));
      }
    }
    saved = std::move(read);
  });
  return saved;
}

MessagePage SavedMailDatabase::list(const std::optional<std::string>& folderId) {
  MessagePage page;
  guarded(Access::read, [&] {
    MessagePage read;
    const std::string key = listKey(folderId);
    Statement list(db_, "SELECT next_cursor FROM lists WHERE key = ?");
    list.bind(1, key);
    if (!list.step()) return;
    read.nextCursor = list.optionalText(0);
    Statement items(db_, "SELECT record FROM list_items WHERE list_key = ? ORDER BY position");
    items.bind(1, key);
    while (items.step()) {
      if (auto item = decodeRow<MessageListItem>(items.text(0))) read.data.push_back(std::move(*item));
    }
    page = std::move(read);
  });
  return page;
}

std::optional<MailMessage> SavedMailDatabase::message(const std::string& id) {
  std::optional<MailMessage> message;
  guarded(Access::read, [&] {
    Statement body(db_, "SELECT record FROM bodies WHERE message_id = ?");
    body.bind(1, id);
    if (body.step()) message = decodeRow<MailMessage>(body.text(0));
  });
  if (!message) return message;
  write([&] {
    Statement opened(db_, "UPDATE bodies SET opened = ? WHERE message_id = ?");
    opened.bind(1, nextOpened()).bind(2, id).run();
  });
  return message;
}

OutgoingPage SavedMailDatabase::outgoing() {
  OutgoingPage page;
  guarded(Access::read, [&] {
    OutgoingPage read;
    Statement list(db_, "SELECT next_cursor FROM lists WHERE key = ?");
    list.bind(1, std::string(kOutgoingKey));
    if (list.step()) read.nextCursor = list.optionalText(0);
    Statement messages(db_, "SELECT record FROM outgoing ORDER BY position");
    while (messages.step()) {
      if (auto message = decodeRow<OutgoingMessage>(messages.text(0))) read.data.push_back(std::move(*message));
    }
    page = std::move(read);
  });
  return page;
}

void SavedMailDatabase::saveMailboxes(const std::vector<MailAccount>& accounts) {
  write([&] {
    // Kept mailboxes keep their folders; the others go, and their folders with them.
    apply("UPDATE mailboxes SET position = -1");
    Statement upsert(db_,
                     "INSERT INTO mailboxes(id, position, record) VALUES(?, ?, ?) ON CONFLICT(id) DO UPDATE SET"
                     " position = excluded.position, record = excluded.record");
    std::int64_t position = 0;
    for (const MailAccount& account : accounts) {
      upsert.bind(1, account.id).bind(2, position++).bind(3, recordText(encodeRecord(account))).run();
    }
    apply("DELETE FROM mailboxes WHERE position < 0");
    apply(kDropOrphanFolderLists);
  });
}

void SavedMailDatabase::saveFolders(const std::string& accountId, const std::vector<MailFolder>& folders) {
  write([&] {
    Statement clear(db_, "DELETE FROM folders WHERE account_id = ?");
    clear.bind(1, accountId).run();
    // A repeated id keeps its first place and its last value.
    Statement upsert(db_,
                     "INSERT INTO folders(account_id, id, position, record) VALUES(?, ?, ?, ?)"
                     " ON CONFLICT(account_id, id) DO UPDATE SET record = excluded.record");
    std::int64_t position = 0;
    for (const MailFolder& folder : folders) {
      upsert.bind(1, accountId).bind(2, folder.id).bind(3, position++).bind(4, recordText(encodeRecord(folder))).run();
    }
    apply(kDropOrphanFolderLists);
  });
}

void SavedMailDatabase::saveList(const std::optional<std::string>& folderId, const MessagePage& page, SavedPage which) {
  write([&] {
    const std::string key = listKey(folderId);
    Statement list(db_,
                   "INSERT INTO lists(key, next_cursor) VALUES(?, ?)"
                   " ON CONFLICT(key) DO UPDATE SET next_cursor = excluded.next_cursor");
    list.bind(1, key).bind(2, page.nextCursor).run();
    if (which == SavedPage::first) {
      Statement clear(db_, "DELETE FROM list_items WHERE list_key = ?");
      clear.bind(1, key).run();
    }
    Statement last(db_, "SELECT coalesce(max(position), -1) + 1 FROM list_items WHERE list_key = ?");
    last.bind(1, key);
    std::int64_t position = last.step() ? last.integer(0) : 0;
    // Items already in the list keep their places and take the page's values.
    Statement upsert(db_,
                     "INSERT INTO list_items(list_key, message_id, position, record) VALUES(?, ?, ?, ?)"
                     " ON CONFLICT(list_key, message_id) DO UPDATE SET record = excluded.record");
    for (const MessageListItem& item : page.data) {
      upsert.bind(1, key).bind(2, item.id).bind(3, position++).bind(4, recordText(encodeRecord(item))).run();
    }
  });
}

void SavedMailDatabase::saveMessage(const MailMessage& message) {
  write([&] {
    Statement upsert(db_,
                     "INSERT INTO bodies(message_id, opened, record) VALUES(?, ?, ?) ON CONFLICT(message_id)"
                     " DO UPDATE SET opened = excluded.opened, record = excluded.record");
    upsert.bind(1, message.id).bind(2, nextOpened()).bind(3, recordText(encodeRecord(message))).run();
  });
}

void SavedMailDatabase::saveReadState(const std::string& messageId, bool isRead) {
  write([&] {
    Statement update(db_, "UPDATE list_items SET record = json_set(record, '$.is_read', json(?)) WHERE message_id = ?");
    update.bind(1, std::string(isRead ? "true" : "false")).bind(2, messageId).run();
  });
}

void SavedMailDatabase::saveOutgoing(const OutgoingPage& page, SavedPage which) {
  write([&] {
    Statement list(db_,
                   "INSERT INTO lists(key, next_cursor) VALUES(?, ?)"
                   " ON CONFLICT(key) DO UPDATE SET next_cursor = excluded.next_cursor");
    list.bind(1, std::string(kOutgoingKey)).bind(2, page.nextCursor).run();
    if (which == SavedPage::first) apply("DELETE FROM outgoing");
    std::int64_t position = pragmaNumber("SELECT coalesce(max(position), -1) + 1 FROM outgoing");
    Statement upsert(db_,
                     "INSERT INTO outgoing(id, position, record) VALUES(?, ?, ?)"
                     " ON CONFLICT(id) DO UPDATE SET record = excluded.record");
    for (const OutgoingMessage& message : page.data) {
      upsert.bind(1, message.id).bind(2, position++).bind(3, recordText(encodeRecord(message))).run();
    }
  });
}

}  // namespace velmorin
