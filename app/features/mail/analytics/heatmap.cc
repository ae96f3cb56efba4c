/*
 * Draws a seven-row, 24-column grid of arrival counts with weekday labels and four hour labels
 * under it, mirrored for right-to-left layouts. Cell geometry, hit testing, opacity and tooltip
 * text all come from the charts-state helpers, so the cells drawn and the cells hit by the tooltip
 * query line up. A cell vector whose length is not MailAnalytics::kHeatmapCells draws only a
 * centred dash and gives no tooltips.
 */
#include "features/mail/analytics/heatmap.h"

#include <algorithm>

#include "core/models/mail_models.h"
#include "core/ui/painting.h"
#include "features/mail/analytics_charts_state.h"
#include "features/mail/analytics_dashboard_state.h"

namespace velmorin {

Heatmap::Heatmap(std::vector<std::int64_t> cells, std::vector<std::string> weekdays)
    : cells_(std::move(cells)), weekdays_(std::move(weekdays)) {
  // Padding or trimming to seven names keeps the per-row label lookups in range even when fewer
  // weekday names are given.
  weekdays_.resize(7);
  // An empty map asks only for the short empty height; any other gets the grid plus its axis from
  // heatmapHeight.
  set_size_request(-1, static_cast<int>(cells_.empty() ? kHeatEmptyHeight : heatmapHeight()));
  set_has_tooltip(!cells_.empty());
  signal_query_tooltip().connect([this](int x, int y, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
    const auto text = tooltipAt(x, y);
    if (text) tooltip->set_text(*text);
    return text.has_value();
  });
  signal_style_updated().connect([this] { queue_draw(); });
}

// The grid is drawn mirrored in right-to-left layouts, so hit testing turns the pointer into a
// distance from the right edge.
double Heatmap::startX(double x) const { return isRtl(*this) ? get_allocated_width() - x : x; }

std::optional<std::string> Heatmap::tooltipAt(double x, double y) const {
  if (cells_.size() != MailAnalytics::kHeatmapCells) return std::nullopt;
  const auto index = heatCellAt(startX(x), y, get_allocated_width());
  if (!index) return std::nullopt;
  // Cells are stored row by row, 24 per weekday: index 50 is row 2 (50 / 24) at hour 2 (50 % 24).
  return heatTooltip(weekdays_[static_cast<std::size_t>(*index / 24)], *index % 24,
                     cells_[static_cast<std::size_t>(*index)]);
}

bool Heatmap::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const Gdk::RGBA muted = themeColor(*this, "onSurfaceVariant");
  if (cells_.size() != MailAnalytics::kHeatmapCells) {
    auto layout = create_pango_layout("\u2014");
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    setSource(cr, muted);
    cr->move_to((w - tw) / 2, (h - th) / 2);
    layout->show_in_cairo_context(cr);
    return true;
  }
  const bool rtl = isRtl(*this);
  const Gdk::RGBA primary = themeColor(*this, "primary");
  const Gdk::RGBA outline = themeColor(*this, "outline");
  const std::int64_t max = heatMax(cells_);
  for (int day = 0; day < 7; ++day) {
    const double rowY = day * (kHeatCellHeight + kHeatRowGap);
    drawSmallText(*this, cr, weekdays_[static_cast<std::size_t>(day)], rtl ? w : 0, rowY + 2,
                  rtl ? TextAlign::end : TextAlign::start, muted);
    for (int hour = 0; hour < 24; ++hour) {
      const CellRect rect = heatCellRect(day, hour, w);
      const double x = rtl ? w - rect.x - rect.width : rect.x;
      roundedRect(cr, x, rect.y, rect.width, rect.height, 3);
      const auto opacity = heatCellOpacity(cells_[static_cast<std::size_t>(day * 24 + hour)], max);
      // Empty cells get a faint outline fill; others get the primary colour at an opacity scaled
      // to the busiest cell.
      if (opacity) {
        setSource(cr, primary, *opacity);
      } else {
        setSource(cr, outline, 0.18);
      }
      cr->fill();
    }
  }
  const double axisY = 7 * kHeatCellHeight + 6 * kHeatRowGap + kHeatAxisGap;
  // Four hour labels at 0, 6, 12 and 18, each a quarter of the grid width apart after the label
  // column.
  const double quarter = std::max(0.0, w - kHeatLabelColumn) / 4;
  for (int q = 0; q < 4; ++q) {
    const double x = kHeatLabelColumn + quarter * q;
    drawSmallText(*this, cr, hourLabel(q * 6), rtl ? w - x : x, axisY, rtl ? TextAlign::end : TextAlign::start, muted);
  }
  return true;
}

}  // namespace velmorin
