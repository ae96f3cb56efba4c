/*
 * Draws a sender's avatar: a circle whose diameter is size, filled at 18% opacity with a colour
 * adjusted to the theme, and the initials centred on it in the same colour at full opacity.
 * senderAvatarColor keeps only the hue of the sender's colour and sets a fixed saturation and
 * lightness, lighter when the theme's surface colour is dark.
 */
#include "core/ui/sender_avatar.h"

#include <algorithm>
#include <cmath>

#include "core/mail_display.h"
#include "core/ui/widgets.h"

namespace velmorin {

namespace {

// Whether the theme in effect is dark, read from its surface colour.
bool themeIsDark(Gtk::Widget& widget) {
  Gdk::RGBA surface;
  // A theme without a surface colour counts as dark. Otherwise a surface is dark when its weighted
  // luminance is below 0.5, with green weighing most.
  if (!widget.get_style_context()->lookup_color("surface", surface)) return true;
  return 0.2126 * surface.get_red() + 0.7152 * surface.get_green() + 0.0722 * surface.get_blue() < 0.5;
}

}  // namespace

Gdk::RGBA senderAvatarColor(std::uint32_t argb, bool dark) {
  const double r = ((argb >> 16) & 0xFF) / 255.0;
  const double g = ((argb >> 8) & 0xFF) / 255.0;
  const double b = (argb & 0xFF) / 255.0;
  const double maxC = std::max({r, g, b});
  const double minC = std::min({r, g, b});
  const double delta = maxC - minC;
  double hue = 0;
  if (delta > 0) {
    if (maxC == r) {
      // fmod keeps the sign, so a colour where red dominates and blue exceeds green gives a
      // negative hue, which is moved into range below.
      hue = 60.0 * std::fmod((g - b) / delta, 6.0);
    } else if (maxC == g) {
      hue = 60.0 * ((b - r) / delta + 2.0);
    } else {
      hue = 60.0 * ((r - g) / delta + 4.0);
    }
  }
  if (hue < 0) hue += 360.0;
  const double saturation = 0.32;
  const double lightness = dark ? 0.72 : 0.35;
  // For example, 0xFF0000FF in a light theme gives hue 240, chroma 0.7 × 0.32 = 0.224, x 0 and m
  // 0.238, so the result is (0.238, 0.238, 0.462).
  const double chroma = (1.0 - std::fabs(2.0 * lightness - 1.0)) * saturation;
  const double x = chroma * (1.0 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1.0));
  const double m = lightness - chroma / 2.0;
  double rr = 0, gg = 0, bb = 0;
  if (hue < 60) {
    rr = chroma, gg = x;
  } else if (hue < 120) {
    rr = x, gg = chroma;
  } else if (hue < 180) {
    gg = chroma, bb = x;
  } else if (hue < 240) {
    gg = x, bb = chroma;
  } else if (hue < 300) {
    rr = x, bb = chroma;
  } else {
    rr = chroma, bb = x;
  }
  Gdk::RGBA color;
  color.set_rgba(rr + m, gg + m, bb + m, 1.0);
  return color;
}

SenderAvatar::SenderAvatar(const std::string& from, int size) : size_(size) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_START);
  setFrom(from);
}

void SenderAvatar::setFrom(const std::string& from) {
  auto initials = senderInitials(from);
  auto color = senderColor(from);
  // When the initials and the colour are both unchanged, no redraw is queued.
  if (initials == initials_ && color == color_) return;
  initials_ = std::move(initials);
  color_ = color;
  queue_draw();
}

bool SenderAvatar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The theme is read at every draw, so the colour follows the theme in effect at drawing time.
  const Gdk::RGBA base = senderAvatarColor(color_, themeIsDark(*this));
  const double width = get_allocated_width();
  const double height = get_allocated_height();
  const double radius = size_ / 2.0;
  cr->arc(width / 2.0, height / 2.0, radius, 0, 2 * M_PI);
  cr->set_source_rgba(base.get_red(), base.get_green(), base.get_blue(), 0.18);
  cr->fill();

  auto layout = create_pango_layout(initials_);
  Pango::FontDescription font;
  font.set_weight(Pango::WEIGHT_BOLD);
  // The initials are set at 0.38 of the diameter, 15.2 px at size 40, and are centred using the
  // layout's pixel size.
  font.set_absolute_size(0.38 * size_ * PANGO_SCALE);
  layout->set_font_description(font);
  int textWidth = 0, textHeight = 0;
  layout->get_pixel_size(textWidth, textHeight);
  cr->set_source_rgba(base.get_red(), base.get_green(), base.get_blue(), 1.0);
  cr->move_to((width - textWidth) / 2.0, (height - textHeight) / 2.0);
  layout->show_in_cairo_context(cr);
  return true;
}

}  // namespace velmorin
