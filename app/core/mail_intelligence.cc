/*
 * Maps category ids to a title key, an icon and a colour, and folds loaded messages into one
 * analytics summary. analyticsFromMessages makes a single pass over the messages. It feeds several
 * insertion-ordered counters and a weekday-by-hour grid, then turns the counters into sorted
 * buckets and a 14-day series that ends on the UTC day of now. To show that UTC grid in local
 * time, a caller takes the offset from localUtcOffsetHours and passes it to shiftHeatmap.
 */
#include "core/mail_intelligence.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/app_text.h"

namespace velmorin {
namespace {

struct CategoryRow {
  std::string_view titleKey;
  std::string_view icon;
  std::uint32_t color;
};

constexpr std::array<CategoryRow, 6> kCategoryRows = {{
    {"categorySecurity", "key", 0xFFE5484D},
    {"categoryFinance", "account_balance_wallet", 0xFF2E9E5B},
    {"categoryPurchases", "local_shipping", 0xFFE0A000},
    {"categorySocial", "group", 0xFF3B82C4},
    {"categoryNewsletters", "newspaper", 0xFF9B59B6},
    {"categoryAttachments", "attach_file", 0xFF16A2A5},
}};
constexpr CategoryRow kPrimaryRow = {"categoryPrimary", "inbox", 0xFFFF6940};

// Rows are matched to kMailCategoryIds by index, so both arrays must keep the same order and
// length. An unknown id, "primary" included, gets kPrimaryRow.
const CategoryRow& categoryRow(std::string_view id) {
  for (std::size_t i = 0; i < kMailCategoryIds.size(); ++i) {
    if (kMailCategoryIds[i] == id) return kCategoryRows[i];
  }
  return kPrimaryRow;
}

// Counts per text key, remembering the order in which keys first occur.
class OrderedCounter {
 public:
  std::int64_t& operator[](const std::string& key) {
    // A new key is indexed at entries_.size() before its entry is appended, so the index always
    // points at the entry just pushed. A repeated key keeps its first slot, and with it its
    // first-occurrence order.
    const auto [found, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) entries_.emplace_back(key, 0);
    return entries_[found->second].second;
  }
  std::int64_t get(const std::string& key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? 0 : entries_[found->second].second;
  }
  // Buckets by count, highest first; equal counts keep first-occurrence order.
  std::vector<AnalyticsBucket> sortedBuckets(std::size_t limit = SIZE_MAX) const {
    std::vector<AnalyticsBucket> buckets;
    buckets.reserve(entries_.size());
    for (const auto& [label, count] : entries_) buckets.push_back({label, count});
    std::stable_sort(buckets.begin(), buckets.end(),
                     [](const AnalyticsBucket& a, const AnalyticsBucket& b) { return a.count > b.count; });
    if (buckets.size() > limit) buckets.resize(limit);
    return buckets;
  }

 private:
  std::vector<std::pair<std::string, std::int64_t>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

std::string categoryTitle(std::string_view locale, std::string_view categoryId) {
  // The row supplies only the text key; appText turns it into the title for the locale.
  return appText(locale, categoryRow(categoryId).titleKey);
}

std::string categoryIcon(std::string_view categoryId) { return std::string(categoryRow(categoryId).icon); }

std::uint32_t categoryColor(std::string_view categoryId) { return categoryRow(categoryId).color; }

std::string utcDayKey(Timestamp instant) {
  // Flooring to days rounds down before the epoch, so 1969-12-31T23:00Z keys as "1969-12-31"
  // rather than "1970-01-01".
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(instant)};
  char key[32];
  std::snprintf(key, sizeof key, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return key;
}

MailAnalytics analyticsFromMessages(const std::vector<MessageListItem>& messages, Timestamp now) {
  using namespace std::chrono;
  const std::string todayKey = utcDayKey(now);

  OrderedCounter categories;
  OrderedCounter unreadCategories;
  OrderedCounter senders;
  OrderedCounter unreadSenders;
  OrderedCounter accountCounts;
  OrderedCounter accountUnread;
  OrderedCounter days;
  std::vector<std::int64_t> heatmap(MailAnalytics::kHeatmapCells, 0);
  bool anyDated = false;

  MailAnalytics summary;
  for (const MessageListItem& message : messages) {
    ++categories[message.category];
    ++senders[message.fromAddress];
    if (!message.isRead) {
      ++unreadCategories[message.category];
      ++unreadSenders[message.fromAddress];
      ++summary.unread;
    }
    if (message.accountEmail) {
      ++accountCounts[*message.accountEmail];
      std::int64_t& unread = accountUnread[*message.accountEmail];
      if (!message.isRead) ++unread;
    }
    if (message.sentAt) {
      anyDated = true;
      const Timestamp sentAt = *message.sentAt;
      const std::string key = utcDayKey(sentAt);
      ++days[key];
      if (key == todayKey) ++summary.today;
      // Mail dated in the future counts in neither week.
      if (sentAt <= now) {
        // Whole days, truncated; in microseconds so that instants centuries apart cannot
        // overflow the clock's nanosecond count.
        const auto age = (floor<microseconds>(now.time_since_epoch()).count() -
                          floor<microseconds>(sentAt.time_since_epoch()).count()) /
                         (86400LL * 1000 * 1000);
        // Mail sent 6 days 23 hours before now truncates to age 6 and counts in lastWeek. Mail
        // sent exactly 7 days before counts in previousWeek, and mail 14 or more days old counts
        // in neither.
        if (age <= 6) {
          ++summary.lastWeek;
        } else if (age <= 13) {
          ++summary.previousWeek;
        }
      }
      // In whole seconds: a day floor near the clock's limits would not fit in nanoseconds.
      const std::int64_t second = floor<seconds>(sentAt.time_since_epoch()).count();
      // Floor division, which stays correct for instants before the epoch. For second -1 it gives
      // day -((0)/86400)-1 = -1, and the hour is (-1 + 86400)/3600 = 23, the last hour of the
      // previous day.
      const std::int64_t day = second >= 0 ? second / 86400 : -((-second - 1) / 86400) - 1;
      const auto hour = static_cast<std::size_t>((second - day * 86400) / 3600);
      const unsigned weekday = std::chrono::weekday(sys_days{std::chrono::days{day}}).iso_encoding();  // 1 = Monday
      // Weekday runs from 1 for Monday to 7 for Sunday, so Monday 00:00 UTC fills cell 0 and
      // Sunday 23:00 fills cell 167.
      ++heatmap[(weekday - 1) * 24 + hour];
    }
    if (message.hasAttachments) ++summary.attachments;
  }

  summary.total = static_cast<std::int64_t>(messages.size());
  summary.categories = categories.sortedBuckets();
  summary.topSenders = senders.sortedBuckets(6);
  // Counting n down from 13 lists the days oldest first, ending with today. A day without mail
  // reads 0 through get and adds no key.
  for (int n = 13; n >= 0; --n) {
    const std::string key = utcDayKey(now - hours(24) * n);
    summary.daily.push_back({key, days.get(key)});
  }
  summary.unreadCategories = unreadCategories.sortedBuckets();
  // The six senders with the most unread mail, each paired with its total count from senders.
  for (const AnalyticsBucket& noisy : unreadSenders.sortedBuckets(6)) {
    summary.noisySenders.push_back({noisy.label, senders.get(noisy.label), noisy.count});
  }
  for (const AnalyticsBucket& account : accountCounts.sortedBuckets()) {
    summary.accounts.push_back({account.label, account.count, accountUnread.get(account.label)});
  }
  // With no dated message, heatmap keeps the value MailAnalytics gives it by default rather than
  // an all-zero grid.
  if (anyDated) summary.heatmap = std::move(heatmap);
  return summary;
}

MailAnalytics analyticsFromMessages(const std::vector<MessageListItem>& messages) {
  return analyticsFromMessages(messages, std::chrono::system_clock::now());
}

std::vector<std::int64_t> shiftHeatmap(const std::vector<std::int64_t>& heatmap, std::int64_t shiftHours) {
  constexpr auto cells = static_cast<std::int64_t>(MailAnalytics::kHeatmapCells);
  if (heatmap.size() != MailAnalytics::kHeatmapCells) return {};
  std::vector<std::int64_t> shifted(MailAnalytics::kHeatmapCells);
  // The double modulo maps any shift, negative or beyond one week, into 0..167. For shiftHours -5
  // the shift is 163, so cell i reads UTC cell (i + 5) % 168.
  const std::int64_t shift = ((shiftHours % cells) + cells) % cells;
  for (std::int64_t i = 0; i < cells; ++i) {
    shifted[static_cast<std::size_t>(i)] = heatmap[static_cast<std::size_t>((i - shift + cells) % cells)];
  }
  return shifted;
}

std::int64_t localUtcOffsetHours(Timestamp instant) {
  const std::time_t seconds = static_cast<std::time_t>(toUnixSeconds(instant));
  std::tm local{};
  tzset();  // follow a TZ that changed since the last call
  // If the conversion fails, the offset is taken as 0, that is UTC.
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  // tm_gmtoff is in seconds, and integer division truncates: 19800 gives 5 and -12600 gives -3.
  return static_cast<std::int64_t>(local.tm_gmtoff) / 3600;
}

}  // namespace velmorin
