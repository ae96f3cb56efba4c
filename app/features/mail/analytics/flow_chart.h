// The analytics dashboard's mail flow: one bar per day of the last 14 days.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/models/mail_models.h"

namespace velmorin {

// The 14-day bars with their average line, axis and tooltips.
class FlowChart : public Gtk::DrawingArea {
 public:
  FlowChart(std::vector<AnalyticsBucket> daily, Glib::ustring title);
  ~FlowChart() override;
  // The tooltip over a point (widget coordinates), if any.
  std::optional<std::string> tooltipAt(double x, double y) const;
  // Drawn height of each bar at this moment (after the rise animation).
  std::vector<double> barHeights() const;
  bool rising() const { return tick_ != 0; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;

 private:
  double startX(double x) const;
  void animate();

  std::vector<AnalyticsBucket> daily_;
  std::vector<std::int64_t> counts_;
  std::vector<double> hover_;  // HoverBar look per bar, 0..1
  std::optional<std::size_t> hoveredBar_;
  double elapsedMs_ = 0;
  gint64 startUs_ = -1;
  gint64 lastUs_ = -1;
  guint tick_ = 0;
};

}  // namespace velmorin
