// The typed face of the service's mail API: one authenticated request per operation through
// ApiClient, answers decoded into the mail records. Holds no state beyond its client; nothing
// is cached, retried or merged.
//
// Failures: the service errors of core/api_exceptions.h pass through unchanged; an answer of
// the wrong shape fails with MailDecodeException (or ApiDecodeException when it is not JSON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_client.h"
#include "core/async/task.h"
#include "core/models/mail_models.h"
#include "core/models/outgoing_models.h"

namespace velmorin {

class MailRepository {
 public:
  // Pages of the message lists and of the outgoing queue hold at most this many entries.
  static constexpr int kPageSize = 30;

  // `client` must outlive the repository and every operation started on it.
  explicit MailRepository(ApiClient& client) : client_(client) {}

  Task<std::vector<MailAccount>> listAccounts();
  // Adds a mailbox; the answer is the new mailbox's id. Waits up to 35 seconds.
  Task<std::string> createAccount(std::string displayName, std::string emailAddress, std::string imapHost, int imapPort,
                                  std::string imapSecurity, std::string password, std::string serviceId,
                                  std::string smtpHost, int smtpPort, std::string smtpSecurity, std::string username);
  Task<void> deleteAccount(std::string accountId);
  Task<void> updateAccountCredential(std::string accountId, std::string password);
  Task<std::vector<MailFolder>> listFolders(std::string accountId);
  Task<MessagePage> listInbox(std::optional<std::string> cursor);
  Task<MessagePage> listFolderMessages(std::string folderId, std::optional<std::string> cursor);
  Task<MailMessage> getMessage(std::string messageId);
  Task<void> setMessageRead(std::string messageId, bool isRead);
  // The attachment's bytes; empty when the answer has no body. `declaredSize` is the size the
  // service gave for it (MailAttachment::sizeBytes): an answer longer than that plus a margin
  // (downloadLimit) fails with ApiDecodeException, read no further than the limit.
  Task<std::vector<std::uint8_t>> downloadAttachment(std::string attachmentId, std::int64_t declaredSize);
  // Sends a message. `idempotencyKey` makes a resend of the same content harmless. Waits up to
  // 35 seconds.
  Task<void> sendMessage(std::string accountId, std::vector<SendAttachment> attachments, std::string bodyText,
                         std::string idempotencyKey, std::optional<std::string> replyToMessageId, std::string subject,
                         std::vector<std::string> to);
  Task<OutgoingPage> listOutgoing(std::optional<std::string> cursor);
  Task<MailAnalytics> getAnalytics();

  // The most bytes accepted for an attachment of the declared size: the size plus a margin for
  // a service that counts a little differently (1 MiB, or an eighth for large files), never
  // above kMaxDownloadBytes. A size that is missing (0) allows the margin alone.
  static std::size_t downloadLimit(std::int64_t declaredSize);
  static constexpr std::size_t kMaxDownloadBytes = std::size_t{1} << 30;

  // The page query: "limit" = 30, then "cursor" only when there is one.
  static ApiClient::QueryParameters pageQuery(const std::optional<std::string>& cursor);

 private:
  ApiClient& client_;
};

// Percent-encodes `text` as one URI component: every byte except ASCII letters, digits and
// - _ . ! ~ * ' ( ) becomes %XX (upper-case hex) of its UTF-8 bytes.
std::string encodeUriComponent(std::string_view text);

}  // namespace velmorin
