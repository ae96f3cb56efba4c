/*
 * Draws one bar per daily bucket with an axis label under each and a 1-pixel average line at 25%
 * opacity. One frame-clock tick callback animates two things: the bars' staggered rise, restarted
 * each time the chart is mapped, and a per-bar hover tint that fades in and out. elapsedMs_ drives
 * the rise through flowBarProgress(), and hover_ holds each bar's tint from 0 to 1. The callback
 * removes itself once the rise is done and every tint has reached its target.
 */
#include "features/mail/analytics/flow_chart.h"

#include <algorithm>

#include "core/ui/painting.h"
#include "core/ui/widgets.h"
#include "features/mail/analytics_charts_state.h"

namespace velmorin {

namespace {

// Fade of a bar's hover tint.
constexpr double kHoverBarMs = 140;

}  // namespace

FlowChart::FlowChart(std::vector<AnalyticsBucket> daily, Glib::ustring title) : daily_(std::move(daily)) {
  for (const auto& bucket : daily_) counts_.push_back(bucket.count);
  hover_.assign(daily_.size(), 0.0);
  set_size_request(-1, static_cast<int>(daily_.empty() ? kFlowEmptyHeight : kFlowChartHeight));
  add_events(Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK);
  set_has_tooltip(true);
  signal_query_tooltip().connect([this](int x, int y, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
    const auto text = tooltipAt(x, y);
    if (text) tooltip->set_text(*text);
    return text.has_value();
  });
  signal_style_updated().connect([this] { queue_draw(); });
  setAccessibleName(*this, title);
  get_accessible()->set_description(flowSummary(daily_));
  // Until it is shown the chart stands risen.
  elapsedMs_ = flowRiseMs(daily_.size());
}

FlowChart::~FlowChart() {
  // Destroyed with the toolkit object, the callbacks went with it.
  if (tick_ != 0 && gobj() != nullptr) remove_tick_callback(tick_);
}

// Mirrors a pointer x in right-to-left layout, so hit tests work against the left-to-right bar
// positions.
double FlowChart::startX(double x) const { return isRtl(*this) ? get_allocated_width() - x : x; }

std::optional<std::string> FlowChart::tooltipAt(double x, double y) const {
  // No tooltip for an empty chart or for a point above or below the chart's height.
  if (daily_.empty() || y < 0 || y >= kFlowChartHeight) return std::nullopt;
  const auto index = flowBarAt(startX(x), daily_.size(), get_allocated_width());
  if (!index) return std::nullopt;
  return flowTooltip(daily_[*index].label, daily_[*index].count);
}

std::vector<double> FlowChart::barHeights() const {
  std::vector<double> heights;
  const FlowLayout layout = flowLayout(counts_, get_allocated_width());
  for (std::size_t i = 0; i < layout.bars.size(); ++i) {
    heights.push_back(layout.bars[i].height * flowBarProgress(elapsedMs_, i));
  }
  return heights;
}

void FlowChart::on_map() {
  Gtk::DrawingArea::on_map();
  // Mapping restarts the rise from zero; startUs_ at -1 makes the next frame take its own time as
  // the start.
  elapsedMs_ = 0;
  startUs_ = -1;
  animate();
}

void FlowChart::on_unmap() {
  if (tick_ != 0) remove_tick_callback(tick_);
  tick_ = 0;
  // Leaving the rise at its end keeps barHeights() at full height while the chart is hidden.
  elapsedMs_ = flowRiseMs(daily_.size());
  Gtk::DrawingArea::on_unmap();
}

void FlowChart::animate() {
  if (tick_ != 0) return;
  // Only one tick callback runs at a time. lastUs_ at -1 makes the first frame's hover step 0, so
  // idle time before it isn't counted as fade.
  lastUs_ = -1;
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    // The first frame after on_map() fixes the start so elapsed time counts from it. Later frames
    // and later hover restarts keep that start, so the rise is not replayed.
    if (startUs_ < 0) startUs_ = now - static_cast<gint64>(elapsedMs_ * 1000);
    const double stepMs = lastUs_ < 0 ? 0 : (now - lastUs_) / 1000.0;
    lastUs_ = now;
    elapsedMs_ = (now - startUs_) / 1000.0;
    bool moving = elapsedMs_ < flowRiseMs(daily_.size());
    for (std::size_t i = 0; i < hover_.size(); ++i) {
      const double target = hoveredBar_ == i ? 1.0 : 0.0;
      const double step = stepMs / kHoverBarMs;
      // Tints move linearly with frame time over 140 ms: a 16 ms frame moves about 0.11, so a full
      // fade takes about 9 frames.
      hover_[i] = target > hover_[i] ? std::min(target, hover_[i] + step) : std::max(target, hover_[i] - step);
      if (hover_[i] != target) moving = true;
    }
    queue_draw();
    if (moving) return true;
    tick_ = 0;
    return false;
  });
}

bool FlowChart::on_motion_notify_event(GdkEventMotion* event) {
  // Only the bar area, not the axis labels below it, selects a bar; returning false lets the event
  // go on.
  const auto index =
      event->y < kFlowBarArea ? flowBarAt(startX(event->x), daily_.size(), get_allocated_width()) : std::nullopt;
  if (index != hoveredBar_) {
    hoveredBar_ = index;
    animate();
  }
  return false;
}

bool FlowChart::on_leave_notify_event(GdkEventCrossing*) {
  if (hoveredBar_) {
    hoveredBar_.reset();
    animate();
  }
  return false;
}

bool FlowChart::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (daily_.empty()) return true;
  const double w = get_allocated_width();
  const bool rtl = isRtl(*this);
  const Gdk::RGBA primary = themeColor(*this, "primary");
  const Gdk::RGBA muted = themeColor(*this, "onSurfaceVariant");
  const FlowLayout layout = flowLayout(counts_, w);

  cr->rectangle(0, layout.averageY, w, 1);
  setSource(cr, muted, 0.25);
  cr->fill();

  for (std::size_t i = 0; i < layout.bars.size(); ++i) {
    const FlowBar& bar = layout.bars[i];
    const double height = bar.height * flowBarProgress(elapsedMs_, i);
    const double x = rtl ? w - bar.x - bar.width : bar.x;
    if (height > 0) {
      roundedRect(cr, x, kFlowBarArea - height, bar.width, height, 5);
      const double base = barToneOpacity(barTone(daily_[i].label, i, daily_.size()));
      // Hover blends the tone's opacity towards full: a base of 0.4 at half hover gives 0.4 + 0.6
      // × 0.5 = 0.7.
      setSource(cr, primary, base + (1.0 - base) * hover_[i]);
      cr->fill();
    }
    // Labels sit at the centre of each slot and are mirrored with the bars in right-to-left
    // layout.
    const double centre = layout.slotWidth * (static_cast<double>(i) + 0.5);
    drawSmallText(*this, cr, flowAxisLabel(daily_[i].label, i, daily_.size()), rtl ? w - centre : centre,
                  kFlowBarArea + kFlowAxisGap, TextAlign::center, muted);
  }
  return true;
}

}  // namespace velmorin
