// Saved mail: what the signed-in account has seen, kept on this computer so that the last inbox
// shows at once on start and saved mail stays readable without the network. The store sits
// beside the repository, which still sends every call to the service: the workspace feeds the
// store with what the repository returned and reads it back when it has nothing newer.
//
// One store per signed-in account, one SQLite database per account:
//   <XDG cache>/velmorin/saved-mail/<SHA-256 of the account key>.sqlite (+ -wal, -shm)
// The folders are made 0700 and the file 0600 before anything is written into it. The account
// key is hashed, so no address or text from the service ever reaches a path.
//
// Use from a state object (all calls on the main loop thread):
//
//   auto store = std::make_shared<SavedMailStore>(auth.email());
//   MessagePage saved = co_await store->loadList(std::nullopt);   // the unified inbox
//   ...
//   MessagePage page = co_await repository.listInbox(std::nullopt);
//   spawn(store->saveList(std::nullopt, page, SavedPage::first));  // no need to wait
//
// Every operation runs on the store's own worker thread, one after another in the order they
// were called (a write is seen by every later read), each write in one transaction; its result
// comes back on the main loop. The UI thread never waits for the disk, except in the destructor
// (below). Operations never fail: what cannot be read reads as nothing saved, a write that cannot
// be made is dropped. Guard the awaiting coroutine on its owner as after any wait.
//
// Saving stops for the rest of the store's life when the disk is full (or a write fails with an
// I/O error, or the file cannot be opened at all): savingStopped() turns true and the listeners
// are notified once, so the workspace can say it once. Reads of what is there go on working.
//
// Destruction drops the operations that have not started (their tasks end with an empty result:
// nothing saved, nothing read) and interrupts the one running (its transaction rolls back), so it
// waits only for SQLite to notice the interrupt and close the file, without copying the WAL into
// it (the next open carries on from the WAL). To be sure earlier writes are on disk, await
// flush() first.
//
// Budget: when the file's pages in use exceed the budget (200 MiB unless given), the least
// recently opened message bodies are evicted until it fits; summaries, mailboxes and the
// outgoing list are never evicted.
//
// Layout (version 1, in PRAGMA user_version; PRAGMA application_id is "VMLS"). Records are the
// service's JSON (saved_mail_codec.h), read back with the records' own decoders:
//   mailboxes(id PK, position, record)                      MailAccount, in the service's order
//   folders(account_id -> mailboxes.id ON DELETE CASCADE, id, position, record)   MailFolder
//   lists(key PK, next_cursor)         "inbox", "folder:<folder id>", "outgoing": the cursor of
//                                      the last page saved
//   list_items(list_key -> lists.key ON DELETE CASCADE, message_id, position, record)
//                                      MessageListItem, PK (list_key, message_id)
//   bodies(message_id PK, opened, record)   MailMessage as the service sent it; `opened` counts up
//                                      each time it is saved or read (the budget's order)
//   outgoing(id PK, position, record)       OutgoingMessage
// WAL mode, synchronous=NORMAL (a killed program loses nothing committed; only a power cut can
// lose the last commits, never damage the file), foreign keys on, auto_vacuum incremental.
//
// Migration: the saved mail is a copy of what the service holds, so a file of another layout
// (older or newer), a damaged file or one that is not a database at all is moved aside
// (<name>.damaged, one copy kept) and a new one made, with one warning in the log; the mail is
// saved again as it is loaded. A file found damaged later, while reading or writing, is treated
// the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/change_notifier.h"
#include "core/async/lifetime.h"
#include "core/async/task.h"
#include "core/models/mail_models.h"
#include "core/models/outgoing_models.h"
#include "core/storage/saved_mail_database.h"

namespace velmorin {

struct SavedMailOptions {
  static constexpr std::int64_t kDefaultBudgetBytes = std::int64_t{200} << 20;

  // The folder of the saved mail of every account (defaultFolder() when empty).
  std::filesystem::path folder;
  std::int64_t budgetBytes = kDefaultBudgetBytes;
  // A ceiling on the file's size beyond which a write fails as on a full disk (none: the disk's).
  std::optional<std::int64_t> maxFileBytes;
};

class SavedMailStore : public ChangeNotifier {
 public:
  // <XDG cache>/velmorin/saved-mail.
  static std::filesystem::path defaultFolder();
  // The database file of an account: the key hashed, never the key itself.
  static std::filesystem::path databasePath(const std::filesystem::path& folder, const std::string& accountKey);

  // `accountKey` names the signed-in account (its e-mail address). Opening happens on the
  // worker: the constructor returns at once.
  explicit SavedMailStore(const std::string& accountKey, SavedMailOptions options = {});
  ~SavedMailStore() override;
  SavedMailStore(const SavedMailStore&) = delete;
  SavedMailStore& operator=(const SavedMailStore&) = delete;

  // ---- Reads: what is saved, empty when nothing is.
  Task<SavedMailboxes> loadMailboxes();
  // The saved list of a folder, or of the unified inbox for none: its items in order and the
  // cursor of the last page saved.
  Task<MessagePage> loadList(std::optional<std::string> folderId);
  // A saved message; reading it makes it the most recently opened.
  Task<std::optional<MailMessage>> loadMessage(std::string messageId);
  Task<OutgoingPage> loadOutgoing();

  // ---- Writes, applied in call order. Awaiting them is optional.
  // The mailbox list replaces the saved one; mailboxes no longer in it lose their folders.
  Task<void> saveMailboxes(std::vector<MailAccount> accounts);
  // The folders of one saved mailbox (folders of a mailbox not saved are not kept).
  Task<void> saveFolders(std::string accountId, std::vector<MailFolder> folders);
  // A first page replaces the saved list (a message gone from the service goes from it too); a
  // further page adds to it: known ids keep their places and take the page's values, new ids
  // follow in page order.
  Task<void> saveList(std::optional<std::string> folderId, MessagePage page, SavedPage which);
  // A message as the service sent it (its body prepared again on display).
  Task<void> saveMessage(MailMessage message);
  // The read mark of every saved list item with this id, after the service confirmed it.
  Task<void> saveReadState(std::string messageId, bool isRead);
  Task<void> saveOutgoing(OutgoingPage page, SavedPage which);
  // Completes when every operation called before it is done.
  Task<void> flush();

  // True once saving has stopped (see the top of this file); listeners are notified once.
  bool savingStopped() const { return savingStopped_; }

  // Deletes the saved mail of one account: its file, the -wal and -shm files and any copy moved
  // aside. Destroy that account's store first. Runs off the main loop.
  static Task<void> deleteAccount(std::string accountKey, std::filesystem::path folder = defaultFolder());
  // Deletes the whole saved-mail folder, every account's. Destroy the stores first.
  static Task<void> deleteAll(std::filesystem::path folder = defaultFolder());

 private:
  class Worker;
  template <typename T, typename Work>
  Task<T> submit(Work work);
  template <typename Work>
  Task<void> submitWrite(Work work);
  void onSavingStopped();

  std::unique_ptr<Worker> worker_;
  bool savingStopped_ = false;
  Lifetime lifetime_;
};

}  // namespace velmorin
