/*
 * Turns each mail operation into one authenticated request on ApiClient and decodes the answer
 * with the records' fromJson functions or with FieldReader. Every path is built by mailPath under
 * one fixed prefix; only the id part of a path is percent-encoded. Paged lists share pageQuery,
 * and the two slow operations (adding a mailbox, sending) pass the client's long receive timeout.
 * Request bodies are nlohmann::ordered_json, so their keys serialise in the order they are
 * assigned.
 */
#include "core/mail_repository.h"

#include <algorithm>
#include <utility>

#include "core/models/record_decoding.h"

namespace velmorin {

namespace {

constexpr std::string_view kMailPath = "/v1/dashboard/mail/";

// The tail is appended as written, with no encoding, so it must already be a valid path piece.
std::string mailPath(std::string_view tail) { return std::string(kMailPath) + std::string(tail); }

// "<base>/<encoded id><rest>"
std::string mailPath(std::string_view head, std::string_view id, std::string_view rest = "") {
  // Only `id` is encoded, so an id holding "/" or "?" stays inside one path segment instead of
  // changing the route; `head` and `rest` go in unchanged.
  return std::string(kMailPath) + std::string(head) + encodeUriComponent(id) + std::string(rest);
}

// The "data" member of an answer object as a list of records; absent gives an empty list.
template <typename Record>
std::vector<Record> decodeDataList(const nlohmann::json& body, const char* answer) {
  // The reader's constructor throws MailDecodeException when the body is not a JSON object, so an
  // answer of the wrong shape fails here before any record is read.
  const records::FieldReader in(body, answer);
  return in.recordList<Record>("data");
}

}  // namespace

// Builds the result byte by byte; the reserve covers the case with no escapes, and each escaped
// byte grows the output by two more characters.
std::string encodeUriComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The test compares unsigned bytes, so every byte of a multi-byte UTF-8 character (0x80 and
    // above) falls outside the unreserved set and is escaped.
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '!' ||
                            byte == '~' || byte == '*' || byte == '\'' || byte == '(' || byte == ')';
    if (unreserved) {
      out += c;
    } else {
      // The high nibble comes first. For example, a space (0x20) gives "%20" and "é" (bytes C3 A9)
      // gives "%C3%A9".
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

ApiClient::QueryParameters MailRepository::pageQuery(const std::optional<std::string>& cursor) {
  ApiClient::QueryParameters query = {{"limit", std::to_string(kPageSize)}};
  // Any cursor that is present is sent, even an empty string; only an absent cursor leaves the
  // parameter out.
  if (cursor) query.emplace_back("cursor", *cursor);
  return query;
}

Task<std::vector<MailAccount>> MailRepository::listAccounts() {
  const ApiResponse response = co_await client_.authGet(mailPath("accounts"));
  co_return decodeDataList<MailAccount>(response.body, "accounts answer");
}

Task<std::string> MailRepository::createAccount(std::string displayName, std::string emailAddress, std::string imapHost,
                                                int imapPort, std::string imapSecurity, std::string password,
                                                std::string serviceId, std::string smtpHost, int smtpPort,
                                                std::string smtpSecurity, std::string username) {
  // The service id is sent under the key "provider". The password travels in this body as plain
  // JSON text.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["email_address"] = std::move(emailAddress);
  body["display_name"] = std::move(displayName);
  body["provider"] = std::move(serviceId);
  body["username"] = std::move(username);
  body["password"] = std::move(password);
  body["imap_host"] = std::move(imapHost);
  body["imap_port"] = imapPort;
  body["imap_security"] = std::move(imapSecurity);
  body["smtp_host"] = std::move(smtpHost);
  body["smtp_port"] = smtpPort;
  body["smtp_security"] = std::move(smtpSecurity);
  const ApiResponse response =
      co_await client_.authPost(mailPath("accounts"), std::move(body), ApiClient::kLongReceiveTimeout);
  // A missing, null or non-string "id" in the answer fails with MailDecodeException even when the
  // request itself succeeded.
  co_return records::FieldReader(response.body, "createAccount answer").requiredText("id");
}

Task<void> MailRepository::deleteAccount(std::string accountId) {
  // The answer body is not read; a failure of the request reaches the caller as the client's
  // exception.
  co_await client_.authDelete(mailPath("accounts/", accountId));
}

Task<void> MailRepository::updateAccountCredential(std::string accountId, std::string password) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["password"] = std::move(password);
  // Only the password is sent, with PATCH; the other settings of the mailbox are left as they are.
  co_await client_.authPatch(mailPath("accounts/", accountId, "/credential"), std::move(body));
}

Task<std::vector<MailFolder>> MailRepository::listFolders(std::string accountId) {
  const ApiResponse response = co_await client_.authGet(mailPath("accounts/", accountId, "/folders"));
  co_return decodeDataList<MailFolder>(response.body, "folders answer");
}

Task<MessagePage> MailRepository::listInbox(std::optional<std::string> cursor) {
  // With no cursor the first page is requested; the cursor for the next page comes from the
  // decoded MessagePage.
  const ApiResponse response = co_await client_.authGet(mailPath("inbox"), pageQuery(cursor));
  co_return MessagePage::fromJson(response.body);
}

Task<MessagePage> MailRepository::listFolderMessages(std::string folderId, std::optional<std::string> cursor) {
  const ApiResponse response = co_await client_.authGet(mailPath("folders/", folderId, "/messages"), pageQuery(cursor));
  co_return MessagePage::fromJson(response.body);
}

Task<MailMessage> MailRepository::getMessage(std::string messageId) {
  const ApiResponse response = co_await client_.authGet(mailPath("messages/", messageId));
  co_return MailMessage::fromJson(response.body);
}

// The read state is set with a POST carrying the flag in its body, so one path serves both marking
// read and marking unread.
Task<void> MailRepository::setMessageRead(std::string messageId, bool isRead) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["is_read"] = isRead;
  co_await client_.authPost(mailPath("messages/", messageId, "/read"), std::move(body));
}

std::size_t MailRepository::downloadLimit(std::int64_t declaredSize) {
  constexpr std::size_t kMinMargin = std::size_t{1} << 20;
  // Negative sizes clamp to 0, and sizes above the cap clamp to it before any addition, so the sum
  // below cannot overflow.
  const auto declared =
      static_cast<std::size_t>(std::clamp<std::int64_t>(declaredSize, 0, static_cast<std::int64_t>(kMaxDownloadBytes)));
  // The eighth exceeds 1 MiB only above 8 MiB. For example, 16 MiB gives 16 + 2 = 18 MiB, 100 KiB
  // gives 100 KiB + 1 MiB, and 0 gives 1 MiB; the outer min keeps every result at or below 1 GiB.
  return std::min(kMaxDownloadBytes, declared + std::max(kMinMargin, declared / 8));
}

Task<std::vector<std::uint8_t>> MailRepository::downloadAttachment(std::string attachmentId,
                                                                   std::int64_t declaredSize) {
  ApiDownload download =
      co_await client_.authDownload(mailPath("attachments/", attachmentId, "/download"), downloadLimit(declaredSize));
  co_return std::move(download.bytes);
}

Task<void> MailRepository::sendMessage(std::string accountId, std::vector<SendAttachment> attachments,
                                       std::string bodyText, std::string idempotencyKey,
                                       std::optional<std::string> replyToMessageId, std::string subject,
                                       std::vector<std::string> to) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["account_id"] = std::move(accountId);
  body["to"] = std::move(to);
  body["subject"] = std::move(subject);
  body["body_text"] = std::move(bodyText);
  body["idempotency_key"] = std::move(idempotencyKey);
  // The reply key is left out entirely when absent, rather than sent as null.
  if (replyToMessageId) body["reply_to_message_id"] = std::move(*replyToMessageId);
  // The "attachments" key is omitted when there are none; otherwise each attachment serialises
  // itself in the given order.
  if (!attachments.empty()) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& attachment : attachments) files.push_back(attachment.toJson());
    body["attachments"] = std::move(files);
  }
  // The send answer is not decoded; success is only that the request raised no exception.
  co_await client_.authPost(mailPath("send"), std::move(body), ApiClient::kLongReceiveTimeout);
}

Task<OutgoingPage> MailRepository::listOutgoing(std::optional<std::string> cursor) {
  const ApiResponse response = co_await client_.authGet(mailPath("sent"), pageQuery(cursor));
  co_return OutgoingPage::fromJson(response.body);
}

Task<MailAnalytics> MailRepository::getAnalytics() {
  const ApiResponse response = co_await client_.authGet(mailPath("analytics"));
  co_return MailAnalytics::fromJson(response.body);
}

}  // namespace velmorin
