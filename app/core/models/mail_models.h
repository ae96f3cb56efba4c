// Records of the service's mail API: mailboxes, folders, messages, attachments and analytics.
//
// Decoding is forgiving about missing values (JSON null counts as missing), which get fixed
// defaults, and strict about values of the wrong JSON type, which fail the whole decoding with
// MailDecodeException. Dates are UTC instants (Timestamp); convert them to local time where
// they are shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

// An instant in time (UTC). Seconds since the Unix epoch: toUnixSeconds below.
using Timestamp = std::chrono::system_clock::time_point;

// An answer of the service that does not have the shape its record needs. Distinct from the
// three service errors: the service did answer, but with something we cannot read.
class MailDecodeException : public std::runtime_error {
 public:
  // `record` is the record being decoded ("MailAccount"), `key` the JSON key at fault (empty
  // when the value as a whole is wrong), `problem` what was wrong with it.
  MailDecodeException(std::string record, std::string key, const std::string& problem);

  const std::string& record() const { return record_; }
  const std::string& key() const { return key_; }

 private:
  std::string record_;
  std::string key_;
};

// The date rule of the records: a non-empty string holding an ISO-8601 date or date-time gives
// its instant; with a zone designator ("Z", "+03:00", "-0500", "+03") it is that instant,
// without one the wall-clock time is read in the local time zone (date only: local midnight).
// Anything else (null, empty, unparseable, any non-string) gives none. Never throws.
std::optional<Timestamp> parseDate(const nlohmann::json& value);
// The same rule for text already taken out of the JSON.
std::optional<Timestamp> parseDateText(std::string_view text);

// The text-list rule: an array gives its string elements in order, other elements skipped;
// any other value (null included) gives an empty list. Never throws.
std::vector<std::string> parseStringList(const nlohmann::json& value);

// Whole seconds since the Unix epoch (floor), for code that works with time_t.
inline std::int64_t toUnixSeconds(Timestamp instant) {
  return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}
// Milliseconds since the Unix epoch (floor).
inline std::int64_t toUnixMillis(Timestamp instant) {
  return std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
}
inline Timestamp fromUnixSeconds(std::int64_t seconds) { return Timestamp{std::chrono::seconds(seconds)}; }

// A mailbox connected to the service.
struct MailAccount {
  std::string id;
  std::string emailAddress;
  std::string displayName;
  std::string provider;             // mail service id ("gmail", "outlook", ...)
  std::string status = "disabled";  // "ok", "connecting", "auth_error", anything else: disabled
  std::optional<Timestamp> lastSyncedAt;
  std::optional<std::string> lastSyncError;

  static MailAccount fromJson(const nlohmann::json& json);
  bool operator==(const MailAccount&) const = default;
};

// A folder of a mailbox.
struct MailFolder {
  std::string id;
  std::string displayName;
  std::int64_t unreadCount = 0;

  static MailFolder fromJson(const nlohmann::json& json);
  bool operator==(const MailFolder&) const = default;
};

// One row of a message list. `isRead` is the one field changed after decoding: set once the
// service has confirmed a change of the read state.
struct MessageListItem {
  std::string id;
  std::string fromAddress;
  std::string subject;
  std::string snippet;
  bool isRead = false;
  std::optional<Timestamp> sentAt;
  std::optional<std::string> accountId;
  std::optional<std::string> accountEmail;
  bool hasAttachments = false;
  std::string category = "primary";

  static MessageListItem fromJson(const nlohmann::json& json);
  bool operator==(const MessageListItem&) const = default;
};

// A page of a list that the service hands out by cursor; no next cursor means the last page.
// fromJson is defined for each page type, which names its record in decoding errors.
template <typename Item>
struct CursorPage {
  std::vector<Item> data;
  std::optional<std::string> nextCursor;

  static CursorPage fromJson(const nlohmann::json& json);
  bool operator==(const CursorPage&) const = default;
};

// A page of a message list.
using MessagePage = CursorPage<MessageListItem>;
template <>
MessagePage MessagePage::fromJson(const nlohmann::json& json);

// An attachment of a received message.
struct MailAttachment {
  std::string id;
  std::string filename = "attachment";
  std::string contentType;
  std::string contentId;
  std::int64_t sizeBytes = 0;
  bool downloadable = false;

  static MailAttachment fromJson(const nlohmann::json& json);
  bool operator==(const MailAttachment&) const = default;
};

// A whole message.
struct MailMessage {
  std::string id;
  std::string accountId;
  std::string fromAddress;
  std::vector<std::string> toAddresses;
  std::string subject;
  std::string bodyText;
  std::string bodyHtml;
  std::optional<Timestamp> sentAt;
  std::vector<MailAttachment> attachments;

  static MailMessage fromJson(const nlohmann::json& json);
  bool operator==(const MailMessage&) const = default;
};

// A labelled count.
struct AnalyticsBucket {
  std::string label;
  std::int64_t count = 0;

  static AnalyticsBucket fromJson(const nlohmann::json& json);
  bool operator==(const AnalyticsBucket&) const = default;
};

// A labelled count with its unread part.
struct SenderStats {
  std::string label;
  std::int64_t count = 0;
  std::int64_t unread = 0;

  static SenderStats fromJson(const nlohmann::json& json);
  bool operator==(const SenderStats&) const = default;
};

// The analytics summary of the user's mail, from the service or computed locally.
struct MailAnalytics {
  // Cells of the weekday-by-hour heat map (one per hour of the week); `heatmap` is either
  // empty or exactly this long.
  static constexpr std::size_t kHeatmapCells = 168;

  std::int64_t total = 0;
  std::int64_t unread = 0;
  std::int64_t attachments = 0;
  std::int64_t today = 0;
  std::vector<AnalyticsBucket> categories;
  std::vector<AnalyticsBucket> topSenders;
  std::vector<AnalyticsBucket> daily;
  std::int64_t lastWeek = 0;
  std::int64_t previousWeek = 0;
  std::vector<AnalyticsBucket> unreadCategories;
  std::vector<SenderStats> noisySenders;
  std::vector<SenderStats> accounts;
  // Messages per UTC hour of the week, empty or kHeatmapCells long. Cell index =
  // (weekday - 1) * 24 + hour with weekday 1 = Monday .. 7 = Sunday: cell 0 is Monday 00:00.
  std::vector<std::int64_t> heatmap;

  static MailAnalytics fromJson(const nlohmann::json& json);

  // ---- Local-time view of the heat map (declared and implemented with the local analytics).
  // The heat map moved by the local zone's current offset from UTC in whole hours (truncated
  // towards zero); empty unless `heatmap` has kHeatmapCells cells.
  std::vector<std::int64_t> localHeatmap() const;

  bool operator==(const MailAnalytics&) const = default;
};

}  // namespace velmorin
