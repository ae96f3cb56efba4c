// Cairo helpers of the hand-drawn widgets: theme colours, rounded rectangles, small chart text
// and a drawing area painted by a function.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>

namespace velmorin {

// A named colour of the theme (@primary, @outline, ...), mid grey when the theme has none.
Gdk::RGBA themeColor(Gtk::Widget& widget, const char* name);

// A colour given as 0xAARRGGBB.
Gdk::RGBA argbColor(std::uint32_t argb);

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color, double alpha = 1.0);

// Adds a closed rounded rectangle to the path; the radius is kept within half of each side.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r);

bool isRtl(const Gtk::Widget& widget);

enum class TextAlign { start, center, end };

// Draws small chart text (10 px) with its left edge, centre or right edge at x.
void drawSmallText(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, double x,
                   double y, TextAlign align, const Gdk::RGBA& color);

// A drawing area painted by a function; redrawn when the theme or direction changes.
class Canvas : public Gtk::DrawingArea {
 public:
  using Paint = std::function<void(Canvas&, const Cairo::RefPtr<Cairo::Context>&, double, double)>;
  Canvas(int width, int height, Paint paint);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_direction_changed(Gtk::TextDirection previous) override;

 private:
  Paint paint_;
};

}  // namespace velmorin
