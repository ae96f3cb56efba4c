/*
 * A menu button whose popover rows are rebuilt from the entries callback each time it is toggled
 * on, and a round badge drawing a coloured disc with centred bold text and an optional status dot
 * in its lower right corner.
 */
#include "features/mail/popover_menu.h"

#include "core/ui/widgets.h"

namespace velmorin {

namespace {
// The entry-count and entry-current classes colour a row's trailing text and its check mark in the
// primary colour.
const char* kCss = R"(
.popover-menu button { border-radius: 8px; padding: 8px 12px; color: @onSurface; }
.popover-menu .entry-count { color: @primary; font-weight: 700; font-size: 12pt; }
.popover-menu .entry-current { color: @primary; }
)";
}  // namespace

PopoverMenuButton::PopoverMenuButton() {
  installCss("popover-menu", kCss);
  addClasses(popover_, {"popover-menu"});
  box_.set_margin_top(6);
  box_.set_margin_bottom(6);
  box_.set_margin_start(6);
  box_.set_margin_end(6);
  popover_.add(box_);
  box_.show();
  set_popover(popover_);
  popover_.set_relative_to(*this);
  popover_.set_position(Gtk::POS_BOTTOM);
  // Rebuilding on each opening shows the entries as they are now, not as they were when the menu
  // was made.
  signal_toggled().connect([this] {
    if (get_active()) rebuild();
  });
}

void PopoverMenuButton::rebuild() {
  for (Gtk::Widget* child : box_.get_children()) box_.remove(*child);  // managed: destroyed
  buttons_.clear();
  // Without an entries callback the popover opens empty.
  if (!entries_) return;
  // Each entry's onChoose is moved into its button, so the list returned here is used up by this
  // rebuild.
  for (MenuEntry& entry : entries_()) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    if (entry.icon != nullptr) line->pack_start(*entry.icon, Gtk::PACK_SHRINK);
    auto* title = Gtk::make_managed<Gtk::Label>(entry.title);
    title->set_xalign(0);
    line->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    if (!entry.trailing.empty()) {
      auto* count = Gtk::make_managed<Gtk::Label>(entry.trailing);
      addClasses(*count, {"entry-count"});
      line->pack_start(*count, Gtk::PACK_SHRINK);
    }
    // Every row gets a check mark, invisible unless current, so titles and counts line up across
    // rows.
    auto* mark = makeIcon("check", 18);
    addClasses(*mark, {"entry-current"});
    mark->set_opacity(entry.current ? 1.0 : 0.0);
    line->pack_start(*mark, Gtk::PACK_SHRINK);
    button->add(*line);
    setAccessibleName(*button, entry.title);
    if (entry.current) addClasses(*button, {"current"});
    // The popover closes and the button is untoggled before the choice runs.
    button->signal_clicked().connect([this, choose = std::move(entry.onChoose)] {
      popover_.popdown();
      set_active(false);
      if (choose) choose();
    });
    box_.pack_start(*button, Gtk::PACK_SHRINK);
    buttons_.push_back(button);
  }
  box_.show_all();
}

MailboxBadge::MailboxBadge(int size) : size_(size) {
  set_size_request(size, size);
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_CENTER);
}

void MailboxBadge::set(std::string badge, std::uint32_t color, std::optional<Gdk::RGBA> status) {
  badge_ = std::move(badge);
  color_ = color;
  status_ = status;
  queue_draw();
}

bool MailboxBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double size = size_;
  cr->arc(size / 2, size / 2, size / 2, 0, 2 * M_PI);
  // The colour is read as 0xRRGGBB: 0x3366CC gives 0.2, 0.4 and 0.8.
  cr->set_source_rgb(((color_ >> 16) & 0xFF) / 255.0, ((color_ >> 8) & 0xFF) / 255.0, (color_ & 0xFF) / 255.0);
  cr->fill();
  auto layout = create_pango_layout(badge_);
  Pango::FontDescription font;
  font.set_weight(Pango::WEIGHT_BOLD);
  // The text is 42% of the badge: a 40 px badge gets 16.8 px type.
  font.set_absolute_size(size * 0.42 * PANGO_SCALE);
  layout->set_font_description(font);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  cr->set_source_rgb(1, 1, 1);
  cr->move_to((size - w) / 2, (size - h) / 2);
  layout->show_in_cairo_context(cr);
  if (status_) {
    // The dot's radius is 16% of the size but at least 3: 6.4 for 40 px, 3 for 16 px.
    const double r = std::max(3.0, size * 0.16);
    // A ring 1.5 px wider in the theme's surface colour separates the dot from the disc, drawn
    // only when the theme defines that colour.
    cr->arc(size - r, size - r, r + 1.5, 0, 2 * M_PI);
    Gdk::RGBA surface;
    if (get_style_context()->lookup_color("surface", surface)) {
      cr->set_source_rgb(surface.get_red(), surface.get_green(), surface.get_blue());
      cr->fill();
    }
    cr->arc(size - r, size - r, r, 0, 2 * M_PI);
    cr->set_source_rgb(status_->get_red(), status_->get_green(), status_->get_blue());
    cr->fill();
  }
  return true;
}

}  // namespace velmorin
