/*
 * Tests the mail analytics helpers: category icon, color and title lookup, the summary that
 * analyticsFromMessages builds from list items, and the shift of the UTC heatmap into the local
 * zone. Every summary is computed against the fixed kNow, so day labels, week windows and heatmap
 * cells are the same on every run. Items come from the message helper, which fills only the fields
 * the analytics read. Tests that depend on the local zone change TZ through ScopedTimeZone, and TZ
 * is process-wide, so each guard must stay alive while the call under test reads the zone.
 */
#include "core/mail_intelligence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace velmorin {

// These overloads let gtest print failing vectors of buckets as label=count and of sender stats as
// label=count/unread.
static void PrintTo(const AnalyticsBucket& bucket, std::ostream* out) { *out << bucket.label << "=" << bucket.count; }
static void PrintTo(const SenderStats& stats, std::ostream* out) {
  *out << stats.label << "=" << stats.count << "/" << stats.unread;
}

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Wednesday 2026-12-16 10:00 UTC.
const Timestamp kNow = sys_days{2026y / December / 16} + 10h;

MessageListItem message(std::string from, std::string category, bool read, std::optional<Timestamp> sentAt,
                        std::optional<std::string> account = std::nullopt, bool attachments = false) {
  MessageListItem item;
  item.id = from + category;
  item.fromAddress = std::move(from);
  item.category = std::move(category);
  item.isRead = read;
  item.sentAt = sentAt;
  item.accountEmail = std::move(account);
  item.hasAttachments = attachments;
  return item;
}

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is saved only when TZ is set, so the destructor can tell an unset TZ from one
    // set to some value.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    // tzset makes the C library read the new TZ; without it, local-time calls could keep the old
    // zone.
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Called again after restoring, so later tests see the original zone.
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// Only the six listed ids have their own icon and color. Any other id falls back to the primary
// values, including promotions, the empty id and "Security", which shows that matching is exact
// and case-sensitive.
TEST(Categories, KnownIdsAndPrimaryFallback) {
  struct Row {
    const char* id;
    const char* icon;
    std::uint32_t color;
  };
  const Row rows[] = {
      {"security", "key", 0xFFE5484D},
      {"finance", "account_balance_wallet", 0xFF2E9E5B},
      {"purchases", "local_shipping", 0xFFE0A000},
      {"social", "group", 0xFF3B82C4},
      {"newsletters", "newspaper", 0xFF9B59B6},
      {"attachments", "attach_file", 0xFF16A2A5},
      {"primary", "inbox", 0xFFFF6940},
      {"promotions", "inbox", 0xFFFF6940},
      {"", "inbox", 0xFFFF6940},
      {"Security", "inbox", 0xFFFF6940},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(categoryIcon(row.id), row.icon) << row.id;
    EXPECT_EQ(categoryColor(row.id), row.color) << row.id;
  }
}

TEST(Categories, TitlesInTheInterfaceLanguage) {
  // Attachments is titled "Files", and promotions shares the primary title, like its icon.
  EXPECT_EQ(categoryTitle("en", "attachments"), "Files");
  EXPECT_EQ(categoryTitle("en", "security"), "Security");
  EXPECT_EQ(categoryTitle("en", "promotions"), "Primary");
  EXPECT_EQ(categoryTitle("en", "primary"), "Primary");
  // For Russian, the test only checks that the title differs from the English one and is not
  // empty, so its text can change without breaking the test.
  EXPECT_NE(categoryTitle("ru", "finance"), categoryTitle("en", "finance"));
  EXPECT_FALSE(categoryTitle("ru", "finance").empty());
}

TEST(AnalyticsFromMessages, EmptyListStillHasFourteenDays) {
  const MailAnalytics summary = analyticsFromMessages({}, kNow);
  EXPECT_EQ(summary.total, 0);
  EXPECT_EQ(summary.unread, 0);
  EXPECT_EQ(summary.attachments, 0);
  EXPECT_EQ(summary.today, 0);
  EXPECT_EQ(summary.lastWeek, 0);
  EXPECT_EQ(summary.previousWeek, 0);
  EXPECT_TRUE(summary.categories.empty());
  EXPECT_TRUE(summary.topSenders.empty());
  EXPECT_TRUE(summary.unreadCategories.empty());
  EXPECT_TRUE(summary.noisySenders.empty());
  EXPECT_TRUE(summary.accounts.empty());
  EXPECT_TRUE(summary.heatmap.empty());
  // Even with no input there are 14 daily buckets ending on kNow's UTC day: 16 - 13 = 3, so the
  // labels run from 2026-12-03 to 2026-12-16. The heatmap, by contrast, stays empty rather than
  // 168 zeros.
  ASSERT_EQ(summary.daily.size(), 14u);
  EXPECT_EQ(summary.daily.front().label, "2026-12-03");
  EXPECT_EQ(summary.daily.back().label, "2026-12-16");
  for (const auto& day : summary.daily) EXPECT_EQ(day.count, 0);
}

TEST(AnalyticsFromMessages, CountsSortsAndCuts) {
  std::vector<MessageListItem> messages = {
      message("a@x.org", "social", false, kNow - 1h, "me@work.org", true),
      message("b@x.org", "finance", true, kNow - 30h, "me@home.org"),
      message("Anna <a@x.org>", "finance", false, kNow - 50h, "me@work.org"),
      message("a@x.org", "social", false, std::nullopt),
      message("c@x.org", "promotions", true, kNow - 24h * 20, "me@home.org", true),
      message("d@x.org", "social", false, kNow + 2h),
      message("e@x.org", "primary", true, kNow - 10h),
      message("f@x.org", "primary", true, kNow - 11h),
      message("g@x.org", "primary", true, kNow - 12h),
  };
  const MailAnalytics summary = analyticsFromMessages(messages, kNow);
  EXPECT_EQ(summary.total, 9);
  EXPECT_EQ(summary.unread, 4);
  EXPECT_EQ(summary.attachments, 2);
  EXPECT_EQ(summary.today, 3);  // 1h and 10h before, 2h ahead; 11h and 12h before are yesterday
  // Dated items in the past seven days are those sent 1h, 10h, 11h, 12h, 30h and 50h ago, so 6.
  // The item 2h ahead is left out, and the one 20 days old is beyond both weeks.
  EXPECT_EQ(summary.lastWeek, 6);
  EXPECT_EQ(summary.previousWeek, 0);

  // Sorted by count, highest first. social and primary tie at 3, and social comes first because
  // its first item comes first in the input.
  const std::vector<AnalyticsBucket> categories = {{"social", 3}, {"primary", 3}, {"finance", 2}, {"promotions", 1}};
  EXPECT_EQ(summary.categories, categories);
  const std::vector<AnalyticsBucket> unreadCategories = {{"social", 3}, {"finance", 1}};
  EXPECT_EQ(summary.unreadCategories, unreadCategories);

  // The same address under another display name is another sender; ties keep first order.
  const std::vector<AnalyticsBucket> topSenders = {{"a@x.org", 2}, {"b@x.org", 1}, {"Anna <a@x.org>", 1},
                                                   {"c@x.org", 1}, {"d@x.org", 1}, {"e@x.org", 1}};
  EXPECT_EQ(summary.topSenders, topSenders);
  // Only senders with unread mail are listed here, as label, count and unread.
  const std::vector<SenderStats> noisy = {{"a@x.org", 2, 2}, {"Anna <a@x.org>", 1, 1}, {"d@x.org", 1, 1}};
  EXPECT_EQ(summary.noisySenders, noisy);
  // Items without an account email are absent from this list: work has 2 messages, both unread,
  // and home has 2, both read.
  const std::vector<SenderStats> accounts = {{"me@work.org", 2, 2}, {"me@home.org", 2, 0}};
  EXPECT_EQ(summary.accounts, accounts);

  ASSERT_EQ(summary.daily.size(), 14u);
  // Today's bucket holds the items sent 1h and 10h ago and the one 2h ahead, so daily buckets
  // include future items on the same UTC day.
  EXPECT_EQ(summary.daily[13], (AnalyticsBucket{"2026-12-16", 3}));
  EXPECT_EQ(summary.daily[12], (AnalyticsBucket{"2026-12-15", 3}));  // 11, 12 and 30 hours ago
  EXPECT_EQ(summary.daily[11], (AnalyticsBucket{"2026-12-14", 1}));  // 50 hours ago

  ASSERT_EQ(summary.heatmap.size(), 168u);
  // Wednesday 09:00 UTC is cell (3 - 1) * 24 + 9.
  EXPECT_EQ(summary.heatmap[2 * 24 + 9], 1);
  std::int64_t cells = 0;
  for (auto cell : summary.heatmap) cells += cell;
  // The sum of 8 is all nine items minus the undated one, so the item from 20 days ago is counted
  // as well.
  EXPECT_EQ(cells, 8);  // every dated message, the future one included
}

TEST(AnalyticsFromMessages, WeekBoundaries) {
  struct Case {
    Timestamp sentAt;
    int lastWeek;
    int previousWeek;
  };
  // The rows show that lastWeek covers (now - 7 days, now] and previousWeek covers (now - 14 days,
  // now - 7 days]. Future instants fall in neither, and the clock's extreme values must not
  // overflow while the offsets are computed.
  const Case cases[] = {
      {kNow, 1, 0},
      {kNow - (6 * 24h + 23h), 1, 0},
      {kNow - 7 * 24h, 0, 1},
      {kNow - (13 * 24h + 23h + 59min), 0, 1},
      {kNow - 14 * 24h, 0, 0},
      {kNow + 1s, 0, 0},
      {kNow + 3 * 24h, 0, 0},
      {sys_days{1700y / January / 1}, 0, 0},  // centuries apart: no overflow
      {Timestamp::min(), 0, 0},
      {Timestamp::max(), 0, 0},
  };
  for (const auto& c : cases) {
    const MailAnalytics summary = analyticsFromMessages({message("a@x.org", "primary", true, c.sentAt)}, kNow);
    // utcDayKey labels each failure with the case's day.
    EXPECT_EQ(summary.lastWeek, c.lastWeek) << utcDayKey(c.sentAt);
    EXPECT_EQ(summary.previousWeek, c.previousWeek) << utcDayKey(c.sentAt);
  }
}

TEST(AnalyticsFromMessages, UndatedMessagesCountOnlyInTotals) {
  // An undated item still counts in total, unread, categories, senders and accounts, but not in
  // today, the weeks, the daily buckets or the heatmap.
  const MailAnalytics summary =
      analyticsFromMessages({message("a@x.org", "security", false, std::nullopt, "me@x.org")}, kNow);
  EXPECT_EQ(summary.total, 1);
  EXPECT_EQ(summary.unread, 1);
  EXPECT_EQ(summary.categories, (std::vector<AnalyticsBucket>{{"security", 1}}));
  EXPECT_EQ(summary.topSenders, (std::vector<AnalyticsBucket>{{"a@x.org", 1}}));
  EXPECT_EQ(summary.accounts, (std::vector<SenderStats>{{"me@x.org", 1, 1}}));
  EXPECT_EQ(summary.today, 0);
  EXPECT_EQ(summary.lastWeek, 0);
  // Without any dated item, the heatmap is left empty rather than filled with zeros.
  EXPECT_TRUE(summary.heatmap.empty());
  for (const auto& day : summary.daily) EXPECT_EQ(day.count, 0);
}

TEST(AnalyticsFromMessages, HeatmapCellsFollowUtcWeekdayAndHour) {
  const Timestamp monday = sys_days{2026y / December / 14};
  const struct {
    Timestamp at;
    std::size_t cell;
  } cases[] = {
      {monday + 30min, 0},
      {monday + 6 * 24h + 23h + 59min, 167},
      {monday - 1s, 167},                     // the Sunday before
      {sys_days{1965y / March / 1} + 5h, 5},  // before the epoch: a Monday
  };
  for (const auto& c : cases) {
    const MailAnalytics summary = analyticsFromMessages({message("a@x.org", "primary", true, c.at)}, kNow);
    ASSERT_EQ(summary.heatmap.size(), 168u);
    EXPECT_EQ(summary.heatmap[c.cell], 1) << c.cell;
  }
}

TEST(LocalHeatmap, ShiftsByWholeHoursAndWraps) {
  std::vector<std::int64_t> utc(168, 0);
  // shiftHeatmap moves every count forward by the given hours, modulo 168.
  utc[0] = 7;  // Monday 00:00-00:59 UTC
  // A shift of +3 moves cell 0 to cell 3, and -1 wraps it to cell 167.
  EXPECT_EQ(shiftHeatmap(utc, 3)[3], 7);
  EXPECT_EQ(shiftHeatmap(utc, -1)[167], 7);
  EXPECT_EQ(shiftHeatmap(utc, 0), utc);
  // 168 * 3 + 2 reduces to a shift of 2, so whole weeks of offset are ignored.
  EXPECT_EQ(shiftHeatmap(utc, 168 * 3 + 2)[2], 7);
  // Input that is not exactly 168 cells long gives an empty result rather than a partial shift.
  EXPECT_TRUE(shiftHeatmap(std::vector<std::int64_t>(167, 1), 0).empty());
  EXPECT_TRUE(shiftHeatmap({}, 5).empty());
}

TEST(LocalHeatmap, UsesTheLocalZoneOffset) {
  MailAnalytics summary;
  summary.heatmap.assign(168, 0);
  summary.heatmap[0] = 4;
  {
    // In POSIX zone names the sign is reversed: Etc/GMT-3 is UTC+3, so cell 0 moves to cell 3, and
    // Etc/GMT+1 is UTC-1, so it moves to cell 167.
    ScopedTimeZone zone("Etc/GMT-3");  // POSIX sign: three hours ahead of UTC
    EXPECT_EQ(summary.localHeatmap()[3], 4);
  }
  {
    ScopedTimeZone zone("Etc/GMT+1");
    EXPECT_EQ(summary.localHeatmap()[167], 4);
  }
  // At 169 cells, localHeatmap returns empty, like shiftHeatmap.
  summary.heatmap.resize(169, 0);
  EXPECT_TRUE(summary.localHeatmap().empty());
}

TEST(LocalHeatmap, OffsetsTruncateTowardsZero) {
  const Timestamp winter = sys_days{2026y / January / 15} + 12h;
  {
    // For zones with half hours, the offset is cut toward zero: +5:30 gives 5, and -3:30 gives -3,
    // not the -4 that rounding down would give.
    ScopedTimeZone zone("Asia/Kolkata");  // +5:30
    EXPECT_EQ(localUtcOffsetHours(winter), 5);
  }
  {
    ScopedTimeZone zone("America/St_Johns");  // -3:30 in winter
    EXPECT_EQ(localUtcOffsetHours(winter), -3);
  }
  {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(localUtcOffsetHours(winter), 0);
  }
}

}  // namespace
}  // namespace velmorin
