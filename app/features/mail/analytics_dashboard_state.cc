/*
 * Derives the dashboard's peak hour, weekday names, week-over-week trend and insight sentences
 * from a MailAnalytics summary, with texts from appText in the given locale. peakSlot scans the
 * local heat map, and peakLabel and buildInsights turn the result into words through weekdayName
 * and hourLabel. weekTrendLabel supplies the last insight, and every percentage goes through
 * percentOf.
 */
#include "features/mail/analytics_dashboard_state.h"

#include <algorithm>
#include <cmath>

#include "core/app_text.h"
#include "core/mail_intelligence.h"
#include "core/text/unicode.h"

namespace velmorin {
namespace {

// part × 100 / whole, rounded to the nearest integer with halves away from zero. In floating
// point throughout, so that no figure of a service summary can overflow.
long long percentOf(double part, double whole) {
  // Clamping before llround keeps the result representable as long long; the callers check that
  // the whole is not zero.
  constexpr double kLimit = 9.0e18;  // inside the range of long long
  return std::llround(std::clamp(part * 100.0 / whole, -kLimit, kLimit));
}

// An out-of-range day, or a locale list with fewer names than the day needs, yields an empty name.
std::string weekdayName(std::string_view locale, int day) {
  const auto names = weekdayNames(locale);
  return day >= 0 && static_cast<std::size_t>(day) < names.size() ? names[static_cast<std::size_t>(day)]
                                                                  : std::string();
}

}  // namespace

// Cells are read as 24 per day, so index 33 is day 1, hour 9. The strict comparison keeps the
// first of equal maxima, and a largest cell of 0 means no peak.
std::optional<PeakSlot> peakSlot(const MailAnalytics& analytics) {
  const std::vector<std::int64_t> cells = analytics.localHeatmap();
  if (cells.empty()) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < cells.size(); ++i) {
    if (cells[i] > cells[best]) best = i;
  }
  if (cells[best] == 0) return std::nullopt;
  return PeakSlot{static_cast<int>(best / 24), static_cast<int>(best % 24)};
}

std::optional<std::string> peakLabel(std::string_view locale, const MailAnalytics& analytics) {
  const auto slot = peakSlot(analytics);
  if (!slot) return std::nullopt;
  return appText(locale, "peakTime", {{"day", weekdayName(locale, slot->day)}, {"hour", hourLabel(slot->hour)}});
}

std::string hourLabel(int hour) {
  std::string digits = std::to_string(hour);
  // Pads to two digits: 9 gives "09:00" and 14 gives "14:00".
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return digits + ":00";
}

// Splits on commas without trimming, so an empty text gives one empty name and a trailing comma
// gives an empty last name.
std::vector<std::string> weekdayNames(std::string_view locale) {
  const std::string names = appText(locale, "weekdaysShort");
  std::vector<std::string> result;
  std::size_t start = 0;
  while (true) {
    const auto comma = names.find(',', start);
    if (comma == std::string::npos) {
      result.push_back(names.substr(start));
      return result;
    }
    result.push_back(names.substr(start, comma - start));
    start = comma + 1;
  }
}

std::optional<std::string> weekTrendLabel(const MailAnalytics& analytics) {
  // For example, 15 against 10 gives 50 and "+50%", while 5 against 10 gives -50 and "−50%".
  if (analytics.previousWeek == 0) return std::nullopt;
  const long long change =
      percentOf(static_cast<double>(analytics.lastWeek) - static_cast<double>(analytics.previousWeek),
                static_cast<double>(analytics.previousWeek));
  if (change == 0) return "0%";
  if (change > 0) return "+" + std::to_string(change) + "%";
  // The magnitude as unsigned, so even the most negative value has one.
  return "\u2212" + std::to_string(0ULL - static_cast<unsigned long long>(change)) + "%";
}

std::vector<std::string> buildInsights(std::string_view locale, const MailAnalytics& analytics) {
  std::vector<std::string> insights;
  if (analytics.total == 0) return insights;

  // Unread mail with a category breakdown names the first unread category. Unread mail without a
  // breakdown adds no sentence here.
  if (analytics.unread != 0 && !analytics.unreadCategories.empty()) {
    const AnalyticsBucket& top = analytics.unreadCategories.front();
    insights.push_back(appText(locale, "insightUnread",
                               {{"category", categoryTitle(locale, top.label)}, {"value", std::to_string(top.count)}}));
  } else if (analytics.unread == 0) {
    insights.push_back(appText(locale, "insightZero"));
  }

  // Only the first category other than primary is weighed, because the loop breaks after it
  // whether or not it reaches 5%. For example, 12 of 40 gives 30 and a sentence, and 1 of 40 gives
  // 3 (2.5 rounded) and none.
  for (const AnalyticsBucket& bucket : analytics.categories) {
    if (bucket.label == "primary") continue;
    const long long share = percentOf(static_cast<double>(bucket.count), static_cast<double>(analytics.total));
    if (share >= 5) {
      insights.push_back(appText(
          locale, "insightShare",
          {{"value", std::to_string(share)}, {"category", text::toLower(categoryTitle(locale, bucket.label))}}));
    }
    break;
  }

  // The peak sentence also needs at least 20 messages in all.
  if (const auto slot = peakSlot(analytics); slot && analytics.total >= 20) {
    insights.push_back(
        appText(locale, "insightPeak", {{"day", weekdayName(locale, slot->day)}, {"hour", hourLabel(slot->hour)}}));
  }

  if (const auto trend = weekTrendLabel(analytics)) {
    insights.push_back(appText(locale, "weekTrend", {{"value", *trend}}));
  }
  return insights;
}

}  // namespace velmorin
