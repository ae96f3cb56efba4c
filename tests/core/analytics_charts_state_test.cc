#include "features/mail/analytics_charts_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorin {
namespace {

TEST(AnalyticsCharts, SharesAndTrendColour) {
  EXPECT_EQ(readSharePercent(0, 0), 100);  // no mail: all read, full ring
  EXPECT_EQ(readSharePercent(8, 3), 63);   // 62.5 rounds away from zero
  EXPECT_EQ(readSharePercent(3, 3), 0);
  EXPECT_EQ(sharePercent(1, 0), 100);  // the whole counts as at least 1
  EXPECT_EQ(sharePercent(1, 8), 13);   // 12.5
  EXPECT_EQ(categoryShareText(3, 10), "3 \u00b7 30%");

  EXPECT_TRUE(trendIsFalling("\u221250%"));
  EXPECT_FALSE(trendIsFalling("+20%"));
  EXPECT_FALSE(trendIsFalling("-20%"));  // only the minus sign U+2212 marks a fall
  EXPECT_FALSE(trendIsFalling("0%"));

  EXPECT_FALSE(dashboardIsWide(979));
  EXPECT_TRUE(dashboardIsWide(980));
}

TEST(AnalyticsCharts, FadeSlideWaitsForItsDelayThenEasesOut) {
  EXPECT_EQ(fadeSlideProgress(0, 120), 0);
  EXPECT_EQ(fadeSlideProgress(120, 120), 0);
  EXPECT_DOUBLE_EQ(fadeSlideProgress(120 + 180, 120), 0.875);  // half the time, ease-out cubic
  EXPECT_DOUBLE_EQ(fadeSlideProgress(480, 120), 1.0);
  EXPECT_DOUBLE_EQ(fadeSlideProgress(5000, 0), 1.0);
}

TEST(AnalyticsCharts, LabelsReadAsDates) {
  struct Case {
    const char* label;
    std::optional<LabelDate> date;
  };
  const Case cases[] = {
      {"2026-12-05", LabelDate{2026, 12, 5, 6}},
      {"2026-12-07", LabelDate{2026, 12, 7, 1}},
      {"20261220", LabelDate{2026, 12, 20, 7}},
      {"2026-12-06T23:30:00-02:00", LabelDate{2026, 12, 7, 1}},  // a zone gives the UTC date
      {"2026-12-06T23:30:00Z", LabelDate{2026, 12, 6, 7}},
      {"2026-02-30", std::nullopt},
      {"week 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(labelDate(c.label), c.date) << c.label;
}

TEST(AnalyticsCharts, BarTonesTooltipsAndAxis) {
  // The last bar is today whatever its date; Saturday and Sunday are lighter; a label that is no
  // date counts as a working day.
  EXPECT_EQ(barTone("2026-12-19", 13, 14), BarTone::today);
  EXPECT_EQ(barTone("2026-12-19", 3, 14), BarTone::weekend);
  EXPECT_EQ(barTone("2026-12-20", 4, 14), BarTone::weekend);
  EXPECT_EQ(barTone("2026-12-21", 5, 14), BarTone::workday);
  EXPECT_EQ(barTone("W51", 5, 14), BarTone::workday);
  EXPECT_EQ(barToneOpacity(BarTone::today), 1.0);
  EXPECT_EQ(barToneOpacity(BarTone::workday), 0.7);
  EXPECT_EQ(barToneOpacity(BarTone::weekend), 0.35);

  EXPECT_EQ(flowTooltip("2026-12-05", 3), "05.12: 3");
  EXPECT_EQ(flowTooltip("2027-01-14", 0), "14.01: 0");
  EXPECT_EQ(flowTooltip("W51", 12), "W51: 12");

  // 14 bars: labels at 0, 2, ..., 12 and at the last one; the day without padding.
  std::vector<std::size_t> labelled;
  for (std::size_t i = 0; i < 14; ++i) {
    const std::string label = "2026-12-0" + std::to_string(1 + i % 9);
    if (!flowAxisLabel(label, i, 14).empty()) labelled.push_back(i);
  }
  EXPECT_EQ(labelled, (std::vector<std::size_t>{0, 2, 4, 6, 8, 10, 12, 13}));
  EXPECT_EQ(flowAxisLabel("2026-12-05", 0, 14), "5");
  EXPECT_EQ(flowAxisLabel("W51", 2, 14), "W51");
  EXPECT_EQ(flowAxisLabel("2026-12-05", 3, 5), "");
  EXPECT_EQ(flowAxisLabel("2026-12-05", 4, 5), "5");
}

TEST(AnalyticsCharts, FlowBarsStubsAndAverage) {
  // Fourteen empty days: 4-pixel stubs, the average line on the bottom edge of the bar area.
  const FlowLayout empty = flowLayout(std::vector<std::int64_t>(14, 0), 280, 100);
  ASSERT_EQ(empty.bars.size(), 14u);
  for (const FlowBar& bar : empty.bars) EXPECT_EQ(bar.height, kFlowMinBar);
  EXPECT_EQ(empty.averageY, 99);

  const FlowLayout layout = flowLayout({10, 0, 5, 1, 4}, 200, 100);
  ASSERT_EQ(layout.bars.size(), 5u);
  EXPECT_EQ(layout.slotWidth, 40);
  EXPECT_EQ(layout.bars[0].x, 3);
  EXPECT_EQ(layout.bars[0].width, 34);
  EXPECT_EQ(layout.bars[2].x, 83);
  EXPECT_EQ(layout.bars[0].height, 100);
  EXPECT_EQ(layout.bars[1].height, 4);
  EXPECT_EQ(layout.bars[2].height, 50);
  EXPECT_EQ(layout.bars[3].height, 10);
  EXPECT_DOUBLE_EQ(layout.averageY, 60);  // average 4 of max 10

  // Negative counts from a service do not draw upside down; a lone day reaches the top.
  const FlowLayout odd = flowLayout({-5, 0}, 100, 100);
  EXPECT_EQ(odd.bars[0].height, 4);
  EXPECT_EQ(flowLayout({7}, 100, 100).averageY, 0);
  EXPECT_TRUE(flowLayout({}, 100, 100).bars.empty());
}

TEST(AnalyticsCharts, BarsRiseOneAfterAnother) {
  EXPECT_EQ(flowBarProgress(0, 0), 0);
  EXPECT_DOUBLE_EQ(flowBarProgress(210, 0), 0.875);
  EXPECT_EQ(flowBarProgress(420, 0), 1);
  EXPECT_LT(flowBarProgress(420, 13), 1);  // the last of 14 takes 420 + 390 ms
  EXPECT_EQ(flowBarProgress(810, 13), 1);
  EXPECT_EQ(flowRiseMs(14), 810);
  EXPECT_EQ(flowRiseMs(0), 0);
}

TEST(AnalyticsCharts, FlowHitTesting) {
  const std::pair<double, std::optional<std::size_t>> cases[] = {
      {-1, std::nullopt}, {0, 0}, {19.9, 0}, {20, 1}, {279.9, 13}, {280, std::nullopt}};
  for (const auto& [x, index] : cases) EXPECT_EQ(flowBarAt(x, 14, 280), index) << x;
  EXPECT_EQ(flowBarAt(10, 0, 280), std::nullopt);
}

TEST(AnalyticsCharts, HeatCellsOpacityAndHitTesting) {
  EXPECT_EQ(heatCellOpacity(0, 8), std::nullopt);  // drawn in the outline colour
  EXPECT_DOUBLE_EQ(*heatCellOpacity(8, 8), 1.0);
  EXPECT_DOUBLE_EQ(*heatCellOpacity(2, 8), 0.18 + 0.82 * 0.25);
  EXPECT_EQ(heatMax(std::vector<std::int64_t>(168, 0)), 1);
  EXPECT_EQ(heatMax({0, 5, 2}), 5);

  constexpr double width = 34 + 24 * 20;  // 20-pixel slots
  const CellRect first = heatCellRect(0, 0, width);
  EXPECT_EQ(first.x, 35);
  EXPECT_EQ(first.y, 0);
  EXPECT_EQ(first.width, 18);
  EXPECT_EQ(first.height, 16);
  const CellRect last = heatCellRect(6, 23, width);
  EXPECT_EQ(last.x, 34 + 23 * 20 + 1);
  EXPECT_EQ(last.y, 6 * 19);
  for (int index = 0; index < 168; ++index) {
    const CellRect rect = heatCellRect(index / 24, index % 24, width);
    EXPECT_EQ(heatCellAt(rect.x + rect.width / 2, rect.y + rect.height / 2, width), index);
  }
  EXPECT_EQ(heatCellAt(10, 5, width), std::nullopt);        // weekday column
  EXPECT_EQ(heatCellAt(100, 17, width), std::nullopt);      // gap between rows
  EXPECT_EQ(heatCellAt(100, 7 * 19, width), std::nullopt);  // below the last row
  EXPECT_EQ(heatCellAt(100, 1e12, width), std::nullopt);
  EXPECT_EQ(heatTooltip("Mon", 9, 5), "Mon 09:00 \u2014 5");
  EXPECT_EQ(heatTooltip("So", 23, 0), "So 23:00 \u2014 0");
}

TEST(AnalyticsCharts, CategoriesAndSenders) {
  const std::vector<AnalyticsBucket> buckets = {{"primary", 6}, {"social", 0}, {"finance", 2}, {"x", -1}};
  const auto segments = stackedSegments(buckets, 400);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].bucket, 0u);
  EXPECT_EQ(segments[0].width, 300);
  EXPECT_EQ(segments[1].bucket, 2u);
  EXPECT_EQ(segments[1].x, 300);
  EXPECT_EQ(segments[1].width, 100);
  EXPECT_TRUE(stackedSegments({{"primary", 0}}, 400).empty());

  const std::vector<AnalyticsBucket> unread = {{"finance", 3}, {"social", 0}};
  EXPECT_EQ(unreadFor(unread, "finance"), 3);
  EXPECT_EQ(unreadFor(unread, "social"), 0);
  EXPECT_EQ(unreadFor(unread, "security"), 0);

  const std::vector<SenderStats> senders = {{"A <a@x.io>", 10, 2}, {"b@x.io", 5, 4}, {"c@x.io", 3, 0}};
  const auto counts = senderRowFigures(senders, false);
  EXPECT_EQ(counts[0].fraction, 1.0);
  EXPECT_EQ(counts[1].fraction, 0.5);
  EXPECT_EQ(counts[1].trailing, "5");
  const auto unreadRows = senderRowFigures(senders, true);
  EXPECT_EQ(unreadRows[0].fraction, 0.5);
  EXPECT_EQ(unreadRows[1].fraction, 1.0);
  EXPECT_EQ(unreadRows[2].fraction, 0.0);
  EXPECT_EQ(unreadRows[0].trailing, "2 / 10");
  // With nothing unread at all the measure is divided by 1, not by 0.
  const auto none = senderRowFigures({{"d@x.io", 5, 0}}, true);
  EXPECT_EQ(none[0].fraction, 0.0);
  EXPECT_EQ(none[0].trailing, "0 / 5");
}

}  // namespace
}  // namespace velmorin
