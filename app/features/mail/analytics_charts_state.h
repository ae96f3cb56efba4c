// Geometry, colour rules, texts and hit-testing of the analytics dashboard's charts, apart from
// any drawing so that they can be checked without a display. All lengths are in pixels, x from
// the start edge of the chart; the views mirror x for right-to-left text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/easing.h"
#include "core/models/mail_models.h"

namespace velmorin {

// ---- Shared figures.

// The page: at most this wide, wide arrangement from this available width.
inline constexpr int kDashboardMaxWidth = 1240;
inline constexpr int kDashboardWideFrom = 980;
bool dashboardIsWide(int availableWidth);

// part × 100 / whole rounded to the nearest integer, halves away from zero; the whole taken as
// at least 1.
long long sharePercent(std::int64_t part, std::int64_t whole);

// The share of read mail: 100 with no mail at all.
long long readSharePercent(std::int64_t total, std::int64_t unread);

// Whether a week-trend label reports less mail than the week before (starts with U+2212).
bool trendIsFalling(std::string_view trendLabel);

// ---- Flow chart (one bar per daily bucket).

inline constexpr double kFlowChartHeight = 170;
inline constexpr double kFlowEmptyHeight = 150;
inline constexpr double kFlowAxisGap = 8;
inline constexpr double kFlowAxisHeight = 14;
inline constexpr double kFlowBarArea = kFlowChartHeight - kFlowAxisGap - kFlowAxisHeight;
inline constexpr double kFlowBarInset = 3;
inline constexpr double kFlowMinBar = 4;

// The calendar date a bucket label stands for, when it reads as one.
struct LabelDate {
  int year = 0;
  int month = 0;    // 1..12
  int day = 0;      // 1..31
  int weekday = 0;  // 1 = Monday .. 7 = Sunday
  bool operator==(const LabelDate&) const = default;
};
// A label reads as a date when it is an ISO-8601 date or date-time. The fields are those of the
// parsed value: in UTC when the text names a zone, else as written (local time).
std::optional<LabelDate> labelDate(std::string_view label);

// How a bar is coloured: today in the full primary colour, others by the kind of day.
enum class BarTone { today, workday, weekend };
BarTone barTone(std::string_view label, std::size_t index, std::size_t count);
// The primary colour's opacity for a tone: 1, 0.7, 0.35.
double barToneOpacity(BarTone tone);

// "16.12: 5" for a date label, else the label as it stands, ": " and the count.
std::string flowTooltip(std::string_view label, std::int64_t count);

// The axis text under bar `index` of `count`: the day of the month without padding (or the raw
// label), empty at every odd position except the last.
std::string flowAxisLabel(std::string_view label, std::size_t index, std::size_t count);

struct FlowBar {
  double x = 0;  // start edge of the bar
  double width = 0;
  double height = 0;  // full height, at least the stub
};
struct FlowLayout {
  std::vector<FlowBar> bars;
  double slotWidth = 0;
  double averageY = 0;  // top of the 1-pixel average line within the bar area
};
// Bars of `counts` in a chart `width` wide over a bar area `barArea` high.
FlowLayout flowLayout(const std::vector<std::int64_t>& counts, double width, double barArea = kFlowBarArea);

// How far bar `index` has risen (0..1) after `elapsedMs`: ease-out over 420 + 30 × index ms.
double flowBarProgress(double elapsedMs, std::size_t index);
// The time after which every bar of `count` has risen.
double flowRiseMs(std::size_t count);

// The bar whose slot holds x (start-edge coordinates), if any.
std::optional<std::size_t> flowBarAt(double x, std::size_t count, double width);

// ---- Heat map (7 rows of 24 local-time cells).

inline constexpr double kHeatLabelColumn = 34;
inline constexpr double kHeatCellHeight = 16;
inline constexpr double kHeatRowGap = 3;
inline constexpr double kHeatCellGap = 1;  // on either side of a cell
inline constexpr double kHeatAxisGap = 4;
inline constexpr double kHeatAxisHeight = 14;
inline constexpr double kHeatEmptyHeight = 150;
double heatmapHeight();

// The primary colour's opacity for a cell of count c: 0.18 + 0.82 × c / max for c > 0; none
// for an empty cell (drawn in the outline colour instead).
std::optional<double> heatCellOpacity(std::int64_t count, std::int64_t max);
// The largest cell, at least 1.
std::int64_t heatMax(const std::vector<std::int64_t>& cells);

struct CellRect {
  double x = 0, y = 0, width = 0, height = 0;
};
// Cell (day 0..6, hour 0..23) in a heat map `width` wide, start-edge coordinates.
CellRect heatCellRect(int day, int hour, double width);
// The cell index (day × 24 + hour) under a point, if any (gaps included in their cell's slot).
std::optional<int> heatCellAt(double x, double y, double width);

// "Mon 09:00 — 5".
std::string heatTooltip(std::string_view weekdayName, int hour, std::int64_t count);

// ---- Categories.

struct Segment {
  std::size_t bucket = 0;  // index in the bucket list
  double x = 0, width = 0;
};
// The stacked bar's segments: one per bucket with a count above 0, widths in proportion.
std::vector<Segment> stackedSegments(const std::vector<AnalyticsBucket>& buckets, double width);

// The unread count of a category id in `unreadCategories` (0 when absent).
std::int64_t unreadFor(const std::vector<AnalyticsBucket>& unreadCategories, std::string_view id);

// "12 · 30%".
std::string categoryShareText(std::int64_t count, std::int64_t total);

// ---- Sender bars.

struct SenderRowFigures {
  double fraction = 0;   // of the progress bar, 0..1
  std::string trailing;  // "3 / 10" in unread mode, else "10"
};
std::vector<SenderRowFigures> senderRowFigures(const std::vector<SenderStats>& senders, bool unreadMode);

// ---- Accessible summaries of the charts.

// "16.12: 5, 17.12: 0, …" over the daily buckets.
std::string flowSummary(const std::vector<AnalyticsBucket>& daily);

}  // namespace velmorin
