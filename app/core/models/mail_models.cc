/*
 * Decodes the service's JSON answers into the mail records, and parses the date texts they carry.
 * Every decoder opens a records::FieldReader on its object. The reader treats an absent key and a
 * null value alike, applies a default for optional fields, and throws MailDecodeException, naming
 * the record and the key, when a value has the wrong JSON type. Dates are more lenient: a date
 * that will not parse becomes an absent timestamp instead of a failure. parseDateText accepts
 * ISO-8601-style text, and converts text without a zone through the local time zone.
 */
#include "core/models/mail_models.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

#include "core/mail_intelligence.h"
#include "core/models/record_decoding.h"

namespace velmorin {

namespace {

std::string decodeMessage(const std::string& record, const std::string& key, const std::string& problem) {
  // For example, record "MailFolder", key "id" and problem "missing" give: Cannot decode
  // MailFolder: key "id": missing. A key-less failure, such as a body that is not an object, omits
  // the key part.
  if (key.empty()) return "Cannot decode " + record + ": " + problem;
  return "Cannot decode " + record + ": key \"" + key + "\": " + problem;
}

const char* typeName(const nlohmann::json& value) { return value.type_name(); }

// An ASCII-only test that ignores the locale, so a non-ASCII digit never counts.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` ASCII digits at `pos`.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  // On failure neither `pos` nor `out` changes, so a caller can test for an optional part without
  // undoing anything. At most four digits are read, so the int cannot overflow.
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

// For example, 2024 and 2000 are leap years, while 1900 and 2023 are not.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Precondition: `month` is in 1..12. parseDateText checks the month range before it calls this,
  // because the || short-circuits.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, so Jan and Feb belong to the previous year and the leap day
  // falls at its end. For example, 1970-03-01: era 4, yearOfEra 370, dayOfYear 0, dayOfEra 135139,
  // and 4*146097 + 135139 - 719468 = 59, which is 31 + 28 days.
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 before dividing makes the integer division floor for negative years, so eras
  // before year 0 come out right.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

// The record and the key are kept apart from the message text, so a caller can inspect them
// without parsing the text.
MailDecodeException::MailDecodeException(std::string record, std::string key, const std::string& problem)
    : std::runtime_error(decodeMessage(record, key, problem)), record_(std::move(record)), key_(std::move(key)) {}

// Accepted forms: YYYY-MM-DD or YYYYMMDD, then optionally T, t or a space followed by hh, hh:mm,
// hh:mm:ss or hhmm[ss]. A fraction may follow, after "." or ",", and then Z or a ±hh[[:]mm]
// offset. A date alone means local midnight.
std::optional<Timestamp> parseDateText(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!readDigits(text, pos, 4, year)) return std::nullopt;
  // Once the first dash is seen the second is required, so a mixed form such as "2024-0105" is
  // rejected.
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    if (!readDigits(text, pos, 2, month)) return std::nullopt;
    if (pos >= text.size() || text[pos] != '-') return std::nullopt;
    ++pos;
    if (!readDigits(text, pos, 2, day)) return std::nullopt;
  } else {
    if (!readDigits(text, pos, 2, month) || !readDigits(text, pos, 2, day)) return std::nullopt;
  }
  // Invalid dates are rejected, not normalised: 2023-02-29 fails while 2024-02-29 passes.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;

  int hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
  bool hasZone = false;
  int offsetMinutes = 0;
  if (pos < text.size()) {
    const char separator = text[pos];
    if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
    ++pos;
    if (!readDigits(text, pos, 2, hour)) return std::nullopt;
    // An hour on its own is allowed, as in "2024-01-05T10Z". The first separator after the hour
    // decides whether colons are used for the rest of the time.
    if (pos < text.size() && (text[pos] == ':' || isDigit(text[pos]))) {
      const bool colons = text[pos] == ':';
      if (colons) ++pos;
      if (!readDigits(text, pos, 2, minute)) return std::nullopt;
      // With colons, the seconds need a colon too. In "10:3045", after the minutes "30" the next
      // character "4" is not a colon, so the seconds are not read, and the trailing text fails the
      // end check.
      if (pos < text.size() && (colons ? text[pos] == ':' : isDigit(text[pos]))) {
        if (colons) ++pos;
        if (!readDigits(text, pos, 2, second)) return std::nullopt;
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
          ++pos;
          const std::size_t start = pos;
          // Each digit is weighted one place lower: ".5" gives 500000000 ns and ".123" gives
          // 123000000 ns. After nine digits the scale reaches 0, so further digits are consumed
          // but add nothing.
          std::int64_t scale = 100000000;
          while (pos < text.size() && isDigit(text[pos])) {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
          }
          // A separator with no digits after it, as in "10:30:00.Z", is rejected.
          if (pos == start) return std::nullopt;
        }
      }
    }
    if (pos < text.size()) {
      const char zone = text[pos];
      if (zone == 'Z' || zone == 'z') {
        ++pos;
        hasZone = true;
      } else if (zone == '+' || zone == '-') {
        ++pos;
        int zoneHours = 0, zoneMinutes = 0;
        if (!readDigits(text, pos, 2, zoneHours)) return std::nullopt;
        // Offset minutes are optional only when the hours end the text; "+05", "+0530" and
        // "+05:30" pass, but "+05x" fails.
        if (pos < text.size()) {
          if (text[pos] == ':') ++pos;
          if (!readDigits(text, pos, 2, zoneMinutes)) return std::nullopt;
        }
        if (zoneHours > 23 || zoneMinutes > 59) return std::nullopt;
        // The offset is subtracted below to reach UTC. For example, 12:00+05:30 is 330 minutes
        // ahead and gives 06:30 UTC, while -01:00 gives -60.
        offsetMinutes = (zoneHours * 60 + zoneMinutes) * (zone == '-' ? -1 : 1);
        hasZone = true;
      }
    }
    // Characters left after the time and the zone make the whole text invalid.
    if (pos != text.size()) return std::nullopt;
  }
  // "24:00:00" means the end of the day. Both conversion paths carry it to midnight of the next
  // day: the arithmetic adds 24*3600, and mktime normalises an hour of 24.
  const bool endOfDay = hour == 24 && minute == 0 && second == 0 && nanos == 0;
  if ((hour > 23 && !endOfDay) || minute > 59 || second > 59) return std::nullopt;

  std::int64_t seconds = 0;
  if (hasZone) {
    seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
              minute * 60 + second - static_cast<std::int64_t>(offsetMinutes) * 60;
  } else {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A value of -1 lets mktime decide whether daylight saving applies on that local date.
    local.tm_isdst = -1;
    seconds = static_cast<std::int64_t>(std::mktime(&local));
  }
  // The clock counts nanoseconds in 64 bits (about 292 years either side of 1970): dates beyond
  // that are held at the nearest instant it can represent instead of overflowing.
  constexpr std::int64_t kLimitSeconds = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  if (seconds > kLimitSeconds) return Timestamp::max();
  if (seconds < -kLimitSeconds) return Timestamp::min();
  return Timestamp{
      std::chrono::duration_cast<Timestamp::duration>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos))};
}

std::optional<Timestamp> parseDate(const nlohmann::json& value) {
  // A non-string value, an empty string and unparseable text all give no date, so a bad date never
  // fails the record that holds it.
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return parseDateText(text);
}

std::vector<std::string> parseStringList(const nlohmann::json& value) {
  // A non-array gives an empty list, and non-string elements are dropped silently: ["a", 1, "b"]
  // gives ["a", "b"].
  std::vector<std::string> list;
  if (!value.is_array()) return list;
  for (const auto& element : value) {
    if (element.is_string()) list.push_back(element.get<std::string>());
  }
  return list;
}

namespace records {

// Integers above the int64 range saturate. Doubles truncate toward zero (3.9 gives 3, -3.9 gives
// -3), and infinities saturate through the comparisons below.
std::int64_t truncateNumber(const nlohmann::json& number) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (number.is_number_unsigned()) {
    const auto value = number.get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(value);
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  const double value = std::trunc(number.get<double>());
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (value >= 9223372036854775808.0) return kMax;
  // -2^63 is exactly the int64 minimum, so values at or below it map to kMin without an
  // out-of-range cast.
  if (value <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(value);
}

FieldReader::FieldReader(const nlohmann::json& json, const char* record) : json_(json), record_(record) {
  // Checking in the constructor means every later getter can assume an object.
  if (!json.is_object()) {
    throw MailDecodeException(record, "", std::string("expected a JSON object, got ") + typeName(json));
  }
}

// This always throws, and callers depend on that: requiredText dereferences the value right after
// a failed null check.
void FieldReader::fail(const char* key, const std::string& problem) const {
  throw MailDecodeException(record_, key, problem);
}

const nlohmann::json* FieldReader::find(const char* key) const {
  const auto it = json_.find(key);
  // A null value is reported as absent, so "key": null gets the same default as a missing key.
  if (it == json_.end() || it->is_null()) return nullptr;
  return &*it;
}

// An empty string is accepted; only absent, null and non-string values fail.
std::string FieldReader::requiredText(const char* key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) fail(key, "missing");
  if (!value->is_string()) fail(key, std::string("expected a string, got ") + typeName(*value));
  return value->get<std::string>();
}

std::string FieldReader::text(const char* key, const char* fallback) const {
  const nlohmann::json* value = find(key);
  // The fallback applies only to an absent or null value; a present empty string is kept as it is.
  if (value == nullptr) return fallback;
  if (!value->is_string()) fail(key, std::string("expected a string, got ") + typeName(*value));
  return value->get<std::string>();
}

std::optional<std::string> FieldReader::optionalText(const char* key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) fail(key, std::string("expected a string, got ") + typeName(*value));
  return value->get<std::string>();
}

// An absent value gives 0; a numeric string such as "5" fails instead of being converted.
std::int64_t FieldReader::integer(const char* key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return 0;
  if (!value->is_number()) fail(key, std::string("expected a number, got ") + typeName(*value));
  return truncateNumber(*value);
}

bool FieldReader::boolean(const char* key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) fail(key, std::string("expected a boolean, got ") + typeName(*value));
  return value->get<bool>();
}

std::optional<Timestamp> FieldReader::date(const char* key) const {
  const nlohmann::json* value = find(key);
  // Unlike the other getters, a wrong type here gives no date instead of throwing.
  return value == nullptr ? std::nullopt : parseDate(*value);
}

std::vector<std::string> FieldReader::textList(const char* key) const {
  const nlohmann::json* value = find(key);
  return value == nullptr ? std::vector<std::string>{} : parseStringList(*value);
}

// Only the container is checked strictly; non-string elements are still dropped, as in textList.
std::vector<std::string> FieldReader::strictTextList(const char* key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return {};
  if (!value->is_array()) fail(key, std::string("expected an array, got ") + typeName(*value));
  return parseStringList(*value);
}

}  // namespace records

using records::FieldReader;

MailAccount MailAccount::fromJson(const nlohmann::json& json) {
  const FieldReader in(json, "MailAccount");
  MailAccount account;
  // Only the id is required. A missing status reads as "disabled".
  account.id = in.requiredText("id");
  account.emailAddress = in.text("email_address", "");
  account.displayName = in.text("display_name", "");
  account.provider = in.text("provider", "");
  account.status = in.text("status", "disabled");
  account.lastSyncedAt = in.date("last_synced_at");
  account.lastSyncError = in.optionalText("last_sync_error");
  return account;
}

MailFolder MailFolder::fromJson(const nlohmann::json& json) {
  const FieldReader in(json, "MailFolder");
  MailFolder folder;
  folder.id = in.requiredText("id");
  folder.displayName = in.text("display_name", "");
  folder.unreadCount = in.integer("unread_count");
  return folder;
}

MessageListItem MessageListItem::fromJson(const nlohmann::json& json) {
  const FieldReader in(json, "MessageListItem");
  MessageListItem item;
  item.id = in.requiredText("id");
  item.fromAddress = in.text("from_address", "");
  item.subject = in.text("subject", "");
  item.snippet = in.text("snippet", "");
  item.isRead = in.boolean("is_read");
  item.sentAt = in.date("sent_at");
  item.accountId = in.optionalText("account_id");
  item.accountEmail = in.optionalText("account_email");
  item.hasAttachments = in.boolean("has_attachments");
  // Items without a category count as "primary".
  item.category = in.text("category", "primary");
  // A non-string thread_id fails the whole item, even though the value is then discarded.
  in.optionalText("thread_id");  // validated, not kept
  return item;
}

template <>
MessagePage MessagePage::fromJson(const nlohmann::json& json) {
  return records::decodePage<MessageListItem>(json, "MessagePage");
}

MailAttachment MailAttachment::fromJson(const nlohmann::json& json) {
  const FieldReader in(json, "MailAttachment");
  MailAttachment attachment;
  // The id is optional here, so an attachment can decode with an empty id; the default filename is
  // "attachment".
  attachment.id = in.text("id", "");
  attachment.filename = in.text("filename", "attachment");
  attachment.contentType = in.text("content_type", "");
  attachment.contentId = in.text("content_id", "");
  attachment.sizeBytes = in.integer("size_bytes");
  attachment.downloadable = in.boolean("downloadable");
  return attachment;
}

MailMessage MailMessage::fromJson(const nlohmann::json& json) {
  const FieldReader in(json, "MailMessage");
  MailMessage message;
  message.id = in.requiredText("id");
  message.accountId = in.text("account_id", "");
  message.fromAddress = in.text("from_address", "");
  message.toAddresses = in.textList("to_addresses");
  message.subject = in.text("subject", "");
  message.bodyText = in.text("body_text", "");
  message.bodyHtml = in.text("body_html", "");
  message.sentAt = in.date("sent_at");
  // Each element is decoded with MailAttachment::fromJson, so one malformed attachment fails the
  // whole message.
  message.attachments = in.recordList<MailAttachment>("attachments");
  // Validated, not kept. "cc_addresses" is a text list, which accepts anything.
  in.optionalText("folder_id");
  in.optionalText("thread_id");
  in.boolean("has_attachments");
  in.boolean("is_read");
  return message;
}

AnalyticsBucket AnalyticsBucket::fromJson(const nlohmann::json& json) {
  const FieldReader in(json, "AnalyticsBucket");
  AnalyticsBucket bucket;
  bucket.label = in.text("label", "");
  bucket.count = in.integer("count");
  return bucket;
}

SenderStats SenderStats::fromJson(const nlohmann::json& json) {
  const FieldReader in(json, "SenderStats");
  SenderStats stats;
  stats.label = in.text("label", "");
  stats.count = in.integer("count");
  stats.unread = in.integer("unread");
  return stats;
}

MailAnalytics MailAnalytics::fromJson(const nlohmann::json& json) {
  const FieldReader in(json, "MailAnalytics");
  MailAnalytics analytics;
  analytics.total = in.integer("total");
  analytics.unread = in.integer("unread");
  analytics.attachments = in.integer("attachments");
  analytics.today = in.integer("today");
  analytics.categories = in.recordList<AnalyticsBucket>("categories");
  analytics.topSenders = in.recordList<AnalyticsBucket>("top_senders");
  analytics.daily = in.recordList<AnalyticsBucket>("daily");
  analytics.lastWeek = in.integer("last_week");
  analytics.previousWeek = in.integer("previous_week");
  analytics.unreadCategories = in.recordList<AnalyticsBucket>("unread_categories");
  analytics.noisySenders = in.recordList<SenderStats>("noisy_senders");
  analytics.accounts = in.recordList<SenderStats>("accounts");
  // The heatmap is checked strictly: a non-array, or any non-number cell, throws.
  if (const nlohmann::json* heatmap = in.find("heatmap")) {
    if (!heatmap->is_array()) in.fail("heatmap", std::string("expected an array, got ") + typeName(*heatmap));
    std::vector<std::int64_t> cells;
    cells.reserve(heatmap->size());
    for (const auto& cell : *heatmap) {
      if (!cell.is_number()) in.fail("heatmap", std::string("expected an array of numbers, got ") + typeName(cell));
      cells.push_back(records::truncateNumber(cell));
    }
    // A list of the wrong length is dropped silently, and heatmap keeps its default value.
    if (cells.size() == kHeatmapCells) analytics.heatmap = std::move(cells);
  }
  return analytics;
}

std::vector<std::int64_t> MailAnalytics::localHeatmap() const {
  // The local UTC offset is computed at the moment of the call, so the result can change when the
  // local offset changes, for example across a daylight-saving switch.
  return shiftHeatmap(heatmap, localUtcOffsetHours(std::chrono::system_clock::now()));
}

}  // namespace velmorin
