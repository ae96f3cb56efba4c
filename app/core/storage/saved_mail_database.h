// The SQLite side of saved mail: one database file, opened, checked and read or written
// synchronously. Only SavedMailStore uses it, from its own worker thread (one thread at a time;
// `interrupt` alone may be called from another). The layout is described in
// saved_mail_store.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/models/mail_models.h"
#include "core/models/outgoing_models.h"

struct sqlite3;

namespace velmorin {

// The saved mailboxes, in the service's order, with the folders saved for each.
struct SavedMailboxes {
  std::vector<MailAccount> accounts;
  std::map<std::string, std::vector<MailFolder>> foldersByAccount;
  bool operator==(const SavedMailboxes&) const = default;
};

// Whether a page saved for a list is its first (it replaces what was saved for the list) or a
// further one (it adds to it).
enum class SavedPage { first, further };

class SavedMailDatabase {
 public:
  // Layout version kept in PRAGMA user_version, and the file's application id.
  static constexpr int kLayoutVersion = 1;
  static constexpr std::int32_t kApplicationId = 0x564d4c53;  // "VMLS"

  struct Options {
    std::filesystem::path file;
    std::int64_t budgetBytes = 0;
    std::optional<std::int64_t> maxFileBytes;
  };

  // Opens (creating the folder and the file when missing); a damaged file, or one of another
  // layout, is moved aside and a new one made. Never throws: a store that cannot be opened at
  // all reads as empty and saves nothing (savingStopped()).
  explicit SavedMailDatabase(Options options);
  ~SavedMailDatabase();
  SavedMailDatabase(const SavedMailDatabase&) = delete;
  SavedMailDatabase& operator=(const SavedMailDatabase&) = delete;

  // Reads give what is saved (empty when nothing is, or on failure).
  SavedMailboxes mailboxes();
  MessagePage list(const std::optional<std::string>& folderId);
  // Also counts as opening the message for the budget (it becomes the most recently opened).
  std::optional<MailMessage> message(const std::string& id);
  OutgoingPage outgoing();

  // Writes: each one transaction, all or nothing; skipped once saving has stopped.
  void saveMailboxes(const std::vector<MailAccount>& accounts);
  void saveFolders(const std::string& accountId, const std::vector<MailFolder>& folders);
  void saveList(const std::optional<std::string>& folderId, const MessagePage& page, SavedPage which);
  void saveMessage(const MailMessage& message);
  void saveReadState(const std::string& messageId, bool isRead);
  void saveOutgoing(const OutgoingPage& page, SavedPage which);

  // True once a write failed for want of space (or an I/O error) or the file could not be opened:
  // nothing more is saved for the life of this object.
  bool savingStopped() const { return savingStopped_; }

  // Makes the statement running on another thread stop soon (its transaction rolls back).
  void interrupt();

 private:
  class Statement;
  enum class Access { read, write };

  void open();
  bool tryOpen();
  void close();
  void moveAside(const std::string& reason);
  void createLayout();
  void apply(const char* sql);
  template <typename Work>
  void transaction(Work work);
  template <typename Work>
  void guarded(Access access, Work work);
  // One write transaction that ends within the budget.
  template <typename Work>
  void write(Work work);
  void enforceBudget();
  std::int64_t pragmaNumber(const char* sql);
  std::int64_t nextOpened();

  Options options_;
  sqlite3* db_ = nullptr;
  std::mutex handleMutex_;  // guards db_ against interrupt() from another thread
  bool savingStopped_ = false;
  bool evicted_ = false;
};

}  // namespace velmorin
