// The analytics dashboard's heat map of when mail arrives.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmorin {

// The weekday-by-hour heat map in local time.
class Heatmap : public Gtk::DrawingArea {
 public:
  Heatmap(std::vector<std::int64_t> cells, std::vector<std::string> weekdays);
  std::optional<std::string> tooltipAt(double x, double y) const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double startX(double x) const;

  std::vector<std::int64_t> cells_;
  std::vector<std::string> weekdays_;
};

}  // namespace velmorin
