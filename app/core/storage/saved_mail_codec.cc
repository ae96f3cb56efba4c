/*
 * Turns mail records into JSON objects and compact text, and turns an instant into a fixed-width
 * UTC text. Each encodeRecord builds an object from the record's fields and adds optional fields
 * only when they are present. Lists of records go through encodeList, and the two page types go
 * through encodePage, which puts the list under data with an optional next_cursor. encodeTimestamp
 * splits an instant into whole days plus the second and nanosecond within the day, then turns the
 * day count into a calendar date with civilFromDays.
 */
#include "core/storage/saved_mail_codec.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace velmorin {

namespace {

// The date of a day count since 1970-01-01 (proleptic Gregorian).
struct CivilDate {
  std::int64_t year;
  // Month counts from 1 for January, and day from 1.
  unsigned month;
  unsigned day;
};

// Counts days from 0000-03-01 by adding 719468, splits them into 400-year eras of 146097 days, and
// uses March-first years so that the leap day falls last. For example, day 0 gives era 4, day of
// era 135080, year of era 369, day of year 306 and month index 10, which is January 1 of 369 +
// 1600 + 1 = 1970.
CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  // Floor division for negative counts keeps dayOfEra within 0..146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  // Month indexes 0 to 9 are March to December, and 10 and 11 are January and February, which
  // belong to the next calendar year, hence the +1 to the year.
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  return CivilDate{static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

void putOptionalText(nlohmann::json& json, const char* key, const std::optional<std::string>& value) {
  if (value) json[key] = *value;
}

void putOptionalDate(nlohmann::json& json, const char* key, const std::optional<Timestamp>& value) {
  if (value) json[key] = encodeTimestamp(*value);
}

template <typename Record>
nlohmann::json encodeList(const std::vector<Record>& records) {
  nlohmann::json list = nlohmann::json::array();
  // The encodeRecord overload is chosen by element type, so any record type that has one can be
  // listed.
  for (const auto& record : records) list.push_back(encodeRecord(record));
  return list;
}

// A page of a list: its records and the cursor of the page after it.
template <typename Page>
nlohmann::json encodePage(const Page& page) {
  nlohmann::json json = {{"data", encodeList(page.data)}};
  putOptionalText(json, "next_cursor", page.nextCursor);
  return json;
}

}  // namespace

std::string encodeTimestamp(Timestamp instant) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
  // Floor division, so instants before 1970 keep a fraction in [0, 1) of a second.
  std::int64_t seconds = nanos / 1000000000;
  // For example, one nanosecond before 1970 gives seconds 0 and fraction -1, corrected to seconds
  // -1 and fraction 999999999; the day split then gives day -1 and second 86399, so the text is
  // 1969-12-31T23:59:59.999999999Z.
  std::int64_t fraction = nanos % 1000000000;
  if (fraction < 0) {
    fraction += 1000000000;
    seconds -= 1;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    days -= 1;
  }
  const CivilDate date = civilFromDays(days);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%09lldZ", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(secondOfDay / 3600),
                static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60),
                static_cast<long long>(fraction));
  return text;
}

std::string recordText(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json encodeRecord(const MailAccount& account) {
  nlohmann::json json = {{"id", account.id},
                         {"email_address", account.emailAddress},
                         {"display_name", account.displayName},
                         {"provider", account.provider},
                         {"status", account.status}};
  putOptionalDate(json, "last_synced_at", account.lastSyncedAt);
  putOptionalText(json, "last_sync_error", account.lastSyncError);
  return json;
}

nlohmann::json encodeRecord(const MailFolder& folder) {
  return {{"id", folder.id}, {"display_name", folder.displayName}, {"unread_count", folder.unreadCount}};
}

nlohmann::json encodeRecord(const MessageListItem& item) {
  nlohmann::json json = {{"id", item.id},
                         {"from_address", item.fromAddress},
                         {"subject", item.subject},
                         {"snippet", item.snippet},
                         {"is_read", item.isRead},
                         {"has_attachments", item.hasAttachments},
                         {"category", item.category}};
  putOptionalDate(json, "sent_at", item.sentAt);
  putOptionalText(json, "account_id", item.accountId);
  putOptionalText(json, "account_email", item.accountEmail);
  return json;
}

nlohmann::json encodeRecord(const MessagePage& page) { return encodePage(page); }

nlohmann::json encodeRecord(const MailAttachment& attachment) {
  return {{"id", attachment.id},
          {"filename", attachment.filename},
          {"content_type", attachment.contentType},
          {"content_id", attachment.contentId},
          {"size_bytes", attachment.sizeBytes},
          {"downloadable", attachment.downloadable}};
}

nlohmann::json encodeRecord(const MailMessage& message) {
  nlohmann::json json = {{"id", message.id},
                         {"account_id", message.accountId},
                         {"from_address", message.fromAddress},
                         {"to_addresses", message.toAddresses},
                         {"subject", message.subject},
                         {"body_text", message.bodyText},
                         {"body_html", message.bodyHtml},
                         {"attachments", encodeList(message.attachments)}};
  putOptionalDate(json, "sent_at", message.sentAt);
  return json;
}

nlohmann::json encodeRecord(const OutgoingAttachment& attachment) {
  return {{"filename", attachment.filename}, {"size_bytes", attachment.sizeBytes}};
}

nlohmann::json encodeRecord(const OutgoingMessage& message) {
  nlohmann::json json = {
      {"id", message.id},       {"subject", message.subject}, {"body_text", message.bodyText},
      {"state", message.state}, {"to", message.to},           {"attachments", encodeList(message.attachments)}};
  putOptionalDate(json, "created_at", message.createdAt);
  return json;
}

nlohmann::json encodeRecord(const OutgoingPage& page) { return encodePage(page); }

}  // namespace velmorin
