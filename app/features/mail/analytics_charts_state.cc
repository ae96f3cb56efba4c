/*
 * Pure layout and text helpers behind the dashboard charts, working only on numbers and strings:
 * share percentages, flow-chart bars and labels, heat-map cells, category segments and sender row
 * figures. The heat map uses the same cell helpers for drawing and for hit testing, so both agree
 * on where each cell lies.
 */
#include "features/mail/analytics_charts_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace velmorin {

bool dashboardIsWide(int availableWidth) { return availableWidth >= kDashboardWideFrom; }

long long sharePercent(std::int64_t part, std::int64_t whole) {
  // Clamping before llround keeps the result inside the long long range, beyond which llround's
  // result is unspecified; a zero or negative whole counts as 1, so sharePercent(5, 0) is 500.
  constexpr double kLimit = 9.0e18;
  const double value = static_cast<double>(part) * 100.0 / static_cast<double>(std::max<std::int64_t>(whole, 1));
  return std::llround(std::clamp(value, -kLimit, kLimit));
}

long long readSharePercent(std::int64_t total, std::int64_t unread) {
  // With no mail everything counts as read; otherwise 100 total and 25 unread give 75.
  if (total == 0) return 100;
  constexpr double kLimit = 9.0e18;
  const double value = (static_cast<double>(total) - static_cast<double>(unread)) * 100.0 / static_cast<double>(total);
  return std::llround(std::clamp(value, -kLimit, kLimit));
}

// Falling trends are recognised by a leading Unicode minus sign, not an ASCII hyphen.
bool trendIsFalling(std::string_view trendLabel) { return trendLabel.starts_with("\u2212"); }

// ---- Flow chart.

std::optional<LabelDate> labelDate(std::string_view label) {
  const auto instant = parseDateText(label);
  if (!instant) return std::nullopt;
  // A zone designator can only follow the time part, after the date's own hyphens.
  bool zoned = false;
  // A label with a zone is split into fields in UTC, one without in local time; a date-only label
  // has no T or space, so its hyphens are never read as an offset.
  const auto timeStart = label.find_first_of("Tt ");
  if (timeStart != std::string_view::npos) {
    zoned = label.find_first_of("Zz+-", timeStart) != std::string_view::npos;
  }
  const std::time_t seconds = static_cast<std::time_t>(toUnixSeconds(*instant));
  std::tm fields{};
  if ((zoned ? gmtime_r(&seconds, &fields) : localtime_r(&seconds, &fields)) == nullptr) return std::nullopt;
  LabelDate date;
  date.year = fields.tm_year + 1900;
  date.month = fields.tm_mon + 1;
  date.day = fields.tm_mday;
  // Weekdays run from Monday as 1 to Sunday as 7, so barTone's check of 6 or more picks Saturday
  // and Sunday.
  date.weekday = fields.tm_wday == 0 ? 7 : fields.tm_wday;
  return date;
}

BarTone barTone(std::string_view label, std::size_t index, std::size_t count) {
  // The last bar always counts as today, whatever its label says.
  if (index + 1 == count) return BarTone::today;
  const auto date = labelDate(label);
  return date && date->weekday >= 6 ? BarTone::weekend : BarTone::workday;
}

double barToneOpacity(BarTone tone) {
  switch (tone) {
    case BarTone::today:
      return 1.0;
    case BarTone::weekend:
      return 0.35;
    case BarTone::workday:
      break;
  }
  return 0.7;
}

std::string flowTooltip(std::string_view label, std::int64_t count) {
  std::string text;
  if (const auto date = labelDate(label)) {
    char buffer[16];
    // Parsed dates show as day.month, e.g. "05.03: 12"; labels that do not parse are shown as
    // given.
    std::snprintf(buffer, sizeof buffer, "%02d.%02d", date->day, date->month);
    text = buffer;
  } else {
    text = std::string(label);
  }
  return text + ": " + std::to_string(count);
}

std::string flowAxisLabel(std::string_view label, std::size_t index, std::size_t count) {
  // Only even positions and the last bar get a label: with 14 bars, indices 0, 2, …, 12 and 13.
  if (index % 2 == 1 && index + 1 != count) return {};
  if (const auto date = labelDate(label)) return std::to_string(date->day);
  return std::string(label);
}

FlowLayout flowLayout(const std::vector<std::int64_t>& counts, double width, double barArea) {
  FlowLayout layout;
  if (counts.empty()) return layout;
  // The tallest bar sets the scale, at least 1, so all-zero counts do not divide by zero.
  const std::int64_t max = std::max<std::int64_t>(1, *std::max_element(counts.begin(), counts.end()));
  double sum = 0;
  for (const auto count : counts) sum += static_cast<double>(count);
  const double average = sum / static_cast<double>(counts.size());
  // The average line is a y offset from the top of the bar area, kept inside it: counts 2 and 4
  // give max 4, average 3 and, in a 100-pixel area, y 25.
  layout.averageY = std::clamp((1.0 - average / static_cast<double>(max)) * barArea, 0.0, std::max(0.0, barArea - 1));
  layout.slotWidth = width / static_cast<double>(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    FlowBar bar;
    bar.x = layout.slotWidth * static_cast<double>(i) + kFlowBarInset;
    bar.width = std::max(0.0, layout.slotWidth - 2 * kFlowBarInset);
    const double share = std::clamp(static_cast<double>(counts[i]) / static_cast<double>(max), 0.0, 1.0);
    // Every bar gets at least kFlowMinBar of height, so zero-count days stay visible.
    bar.height = std::max(kFlowMinBar, barArea * share);
    layout.bars.push_back(bar);
  }
  return layout;
}

double flowBarProgress(double elapsedMs, std::size_t index) {
  // Each later bar rises 30 ms slower: bar 0 takes 420 ms and bar 13 takes 810 ms, which is what
  // flowRiseMs(14) returns for the whole rise.
  const double duration = 420.0 + 30.0 * static_cast<double>(index);
  return easeOutCubic(elapsedMs / duration);
}

double flowRiseMs(std::size_t count) { return count == 0 ? 0 : 420.0 + 30.0 * static_cast<double>(count - 1); }

std::optional<std::size_t> flowBarAt(double x, std::size_t count, double width) {
  if (count == 0 || width <= 0 || x < 0 || x >= width) return std::nullopt;
  // The slot index is clamped to the last bar in case rounding at the right edge lands one past
  // it.
  const auto index = static_cast<std::size_t>(x / (width / static_cast<double>(count)));
  return std::min(index, count - 1);
}

// ---- Heat map.

double heatmapHeight() { return 7 * kHeatCellHeight + 6 * kHeatRowGap + kHeatAxisGap + kHeatAxisHeight; }

std::optional<double> heatCellOpacity(std::int64_t count, std::int64_t max) {
  if (count <= 0) return std::nullopt;
  // Any non-zero cell is at least 18 % opaque, rising linearly to full for the busiest cell.
  const double share =
      std::clamp(static_cast<double>(count) / static_cast<double>(std::max<std::int64_t>(max, 1)), 0.0, 1.0);
  return 0.18 + 0.82 * share;
}

std::int64_t heatMax(const std::vector<std::int64_t>& cells) {
  std::int64_t max = 1;
  for (const auto cell : cells) max = std::max(max, cell);
  return max;
}

CellRect heatCellRect(int day, int hour, double width) {
  const double slot = std::max(0.0, width - kHeatLabelColumn) / 24.0;
  CellRect rect;
  rect.x = kHeatLabelColumn + slot * hour + kHeatCellGap;
  rect.y = day * (kHeatCellHeight + kHeatRowGap);
  rect.width = std::max(0.0, slot - 2 * kHeatCellGap);
  rect.height = kHeatCellHeight;
  return rect;
}

std::optional<int> heatCellAt(double x, double y, double width) {
  const double slot = std::max(0.0, width - kHeatLabelColumn) / 24.0;
  if (slot <= 0 || x < kHeatLabelColumn || x >= width || y < 0 || y >= 7 * (kHeatCellHeight + kHeatRowGap)) {
    return std::nullopt;
  }
  const int day = static_cast<int>(y / (kHeatCellHeight + kHeatRowGap));
  // Points in the gap below a row hit no cell.
  if (day > 6 || y - day * (kHeatCellHeight + kHeatRowGap) >= kHeatCellHeight) return std::nullopt;
  const int hour = std::min(23, static_cast<int>((x - kHeatLabelColumn) / slot));
  return day * 24 + hour;
}

std::string heatTooltip(std::string_view weekdayName, int hour, std::int64_t count) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d:00", hour);
  return std::string(weekdayName) + " " + buffer + " \u2014 " + std::to_string(count);
}

// ---- Categories.

std::vector<Segment> stackedSegments(const std::vector<AnalyticsBucket>& buckets, double width) {
  // Zero and negative counts are left out of both the total and the segments, so segment indices
  // point back into buckets with gaps; counts 1 and 3 over 100 pixels give widths 25 and 75.
  double sum = 0;
  for (const auto& bucket : buckets) {
    if (bucket.count > 0) sum += static_cast<double>(bucket.count);
  }
  std::vector<Segment> segments;
  if (sum <= 0) return segments;
  double x = 0;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    if (buckets[i].count <= 0) continue;
    const double w = width * static_cast<double>(buckets[i].count) / sum;
    segments.push_back(Segment{i, x, w});
    x += w;
  }
  return segments;
}

std::int64_t unreadFor(const std::vector<AnalyticsBucket>& unreadCategories, std::string_view id) {
  for (const auto& bucket : unreadCategories) {
    // The first bucket with a matching label wins; an unknown id counts as 0.
    if (bucket.label == id) return bucket.count;
  }
  return 0;
}

std::string categoryShareText(std::int64_t count, std::int64_t total) {
  return std::to_string(count) + " \u00b7 " + std::to_string(sharePercent(count, total)) + "%";
}

// ---- Sender bars.

std::vector<SenderRowFigures> senderRowFigures(const std::vector<SenderStats>& senders, bool unreadMode) {
  // The largest measure fills the whole bar, with at least 1 as the scale, so the top sender's bar
  // is always full when any measure is positive.
  std::int64_t max = 1;
  for (const auto& sender : senders) max = std::max(max, unreadMode ? sender.unread : sender.count);
  std::vector<SenderRowFigures> rows;
  for (const auto& sender : senders) {
    const std::int64_t measure = unreadMode ? sender.unread : sender.count;
    SenderRowFigures row;
    row.fraction = std::clamp(static_cast<double>(measure) / static_cast<double>(max), 0.0, 1.0);
    row.trailing = unreadMode ? std::to_string(sender.unread) + " / " + std::to_string(sender.count)
                              : std::to_string(sender.count);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Joins every day's tooltip text with commas into one summary line, e.g. for screen readers
// describing the whole chart.
std::string flowSummary(const std::vector<AnalyticsBucket>& daily) {
  std::string text;
  for (const auto& bucket : daily) {
    if (!text.empty()) text += ", ";
    text += flowTooltip(bucket.label, bucket.count);
  }
  return text;
}

}  // namespace velmorin
