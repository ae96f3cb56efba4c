/*
 * Cairo helpers for hand-drawn widgets: colours from the theme or from packed ARGB values, rounded
 * paths and 10 px text. Canvas hands each draw to its paint function with the allocated size, and
 * redraws on style or direction changes, so paint code that reads themeColor or isRtl runs again.
 */
#include "core/ui/painting.h"

#include <algorithm>
#include <cmath>

namespace velmorin {

Gdk::RGBA themeColor(Gtk::Widget& widget, const char* name) {
  Gdk::RGBA color;
  if (!widget.get_style_context()->lookup_color(name, color)) color.set_rgba(0.5, 0.5, 0.5, 1.0);
  return color;
}

Gdk::RGBA argbColor(std::uint32_t argb) {
  Gdk::RGBA color;
  // Each byte is scaled to [0, 1]: 0x80FF0000 gives red 1, green and blue 0, and alpha 128/255,
  // about 0.5.
  color.set_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                 ((argb >> 24) & 0xFF) / 255.0);
  return color;
}

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color, double alpha) {
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha() * alpha);
}

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  // Negative radii become 0 and large ones are cut to half the shorter side: w 20, h 10, r 8 gives
  // r 5, a pill shape.
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  // Starting a new sub-path means no line joins the previous current point to the first arc.
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

bool isRtl(const Gtk::Widget& widget) { return widget.get_direction() == Gtk::TEXT_DIR_RTL; }

void drawSmallText(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, double x,
                   double y, TextAlign align, const Gdk::RGBA& color) {
  if (text.empty()) return;
  auto layout = widget.create_pango_layout(text);
  Pango::FontDescription font = widget.get_style_context()->get_font();
  font.set_absolute_size(10 * PANGO_SCALE);
  layout->set_font_description(font);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  double left = x;
  // For a text 30 px wide at x 100, centre starts it at 85 and end at 70; y is the top of the
  // layout, not its baseline.
  if (align == TextAlign::center) left = x - w / 2.0;
  if (align == TextAlign::end) left = x - w;
  setSource(cr, color);
  cr->move_to(left, y);
  layout->show_in_cairo_context(cr);
}

Canvas::Canvas(int width, int height, Paint paint) : paint_(std::move(paint)) {
  set_size_request(width, height);
  signal_style_updated().connect([this] { queue_draw(); });
}

bool Canvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  paint_(*this, cr, get_allocated_width(), get_allocated_height());
  return true;
}

void Canvas::on_direction_changed(Gtk::TextDirection previous) {
  Gtk::DrawingArea::on_direction_changed(previous);
  queue_draw();
}

}  // namespace velmorin
