// The stand-in service's mail data: mailboxes, folders, messages, attachments and the outgoing
// queue of each signed-in user, kept in memory. Every user starts from the same seeded
// mailboxes (mail_seed.h). All operations are safe to call from the server's worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace devservice {

// Where a message lives, and what a folder lists.
enum class FolderRole { inbox, sent, drafts, spam, trash, archive, allMail, starred, important };

struct StoredAttachment {
  std::string id;
  std::string filename;
  std::string contentType;
  std::string contentId;                     // "" when the part has none
  std::shared_ptr<const std::string> bytes;  // shared by every user's copy; may be empty
  std::int64_t sizeBytes = 0;                // the size the service reports (bytes->size() when downloadable)
  bool downloadable = true;
};

struct StoredMessage {
  std::string id;
  std::string accountId;
  std::string threadId;
  std::string from;  // "Name <address>" or a bare address
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string bodyText;
  std::string bodyHtml;
  std::string category;     // "security", "finance", ..., "primary"
  std::int64_t sentAt = 0;  // Unix seconds
  bool isRead = false;
  bool starred = false;
  bool important = false;
  FolderRole place = FolderRole::inbox;  // inbox, sent, drafts, spam, trash or archive
  std::vector<StoredAttachment> attachments;
};

struct StoredFolder {
  std::string id;  // unique across mailboxes: "<account id>:<IMAP path>"
  std::string accountId;
  std::string displayName;
  FolderRole role = FolderRole::inbox;
};

struct StoredAccount {
  std::string id;
  std::string email;
  std::string displayName;
  std::string provider;  // "gmail", "outlook", "yandex", "mailru" or "custom"
  std::string username;
  std::string imapHost;
  int imapPort = 993;
  std::string imapSecurity = "ssl";
  std::string smtpHost;
  int smtpPort = 465;
  std::string smtpSecurity = "ssl";
  // Status once connected: "ok" or "auth_error". Until `connectingUntil` (Unix milliseconds)
  // the mailbox reports "connecting".
  std::string settledStatus = "ok";
  std::int64_t connectingUntil = 0;
  std::optional<std::int64_t> lastSyncedAt;  // Unix seconds; while ok, the sync runs "now"
  std::optional<std::string> lastSyncError;
};

struct OutgoingFile {
  std::string filename;
  std::int64_t sizeBytes = 0;
};

struct StoredOutgoing {
  std::string id;
  std::string accountId;
  std::string idempotencyKey;
  std::vector<std::string> to;
  std::string subject;
  std::string bodyText;
  std::optional<std::string> replyToMessageId;
  std::vector<OutgoingFile> attachments;
  std::vector<StoredAttachment> files;  // the uploaded content, filed with the Sent copy
  std::int64_t createdAtMillis = 0;
  // "sending" until `settlesAtMillis`, then `finalState` ("sent", "failed" or "uncertain").
  std::int64_t settlesAtMillis = 0;
  std::string finalState = "sent";
  std::optional<std::string> error;  // why a failed message failed
  bool copiedToSent = false;
};

// Everything the seed provides; copied for each user on first use.
struct MailSeed {
  std::vector<StoredAccount> accounts;
  std::vector<StoredFolder> folders;
  std::vector<StoredMessage> messages;
  std::vector<StoredOutgoing> outgoing;
};

// The answer of one mail operation: a status with a JSON body, or raw bytes for downloads.
struct MailReply {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
  std::optional<std::string> bytes;  // set for a download; then `body` is unused
  std::string contentType = "application/json";
  std::string filename;  // for a download's Content-Disposition

  static MailReply json(int status, nlohmann::json body);
  static MailReply error(int status, const std::string& text);
};

// The folders a new mailbox of `provider` gets, as (IMAP path, display name, role).
struct FolderTemplate {
  std::string path;
  std::string displayName;
  FolderRole role;
};
std::vector<FolderTemplate> defaultFolders(const std::string& provider);

// One user's mail. Not thread-safe by itself: MailStore serialises access.
class UserMail {
 public:
  UserMail(const MailSeed& seed, std::function<std::int64_t()> nowMillis);

  MailReply listAccounts();
  MailReply createAccount(const nlohmann::json& body);
  MailReply deleteAccount(const std::string& accountId);
  MailReply updateCredential(const std::string& accountId, const nlohmann::json& body);
  MailReply listFolders(const std::string& accountId);
  MailReply listInbox(const std::map<std::string, std::string>& query);
  MailReply listFolderMessages(const std::string& folderId, const std::map<std::string, std::string>& query);
  MailReply getMessage(const std::string& messageId);
  MailReply setRead(const std::string& messageId, const nlohmann::json& body);
  MailReply downloadAttachment(const std::string& attachmentId);
  MailReply send(const nlohmann::json& body);
  // Test control: a new unread message {from, subject, body_text?} arrives in the inbox of the
  // user's first mailbox, dated now.
  MailReply deliver(const nlohmann::json& body);
  MailReply listOutgoing(const std::map<std::string, std::string>& query);
  MailReply analytics();

 private:
  std::int64_t nowMillis() const { return nowMillis_(); }
  // Applies the passage of time: settles sent messages and files them in Sent folders.
  void advance();
  std::string newId(const char* prefix);
  const StoredAccount* findAccount(const std::string& id) const;
  std::string statusNow(const StoredAccount& account) const;
  StoredMessage* findMessage(const std::string& id);
  bool inFolder(const StoredMessage& message, const StoredFolder& folder) const;
  nlohmann::json accountJson(const StoredAccount& account) const;
  nlohmann::json listItemJson(const StoredMessage& message) const;
  MailReply messagePage(std::vector<const StoredMessage*> messages, const std::map<std::string, std::string>& query,
                        const std::string& listKey);

  std::function<std::int64_t()> nowMillis_;
  std::vector<StoredAccount> accounts_;
  std::vector<StoredFolder> folders_;
  std::vector<StoredMessage> messages_;
  std::vector<StoredOutgoing> outgoing_;              // in creation order
  std::map<std::string, std::string> outgoingByKey_;  // idempotency key -> outgoing id
  std::uint64_t idCounter_ = 0;
};

// The mail of every signed-in user, created from the seed on the first request of each user.
class MailStore {
 public:
  // `startSeconds`: the moment the seeded mail is dated back from (the service's start).
  // `extraMessages`: see buildMailSeed.
  explicit MailStore(std::int64_t startSeconds, std::function<std::int64_t()> nowMillis = {}, int extraMessages = 0);

  // Runs `operation` on `user`'s mail while holding the store's lock.
  MailReply withUser(const std::string& user, const std::function<MailReply(UserMail&)>& operation);
  // Forgets every user's changes: the next request starts again from the seed.
  void reset();

  const MailSeed& seed() const { return *seed_; }

 private:
  std::mutex mutex_;
  std::shared_ptr<const MailSeed> seed_;
  std::function<std::int64_t()> nowMillis_;
  std::map<std::string, std::unique_ptr<UserMail>> users_;
};

}  // namespace devservice
