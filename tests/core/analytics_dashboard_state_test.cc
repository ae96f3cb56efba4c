/*
 * Tests the helpers that turn a MailAnalytics summary into a peak weekday and hour, a
 * week-over-week percentage and a list of localized insight sentences. The fixture pins the
 * process time zone to UTC around each test, because the local-time figures read it, and
 * afterwards restores whatever was there before. The heat map is a 168-entry vector indexed as
 * weekday * 24 + hour, with weekday 0 being Monday. withPeakAt builds a summary with a single hot
 * cell, so each expected weekday and hour can be read straight off the index.
 */
#include "features/mail/analytics_dashboard_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velmorin {
namespace {

// The local-time figures read the process's zone: pin it to UTC for these tests.
class AnalyticsDashboardState : public ::testing::Test {
 protected:
  // The old TZ is saved before it is overwritten so TearDown can put the exact value back; tzset
  // is needed because the C library caches the zone and would not see the changed variable
  // otherwise.
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // A TZ that was absent at SetUp is removed again rather than set, so the process returns to the
  // zone it started with; tzset then reloads the cached zone.
  void TearDown() override {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // `cell` must be below 168, since heatmap[cell] is not checked; the hot cell gets 3. total is
  // passed separately because the insight rules look at the message count: 19 messages give no
  // peak line, 20 do.
  static MailAnalytics withPeakAt(std::size_t cell, std::int64_t total) {
    MailAnalytics summary;
    summary.total = total;
    summary.heatmap.assign(168, 0);
    summary.heatmap[cell] = 3;
    return summary;
  }

 private:
  // Left empty when TZ was unset at SetUp, which is how TearDown tells that case from any set
  // value.
  std::optional<std::string> previous_;
};

TEST_F(AnalyticsDashboardState, PeakSlot) {
  MailAnalytics summary;
  EXPECT_FALSE(peakSlot(summary).has_value());  // no heat map
  summary.heatmap.assign(168, 0);
  EXPECT_FALSE(peakSlot(summary).has_value());  // all zero
  summary.heatmap.assign(167, 5);
  EXPECT_FALSE(peakSlot(summary).has_value());  // wrong length
  summary.heatmap.assign(168, 0);
  summary.heatmap[9] = 4;
  // Cell 66 (weekday 2, hour 18) and cell 103 (weekday 4, hour 7) both hold 6; the expected answer
  // is the lower index, so a later cell replaces the peak only when it is strictly larger.
  summary.heatmap[2 * 24 + 18] = 6;
  summary.heatmap[4 * 24 + 7] = 6;
  EXPECT_EQ(peakSlot(summary), (PeakSlot{2, 18}));  // equal maxima: the earlier hour wins
  // Index 167 is the last cell, weekday 6 at hour 23, and its 7 beats both sixes.
  summary.heatmap[167] = 7;
  EXPECT_EQ(peakSlot(summary), (PeakSlot{6, 23}));
}

TEST_F(AnalyticsDashboardState, HourLabels) {
  const std::pair<int, const char*> cases[] = {{0, "00:00"}, {9, "09:00"}, {18, "18:00"}, {23, "23:00"}};
  for (const auto& [hour, label] : cases) EXPECT_EQ(hourLabel(hour), label);
}

TEST_F(AnalyticsDashboardState, WeekdayNamesAndPeakLabel) {
  EXPECT_EQ(weekdayNames("en"), (std::vector<std::string>{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
  EXPECT_EQ(weekdayNames("ru"), (std::vector<std::string>{"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"}));
  EXPECT_EQ(weekdayNames("et").size(), 7u);
  // Index 5 * 24 + 18 = 138 is weekday 5 (Sat) at 18:00; index 9 is Monday at 09:00.
  EXPECT_EQ(peakLabel("en", withPeakAt(9, 1)), "Peak: Mon, 09:00");
  EXPECT_EQ(peakLabel("en", withPeakAt(5 * 24 + 18, 1)), "Peak: Sat, 18:00");
  // A default summary has no heat map, so there is no peak and no label.
  EXPECT_FALSE(peakLabel("en", MailAnalytics{}).has_value());
}

TEST_F(AnalyticsDashboardState, WeekTrendLabel) {
  struct Case {
    std::int64_t lastWeek;
    std::int64_t previousWeek;
    const char* label;
  };
  // The label is (last − previous) / previous × 100, rounded half away from zero: 9 vs 8 is 12.5 →
  // +13%, 1 vs 3 is −66.7 → −67%. Falls use U+2212, rises a plus sign, no change "0%", and a
  // previous week of zero gives no label. The INT64 cases expect results that do not wrap around
  // in 64-bit arithmetic: INT64_MAX over INT64_MIN still reads −200%.
  const Case cases[] = {
      {3, 2, "+50%"},
      {1, 2, "\u221250%"},
      {2, 2, "0%"},
      {1, 3, "\u221267%"},
      {9, 8, "+13%"},
      {7, 8, "\u221213%"},
      {0, 4, "\u2212100%"},
      {1000, 1, "+99900%"},
      {5, 0, nullptr},
      {0, 0, nullptr},
      {2, -2, "\u2212200%"},
      {INT64_MAX, INT64_MIN, "\u2212200%"},
      {INT64_MAX, 1, "+9000000000000000000%"},
  };
  // Each case starts from a default summary, so only the two week counts differ.
  for (const auto& c : cases) {
    MailAnalytics summary;
    summary.lastWeek = c.lastWeek;
    summary.previousWeek = c.previousWeek;
    const auto label = weekTrendLabel(summary);
    if (c.label == nullptr) {
      EXPECT_FALSE(label.has_value()) << c.lastWeek << "/" << c.previousWeek;
    } else {
      EXPECT_EQ(label, c.label) << c.lastWeek << "/" << c.previousWeek;
    }
  }
}

// Even with a previous week of 3 and a full heat map nothing is reported, because the summary's
// total is left unset; emptiness is decided before any other rule.
TEST_F(AnalyticsDashboardState, NoInsightsForAnEmptySummary) {
  MailAnalytics summary;
  summary.previousWeek = 3;
  summary.heatmap.assign(168, 1);
  EXPECT_TRUE(buildInsights("en", summary).empty());
}

// Expected order is unread bucket, share of the first non-primary category, peak time, week trend.
// Here security is 1 of 20 = 5%, cell 2 * 24 + 9 is Wed 09:00, 3 vs 2 is +50%, and the bucket key
// "newsletters" is shown titled with its count 4.
TEST_F(AnalyticsDashboardState, AllFourInsightsInOrder) {
  MailAnalytics summary = withPeakAt(2 * 24 + 9, 20);
  summary.unread = 5;
  summary.unreadCategories = {{"newsletters", 4}, {"primary", 1}};
  summary.categories = {{"primary", 12}, {"security", 1}, {"finance", 7}};
  summary.lastWeek = 3;
  summary.previousWeek = 2;
  const std::vector<std::string> expected = {
      "Most unread mail is in Newsletters (4).",
      "5% of your inbox is security.",
      "Most mail arrives on Wed around 09:00 — a good time to check in.",
      "+50% vs previous week",
  };
  EXPECT_EQ(buildInsights("en", summary), expected);
}

TEST_F(AnalyticsDashboardState, InsightRules) {
  // Inbox zero; only Primary: no share; 19 messages: no peak.
  MailAnalytics summary = withPeakAt(10, 19);
  summary.unread = 0;
  summary.categories = {{"primary", 19}};
  EXPECT_EQ(buildInsights("en", summary), (std::vector<std::string>{"Inbox zero — nothing unread."}));

  // Unread mail without unread buckets says nothing about it; the share rounds 4.5 up to 5.
  summary = withPeakAt(10, 20);
  summary.total = 200;
  summary.unread = 3;
  // The bucket key "attachments" is worded as "files" in the share sentence.
  summary.categories = {{"attachments", 9}};
  EXPECT_EQ(buildInsights("en", summary),
            (std::vector<std::string>{"5% of your inbox is files.",
                                      "Most mail arrives on Mon around 10:00 — a good time to check in."}));

  // Only the first non-primary bucket counts, even when a later one is larger (0.5 % here).
  summary.categories = {{"social", 1}, {"finance", 150}};
  // With the heat map cleared there is no peak line, and unread mail without unread buckets adds
  // none either.
  summary.heatmap.clear();
  EXPECT_TRUE(buildInsights("en", summary).empty());

  // An unknown category is titled as Primary.
  summary.categories = {{"promotions", 100}};
  // 100 of the 200 messages gives 50%.
  EXPECT_EQ(buildInsights("en", summary), (std::vector<std::string>{"50% of your inbox is primary."}));
}

// Index 24 + 8 is weekday 1 at 08:00; the unread count of 0 adds the inbox-zero line first, which
// puts the peak line second.
TEST_F(AnalyticsDashboardState, InsightsInAnotherLanguage) {
  MailAnalytics summary = withPeakAt(24 + 8, 40);
  summary.unread = 0;
  const auto insights = buildInsights("ru", summary);
  ASSERT_EQ(insights.size(), 2u);
  EXPECT_NE(insights[1].find("Вт"), std::string::npos);
  EXPECT_NE(insights[1].find("08:00"), std::string::npos);
}

}  // namespace
}  // namespace velmorin
