/*
 * Paints a service's avatar: a rounded square tinted with the service's brand color, holding a
 * server glyph for the "other" service or else the service's badge text, with an optional status
 * dot at the bottom-right. A dark theme, judged from the luminance of the "surface" style color,
 * gets a stronger fill and a foreground lightened toward white. ServiceQuickPick lays out the
 * quick-pick services as chip buttons, each with a small avatar and the name, and reports the
 * picked id through its callback.
 */
#include "features/accounts/provider_avatar.h"

#include <cmath>
#include <cstdio>

#include "core/ui/painting.h"
#include "core/ui/widgets.h"

namespace velmorin {

namespace {
struct Rgb {
  double r, g, b;
};
// Bits 16–23 are red, 8–15 green and 0–7 blue, and the top byte is ignored: 0xFF3366CC gives 0.2,
// 0.4 and 0.8.
Rgb rgbOf(std::uint32_t argb) {
  return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0};
}

// The server glyph at `size` pixels in `color`. The last one drawn is kept: rows draw the same
// glyph again and again.
Glib::RefPtr<Gdk::Pixbuf> serverGlyph(int size, Rgb color) {
  // One cached pixbuf shared by every avatar; a call with another size or color replaces it, and
  // colors must match exactly as doubles.
  static int keptSize = 0;
  static Rgb keptColor{};
  static Glib::RefPtr<Gdk::Pixbuf> kept;
  if (kept && keptSize == size && keptColor.r == color.r && keptColor.g == color.g && keptColor.b == color.b) {
    return kept;
  }
  auto info = Gtk::IconTheme::get_default()->lookup_icon(bundledIcon("dns", size), size, Gtk::ICON_LOOKUP_FORCE_SIZE);
  if (!info) return {};
  Gdk::RGBA rgba;
  rgba.set_rgba(color.r, color.g, color.b, 1.0);
  bool wasSymbolic = false;
  try {
    // All four symbolic colors are the same, so the whole glyph takes one color. A failed load
    // leaves kept empty, so the next call loads again.
    kept = info.load_symbolic(rgba, rgba, rgba, rgba, wasSymbolic);
  } catch (const Glib::Error&) {
    kept.reset();
  }
  keptSize = size;
  keptColor = color;
  return kept;
}

void installQuickPickCss() {
  installCss("service-quick-pick", R"(
.service-chip {
  border-radius: 20px;
  border: 1px solid alpha(@outline, 0.5);
  background-color: @surfaceContainerLow;
  padding: 4px 12px 4px 6px;
}
.service-chip:hover { background-color: @hoverColor; }
flowboxchild.service-chip-slot { padding: 0; background: none; }
)");
}
}  // namespace

std::string cssRgba(std::uint32_t argb, double alpha) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "rgba(%u,%u,%u,%.3f)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                alpha);
  return buffer;
}

ProviderAvatar::ProviderAvatar(MailServiceInfo service, int size, std::optional<std::uint32_t> statusColor)
    : service_(std::move(service)), size_(size), statusColor_(statusColor) {
  // The status dot sticks out beyond the square; room for it keeps it unclipped.
  set_size_request(size_ + 2, size_ + 2);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  setTooltip(*this, service_.name);
  get_accessible()->set_name(service_.name);
}

void ProviderAvatar::setService(MailServiceInfo service) {
  if (service.id == service_.id && service.name == service_.name) return;
  service_ = std::move(service);
  setTooltip(*this, service_.name);
  get_accessible()->set_name(service_.name);
  queue_draw();
}

void ProviderAvatar::setStatusColor(std::optional<std::uint32_t> color) {
  statusColor_ = color;
  queue_draw();
}

bool ProviderAvatar::darkTheme() const {
  Gdk::RGBA surface;
  auto context = const_cast<ProviderAvatar*>(this)->get_style_context();
  if (!context->lookup_color("surface", surface)) return false;
  // Rec. 709 luma of the theme's surface color; below one half counts as dark, and a theme without
  // that color counts as light. The const_cast is needed because get_style_context is not const.
  const double luminance = 0.2126 * surface.get_red() + 0.7152 * surface.get_green() + 0.0722 * surface.get_blue();
  return luminance < 0.5;
}

bool ProviderAvatar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double size = size_;
  const bool dark = darkTheme();
  const Rgb brand = rgbOf(service_.color);
  Rgb fg = brand;
  // In a dark theme each channel moves 30% toward white: 0.2 becomes 0.2 + 0.8 × 0.3 = 0.44.
  if (dark) fg = {brand.r + (1 - brand.r) * 0.3, brand.g + (1 - brand.g) * 0.3, brand.b + (1 - brand.b) * 0.3};

  // The corner radius is 0.3 of the side, and the brand tint is stronger on dark surfaces.
  roundedRect(cr, 0, 0, size, size, 0.3 * size);
  cr->set_source_rgba(brand.r, brand.g, brand.b, dark ? 0.24 : 0.14);
  cr->fill();

  if (service_.id == "other") {
    // The glyph is drawn at half the side and centred: at size 40 it is 20 pixels.
    if (auto pixbuf = serverGlyph(static_cast<int>(std::lround(0.5 * size)), fg)) {
      const double x = (size - pixbuf->get_width()) / 2.0;
      const double y = (size - pixbuf->get_height()) / 2.0;
      Gdk::Cairo::set_source_pixbuf(cr, pixbuf, x, y);
      cr->paint();
    }
  } else if (!service_.badge.empty()) {
    // g_utf8_strlen counts characters, not bytes; one character is set at 0.46 of the size and
    // longer badges at 0.36, so at 40 pixels that is 18.4 against 14.4. Pango absolute sizes are
    // in Pango units, hence PANGO_SCALE.
    const bool single = g_utf8_strlen(service_.badge.c_str(), -1) <= 1;
    auto layout = create_pango_layout(service_.badge);
    Pango::FontDescription font = get_style_context()->get_font();
    font.set_weight(Pango::WEIGHT_BOLD);
    font.set_absolute_size((single ? 0.46 : 0.36) * size * PANGO_SCALE);
    layout->set_font_description(font);
    int width = 0;
    int height = 0;
    layout->get_pixel_size(width, height);
    cr->set_source_rgb(fg.r, fg.g, fg.b);
    cr->move_to((size - width) / 2.0, (size - height) / 2.0);
    layout->show_in_cairo_context(cr);
  }

  if (statusColor_) {
    const double diameter = 0.3 * size;
    const double radius = diameter / 2;
    // Bottom-right, 2 pixels beyond the square's right and bottom edges.
    const double cx = size + 2 - radius;
    const double cy = size + 2 - radius;
    Gdk::RGBA surface;
    if (!get_style_context()->lookup_color("surface", surface)) surface.set_rgba(1, 1, 1, 1);
    // A ring in the surface color, 2 pixels wider than the dot, is painted first, under the dot;
    // at size 40 the dot has radius 6 at (36, 36) on a ring of radius 8. White is used when no
    // surface color is defined.
    cr->arc(cx, cy, radius + 2, 0, 2 * M_PI);
    cr->set_source_rgba(surface.get_red(), surface.get_green(), surface.get_blue(), 1.0);
    cr->fill();
    const Rgb dot = rgbOf(*statusColor_);
    cr->arc(cx, cy, radius, 0, 2 * M_PI);
    cr->set_source_rgb(dot.r, dot.g, dot.b);
    cr->fill();
  }
  return true;
}

ServiceQuickPick::ServiceQuickPick(std::function<void(const std::string&)> onPick) : onPick_(std::move(onPick)) {
  installQuickPickCss();
  set_selection_mode(Gtk::SELECTION_NONE);
  set_halign(Gtk::ALIGN_CENTER);
  set_row_spacing(8);
  set_column_spacing(8);
  set_homogeneous(false);
  set_max_children_per_line(8);
  for (const MailServiceInfo& service : quickPickServices()) {
    auto* chip = Gtk::make_managed<Gtk::Button>();
    addClasses(*chip, {"service-chip"});
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    content->pack_start(*Gtk::make_managed<ProviderAvatar>(service, 22), Gtk::PACK_SHRINK);
    content->pack_start(*Gtk::make_managed<Gtk::Label>(service.name), Gtk::PACK_SHRINK);
    chip->add(*content);
    setAccessibleName(*chip, service.name);
    const std::string id = service.id;
    // The id is copied into the lambda, so each chip reports its own service.
    chip->signal_clicked().connect([this, id] {
      if (onPick_) onPick_(id);
    });
    add(*chip);
    // A FlowBox wraps each added child in a FlowBoxChild; the chip's parent is that wrapper,
    // tagged so the CSS rule clears its padding and background.
    if (auto* slot = chip->get_parent()) addClasses(*slot, {"service-chip-slot"});
  }
  show_all();
}

}  // namespace velmorin
