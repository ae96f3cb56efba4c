/*
 * Tests how mail records are decoded from JSON, how date text and string lists are parsed, and how
 * outgoing attachments are encoded. Most field rules sit in one parameterized table. Each case is
 * a closure that either runs its own expectations or must throw MailDecodeException carrying the
 * expected key and a message that names the record. Parsed instants are checked as whole Unix
 * seconds plus a nanosecond remainder. The LocalZone fixture pins TZ so that date text without a
 * zone can be checked against local wall-clock time.
 */
#include "core/models/mail_models.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/models/outgoing_models.h"

namespace velmorin {
namespace {

using nlohmann::json;

// value() throws when no date was decoded, so a missing date fails the test instead of reading an
// empty optional.
std::int64_t unixSeconds(const std::optional<Timestamp>& instant) { return toUnixSeconds(instant.value()); }

// ---- Decoding rules of single fields, one table of cases over every record kind.

struct DecodeCase {
  const char* name;
  // Cases that should succeed run their EXPECT checks inside this closure, so the table body only
  // has to check that it does not throw.
  std::function<void()> decode;  // throws MailDecodeException or runs its expectations
  bool fails;
  // The empty default means the error must name no key, as when the input is not a JSON object at
  // all.
  const char* failingKey = "";
};

// Gives gtest a readable description of a parameter when a case fails.
std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << c.name; }

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, DecodesOrFailsNamingTheKey) {
  const DecodeCase& c = GetParam();
  if (!c.fails) {
    // The closure's own expectations report each mismatch; this line only catches an unexpected
    // throw.
    EXPECT_NO_THROW(c.decode());
    return;
  }
  try {
    c.decode();
    // Reached only when decode returned normally. An exception of any other type escapes the try,
    // and gtest records it as an error.
    ADD_FAILURE() << "decoding should have failed";
  } catch (const MailDecodeException& error) {
    // The key must match exactly, so an error in a nested row has to report the inner field, for
    // example is_read rather than data.
    EXPECT_EQ(error.key(), c.failingKey);
    EXPECT_NE(std::string(error.what()).find(error.record()), std::string::npos);
    // Skipped for an empty key, because find("") always matches.
    if (*c.failingKey != '\0') {
      EXPECT_NE(std::string(error.what()).find(c.failingKey), std::string::npos);
    }
  }
}

// Decoding `input` as a `Record`, for the cases that only check whether it fails.
template <typename Record>
std::function<void()> decoding(const json& input) {
  // input is captured by copy, so the closure stays valid after the table's temporary json is
  // gone; the decoded record is discarded.
  return [input] { Record::fromJson(input); };
}

// The failing rows show that typed fields are never coerced: a string "true", a number for an id,
// or a bool for an account id all throw and name the field. One bad row also makes the whole page
// fail.
const DecodeCase kDecodeCases[] = {
    {"RowDefaults",
     [] {
       // Only id is required. Text fields default to empty, category defaults to primary, and
       // optional fields stay unset.
       const auto item = MessageListItem::fromJson(json{{"id", "m1"}});
       EXPECT_EQ(item.subject, "");
       EXPECT_EQ(item.snippet, "");
       EXPECT_EQ(item.fromAddress, "");
       EXPECT_EQ(item.category, "primary");
       EXPECT_FALSE(item.isRead);
       EXPECT_FALSE(item.hasAttachments);
       EXPECT_FALSE(item.sentAt);
       EXPECT_FALSE(item.accountId);
       EXPECT_FALSE(item.accountEmail);
     },
     false},
    {"NullCountsAsAbsent",
     [] {
       // An explicit null behaves like a missing key, even for fields whose wrong types would
       // throw.
       const auto item = MessageListItem::fromJson(json{
           {"id", "m1"}, {"subject", nullptr}, {"is_read", nullptr}, {"category", nullptr}, {"thread_id", nullptr}});
       EXPECT_EQ(item.subject, "");
       EXPECT_EQ(item.category, "primary");
     },
     false},
    {"RowIsReadString", decoding<MessageListItem>(json{{"id", "m1"}, {"is_read", "true"}}), true, "is_read"},
    {"PageFailsOnBadRow",
     decoding<MessagePage>(json{{"data", json::array({json{{"id", "a"}}, json{{"id", "b"}, {"is_read", "no"}}})}}),
     true, "is_read"},
    {"RowThreadIdNumber", decoding<MessageListItem>(json{{"id", "m1"}, {"thread_id", 7}}), true, "thread_id"},
    {"RowMissingId", decoding<MessageListItem>(json{{"subject", "x"}}), true, "id"},
    {"RowNumericId", decoding<MessageListItem>(json{{"id", 12}}), true, "id"},
    {"RowSubjectNumber", decoding<MessageListItem>(json{{"id", "m"}, {"subject", 1}}), true, "subject"},
    {"RowAccountIdBool", decoding<MessageListItem>(json{{"id", "m"}, {"account_id", true}}), true, "account_id"},
    {"RowNotAnObject", [] { MessageListItem::fromJson(json::array()); }, true, ""},
    {"UnreadCountTruncates",
     [] {
       // Fractions are cut toward zero (3.9 gives 3, -3.9 gives -3), values past the int64 range
       // saturate at its maximum, and a missing count is 0.
       EXPECT_EQ(MailFolder::fromJson(json{{"id", "f"}, {"unread_count", 3.9}}).unreadCount, 3);
       EXPECT_EQ(MailFolder::fromJson(json{{"id", "f"}, {"unread_count", -3.9}}).unreadCount, -3);
       EXPECT_EQ(MailFolder::fromJson(json{{"id", "f"}, {"unread_count", 1e300}}).unreadCount,
                 std::numeric_limits<std::int64_t>::max());
       EXPECT_EQ(MailFolder::fromJson(json{{"id", "f"}}).unreadCount, 0);
     },
     false},
    {"UnreadCountString", decoding<MailFolder>(json{{"id", "f"}, {"unread_count", "3"}}), true, "unread_count"},
    {"AttachmentDefaults",
     [] {
       // An attachment has no required key; filename falls back to "attachment" while the other
       // fields stay empty or zero.
       const auto attachment = MailAttachment::fromJson(json::object());
       EXPECT_EQ(attachment.filename, "attachment");
       EXPECT_EQ(attachment.id, "");
       EXPECT_EQ(attachment.sizeBytes, 0);
       EXPECT_FALSE(attachment.downloadable);
     },
     false},
    {"AttachmentDownloadableNumber", decoding<MailAttachment>(json{{"downloadable", 1}}), true, "downloadable"},
    {"AccountDefaults",
     [] {
       const auto account = MailAccount::fromJson(json{{"id", "a"}});
       // A missing status decodes as "disabled".
       EXPECT_EQ(account.status, "disabled");
       EXPECT_EQ(account.provider, "");
       EXPECT_FALSE(account.lastSyncError);
       EXPECT_FALSE(account.lastSyncedAt);
     },
     false},
    {"AccountSyncErrorKept",
     [] {
       const auto account = MailAccount::fromJson(json{{"id", "a"},
                                                       {"status", "auth_error"},
                                                       {"last_sync_error", "bad password"},
                                                       {"last_synced_at", "2026-03-01T10:00:00Z"}});
       EXPECT_EQ(account.status, "auth_error");
       EXPECT_EQ(account.lastSyncError, "bad password");
       // The sync time decodes to the same instant that the date table expects for this text.
       EXPECT_EQ(unixSeconds(account.lastSyncedAt), 1772359200);
     },
     false},
    {"EmptyAndNumericSentAtGiveNone",
     [] {
       // sent_at is lenient, unlike the typed fields: empty text, a number, unknown text or an
       // object all give no date instead of an error.
       EXPECT_FALSE(MessageListItem::fromJson(json{{"id", "m"}, {"sent_at", ""}}).sentAt);
       EXPECT_FALSE(MessageListItem::fromJson(json{{"id", "m"}, {"sent_at", 1700000000}}).sentAt);
       EXPECT_FALSE(MessageListItem::fromJson(json{{"id", "m"}, {"sent_at", "yesterday"}}).sentAt);
       EXPECT_FALSE(MailMessage::fromJson(json{{"id", "m"}, {"sent_at", json::object()}}).sentAt);
     },
     false},
    {"ToAddressesForgiving",
     [] {
       // Address lists are forgiving too: a plain string gives an empty list, and non-string
       // elements are dropped while the order of the rest is kept.
       EXPECT_TRUE(MailMessage::fromJson(json{{"id", "m"}, {"to_addresses", "a@x.org"}}).toAddresses.empty());
       EXPECT_EQ(MailMessage::fromJson(json{{"id", "m"}, {"to_addresses", json::array({1, "a@x.org", "b@x.org"})}})
                     .toAddresses,
                 (std::vector<std::string>{"a@x.org", "b@x.org"}));
       // A number for cc_addresses does not make decoding throw.
       EXPECT_TRUE(MailMessage::fromJson(json{{"id", "m"}, {"cc_addresses", 5}}).toAddresses.empty());
     },
     false},
    {"MessageExtraFolderIdNumber", decoding<MailMessage>(json{{"id", "m"}, {"folder_id", 3}}), true, "folder_id"},
    {"MessageExtraThreadIdArray", decoding<MailMessage>(json{{"id", "m"}, {"thread_id", json::array()}}), true,
     "thread_id"},
    {"MessageExtraHasAttachmentsString", decoding<MailMessage>(json{{"id", "m"}, {"has_attachments", "yes"}}), true,
     "has_attachments"},
    {"MessageExtraIsReadNumber", decoding<MailMessage>(json{{"id", "m"}, {"is_read", 0}}), true, "is_read"},
    {"MessageAttachmentsNotArray", decoding<MailMessage>(json{{"id", "m"}, {"attachments", json::object()}}), true,
     "attachments"},
    {"MessageAttachmentElementNotObject",
     decoding<MailMessage>(json{{"id", "m"}, {"attachments", json::array({"a.pdf"})}}), true, "attachments"},
    {"PageDataNotArray", decoding<MessagePage>(json{{"data", "rows"}}), true, "data"},
    {"PageCursorNumber", decoding<MessagePage>(json{{"next_cursor", 30}}), true, "next_cursor"},
    {"PageNotAnObject", [] { MessagePage::fromJson(json::array()); }, true, ""},
    {"PageEmpty",
     [] {
       // An empty object decodes as a page with no rows and no cursor. The rows around it show
       // that data must be an array, next_cursor must not be a number, and a non-object input
       // fails with no key.
       const auto page = MessagePage::fromJson(json::object());
       EXPECT_TRUE(page.data.empty());
       EXPECT_FALSE(page.nextCursor);
     },
     false},
    {"Heatmap168WithFraction",
     [] {
       json cells = json::array();
       for (int i = 0; i < 168; ++i) cells.push_back(i);
       // Cells may be fractional numbers and are cut toward zero, so 7.8 decodes as 7.
       cells[5] = 7.8;
       const auto analytics = MailAnalytics::fromJson(json{{"heatmap", cells}});
       ASSERT_EQ(analytics.heatmap.size(), 168u);
       EXPECT_EQ(analytics.heatmap[5], 7);
       EXPECT_EQ(analytics.heatmap[167], 167);
     },
     false},
    {"HeatmapWrongLengthsEmpty",
     [] {
       // A heatmap that is not exactly 168 cells long, or is absent, decodes as empty rather than
       // failing.
       for (int length : {0, 167, 169}) {
         EXPECT_TRUE(MailAnalytics::fromJson(json{{"heatmap", json(std::vector<int>(length, 1))}}).heatmap.empty());
       }
       EXPECT_TRUE(MailAnalytics::fromJson(json::object()).heatmap.empty());
     },
     false},
    {"HeatmapNonNumberCell",
     [] {
       // Any non-number cell fails with key heatmap, even one in a short array, so the type of
       // each cell is checked whether or not the length fits.
       json cells = json(std::vector<int>(168, 0));
       cells[100] = "1";
       MailAnalytics::fromJson(json{{"heatmap", cells}});
     },
     true, "heatmap"},
    {"HeatmapNonNumberInShortArray", decoding<MailAnalytics>(json{{"heatmap", json::array({1, nullptr})}}), true,
     "heatmap"},
    {"HeatmapNotArray", decoding<MailAnalytics>(json{{"heatmap", 3}}), true, "heatmap"},
    {"AnalyticsBucketsDecoded",
     [] {
       // total is cut to 12. Bucket arrays decode into label and count, and sender arrays also
       // read unread. A string count fails naming count, the inner key, and a non-array sender
       // list fails naming its own key.
       const auto analytics = MailAnalytics::fromJson(
           json{{"total", 12.5},
                {"categories", json::array({json{{"label", "finance"}, {"count", 4}}})},
                {"noisy_senders", json::array({json{{"label", "Shop <s@x.org>"}, {"count", 5}, {"unread", 2}}})},
                {"last_week", 3}});
       EXPECT_EQ(analytics.total, 12);
       EXPECT_EQ(analytics.categories, (std::vector<AnalyticsBucket>{{"finance", 4}}));
       EXPECT_EQ(analytics.noisySenders, (std::vector<SenderStats>{{"Shop <s@x.org>", 5, 2}}));
       EXPECT_EQ(analytics.lastWeek, 3);
       // Lists that are absent decode as empty.
       EXPECT_TRUE(analytics.accounts.empty());
     },
     false},
    {"AnalyticsBucketCountString",
     decoding<MailAnalytics>(json{{"daily", json::array({json{{"label", "x"}, {"count", "4"}}})}}), true, "count"},
    {"AnalyticsSendersNotArray", decoding<MailAnalytics>(json{{"top_senders", json::object()}}), true, "top_senders"},
    {"OutgoingDefaults",
     [] {
       // Only id is required; a missing state decodes as "sending".
       const auto message = OutgoingMessage::fromJson(json{{"id", "o1"}});
       EXPECT_EQ(message.state, "sending");
       EXPECT_TRUE(message.to.empty());
       EXPECT_FALSE(message.createdAt);
       EXPECT_TRUE(message.attachments.empty());
     },
     false},
    {"OutgoingCreatedAtEmptyOrBadGivesNone",
     [] {
       // Empty text, unknown text and null all give no creation time, while a number for
       // created_at fails naming the key.
       EXPECT_FALSE(OutgoingMessage::fromJson(json{{"id", "o"}, {"created_at", ""}}).createdAt);
       EXPECT_FALSE(OutgoingMessage::fromJson(json{{"id", "o"}, {"created_at", "soon"}}).createdAt);
       EXPECT_FALSE(OutgoingMessage::fromJson(json{{"id", "o"}, {"created_at", nullptr}}).createdAt);
       // One day after the epoch is 86400 seconds.
       EXPECT_EQ(
           unixSeconds(OutgoingMessage::fromJson(json{{"id", "o"}, {"created_at", "1970-01-02T00:00:00Z"}}).createdAt),
           86400);
     },
     false},
    {"OutgoingCreatedAtNumber", decoding<OutgoingMessage>(json{{"id", "o"}, {"created_at", 1700000000}}), true,
     "created_at"},
    {"OutgoingToString", decoding<OutgoingMessage>(json{{"id", "o"}, {"to", "a@x.org"}}), true, "to"},
    {"OutgoingToMixed",
     [] {
       // to must be an array, since a plain string fails, but non-string elements inside it are
       // dropped. A bool for an attachment's size_bytes fails naming size_bytes.
       EXPECT_EQ(OutgoingMessage::fromJson(json{{"id", "o"}, {"to", json::array({"a@x.org", 3, "b@x.org"})}}).to,
                 (std::vector<std::string>{"a@x.org", "b@x.org"}));
     },
     false},
    {"OutgoingAttachmentSizeBool",
     decoding<OutgoingMessage>(json{{"id", "o"}, {"attachments", json::array({json{{"size_bytes", true}}})}}), true,
     "size_bytes"},
    {"OutgoingPageDataNotArray", decoding<OutgoingPage>(json{{"data", json::object()}}), true, "data"},
};

// Each case's name becomes its test name, so names must be unique and made of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(MailRecords, DecodeTable, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// ---- Dates

struct DateCase {
  const char* text;
  std::optional<std::int64_t> unixSeconds;  // none: no date
  // The fraction of a second that is expected beyond the whole seconds.
  std::int64_t nanos = 0;
};

TEST(ParseDate, ZonedAndUtcForms) {
  // Accepted forms include T or a space as separator, Z in either case, offsets with or without a
  // colon or as hours only, times without seconds, the compact form, and fractions after a dot or
  // comma. Fraction digits past nine are cut. 24:00 means midnight of the next day. Among the
  // rejected forms are impossible dates and times, an offset of +24:00, trailing text, an empty
  // fraction, a zone on a date alone, unpadded fields, other field orders and a leading space.
  const DateCase cases[] = {
      {"2026-03-01T10:00:00Z", 1772359200},
      {"2026-03-01T10:00:00z", 1772359200},
      {"2026-03-01 10:00:00Z", 1772359200},
      {"2026-03-01T13:00:00+03:00", 1772359200},
      {"2026-03-01T05:00:00-0500", 1772359200},
      {"2026-03-01T13:00+03", 1772359200},
      {"20260301T100000Z", 1772359200},
      {"2026-03-01T10:00:00.250Z", 1772359200, 250000000},
      {"2026-03-01T10:00:00,5Z", 1772359200, 500000000},
      {"2026-03-01T10:00:00.123456789123Z", 1772359200, 123456789},
      {"2026-02-28T24:00:00Z", 1772323200},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"1969-12-31T23:59:59Z", -1},
      {"", std::nullopt},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-03-01T25:00:00Z", std::nullopt},
      {"2026-03-01T10:60:00Z", std::nullopt},
      {"2026-03-01T10:00:00+24:00", std::nullopt},
      {"2026-03-01T10:00:00Zjunk", std::nullopt},
      {"2026-03-01T10:00:00.Z", std::nullopt},
      {"2026-03-01Z", std::nullopt},
      {"2026-3-1", std::nullopt},
      {"03/01/2026", std::nullopt},
      {" 2026-03-01", std::nullopt},
      {"Sun, 01 Mar 2026 10:00:00 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseDate(json(c.text));
    ASSERT_EQ(parsed.has_value(), c.unixSeconds.has_value());
    if (!parsed) continue;
    const auto sinceEpoch = parsed->time_since_epoch();
    // floor rather than a plain cast, so an instant before the epoch keeps its whole seconds
    // rounded down and the nanosecond remainder never goes negative.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(sinceEpoch).count(), *c.unixSeconds);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch -
                                                                   std::chrono::floor<std::chrono::seconds>(sinceEpoch))
                  .count(),
              c.nanos);
  }
  // Input that is not a JSON string gives no date instead of throwing.
  EXPECT_FALSE(parseDate(json(1772359200)));
  EXPECT_FALSE(parseDate(json(nullptr)));
  EXPECT_FALSE(parseDate(json::array({"2026-03-01"})));
}

// A date-time without zone is wall-clock time of the local zone.
class LocalZone : public testing::Test {
 protected:
  // Same save and restore of TZ as the guard in the analytics tests, run around each test of this
  // fixture.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Europe/Moscow", 1);  // UTC+3 all year since 2014
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, DateTimeWithoutZoneIsLocal) {
  // 13:00 local time at UTC+3 is the same instant as 10:00Z, checked against the zoned form below.
  EXPECT_EQ(unixSeconds(parseDateText("2026-03-01T13:00:00")), 1772359200);
  // Text with only a date is read as local midnight.
  EXPECT_EQ(unixSeconds(parseDateText("2026-03-01")), 1772312400);  // local midnight = 21:00 UTC before
  EXPECT_EQ(unixSeconds(parseDateText("2026-03-01T10:00:00Z")), 1772359200);
}

TEST(ParseStringList, KeepsOnlyStringsInOrder) {
  // Only string elements are kept, in their original order, and a nested array is dropped rather
  // than flattened.
  EXPECT_EQ(parseStringList(json::array({"b", 1, nullptr, "a", json::array({"c"})})),
            (std::vector<std::string>{"b", "a"}));
  // Any input that is not an array gives an empty list.
  EXPECT_TRUE(parseStringList(json("a")).empty());
  EXPECT_TRUE(parseStringList(json(nullptr)).empty());
  EXPECT_TRUE(parseStringList(json::object({{"a", "b"}})).empty());
}

// ---- Whole records

TEST(MailMessage, DecodesEveryKeptField) {
  const auto message = MailMessage::fromJson(json::parse(R"({
    "id": "msg-1", "account_id": "acc-1", "from_address": "Anna <anna@example.org>",
    "to_addresses": ["me@example.org"], "subject": "Invoice", "body_text": "Hi", "body_html": "<p>Hi</p>",
    "sent_at": "2026-03-01T10:00:00Z", "folder_id": "INBOX", "thread_id": "t1", "is_read": true,
    "has_attachments": true, "cc_addresses": ["x@example.org"],
    "attachments": [{"id": "att-1", "filename": "invoice.pdf", "content_type": "application/pdf",
                     "size_bytes": 2048, "downloadable": true},
                    {"content_id": "logo@x", "content_type": "image/png"}]
  })"));
  EXPECT_EQ(message.id, "msg-1");
  EXPECT_EQ(message.accountId, "acc-1");
  EXPECT_EQ(message.fromAddress, "Anna <anna@example.org>");
  EXPECT_EQ(message.toAddresses, std::vector<std::string>{"me@example.org"});
  EXPECT_EQ(message.bodyHtml, "<p>Hi</p>");
  EXPECT_EQ(unixSeconds(message.sentAt), 1772359200);
  ASSERT_EQ(message.attachments.size(), 2u);
  EXPECT_EQ(message.attachments[0], (MailAttachment{"att-1", "invoice.pdf", "application/pdf", "", 2048, true}));
  // The second attachment gives only content_id and content_type, so its id is empty, filename
  // takes its default, size is 0 and it is not downloadable.
  EXPECT_EQ(message.attachments[1], (MailAttachment{"", "attachment", "image/png", "logo@x", 0, false}));
}

// ---- Encoding

TEST(SendAttachment, JsonFormInKeyOrderWithBase64) {
  const SendAttachment png{"photo.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0xFF}};
  // The expected text fixes the key order as filename, content_type, content, which is not
  // alphabetical, so the json that toJson returns must keep insertion order. A missing content
  // type becomes application/octet-stream.
  EXPECT_EQ(png.toJson().dump(),
            R"({"filename":"photo.png","content_type":"application/octet-stream","content":"iVBORw0KGgr/"})");
  // The rows cover padding with one or two equals signs and the + and / characters of the standard
  // base64 alphabet.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(std::vector<std::uint8_t>(plain.begin(), plain.end())), encoded) << plain;
  }
  const auto empty = SendAttachment{"empty.txt", {}}.toJson();
  // No bytes encode as an empty content string, and the default content type still appears.
  EXPECT_EQ(empty["content"], "");
  EXPECT_EQ(empty["content_type"], "application/octet-stream");
}

}  // namespace
}  // namespace velmorin

namespace velmorin {
namespace {

// Years the 64-bit nanosecond clock cannot hold are kept at its ends, in order, without overflow.
TEST(ParseDate, DatesBeyondTheClockRangeAreClamped) {
  const auto ancient = parseDate(nlohmann::json("0001-01-01T00:00:00Z"));
  const auto far = parseDate(nlohmann::json("9999-12-31T23:59:59Z"));
  ASSERT_TRUE(ancient.has_value());
  ASSERT_TRUE(far.has_value());
  // Instants outside the range of the nanosecond clock become the clock's minimum or maximum
  // instead of wrapping.
  EXPECT_EQ(*ancient, Timestamp::min());
  EXPECT_EQ(*far, Timestamp::max());
  // Year 1900 lies inside the clock's range, so it stays above the clamped minimum and order is
  // kept.
  EXPECT_LT(*ancient, *parseDate(nlohmann::json("1900-01-01T00:00:00Z")));
}

}  // namespace
}  // namespace velmorin
