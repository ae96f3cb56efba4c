/*
 * Small builders shared by the dashboard's sections: a start-aligned label, a coloured pill, a
 * titled panel on a hover card and a pair of panels. Each returns a managed widget, owned by the
 * container it is packed into.
 */
#include "features/mail/analytics/panel.h"

#include "core/ui/hover.h"
#include "core/ui/widgets.h"

namespace velmorin::analytics {

Gtk::Label* label(const Glib::ustring& text, std::initializer_list<const char*> classes) {
  auto* widget = Gtk::make_managed<Gtk::Label>(text);
  widget->set_xalign(0);
  addClasses(*widget, classes);
  return widget;
}

Gtk::Label* pill(const Glib::ustring& text, const std::string& color) {
  auto* widget = label(text, {"analytics-pill"});
  widget->set_valign(Gtk::ALIGN_CENTER);
  auto provider = Gtk::CssProvider::create();
  try {
    // The colour text is placed straight into the CSS; if it fails to parse, load_from_data throws
    // and the pill keeps its default look. One above application priority lets this rule win over
    // other application-level styles.
    provider->load_from_data(".analytics-pill { color: " + color + "; background-color: alpha(" + color + ", 0.14); }");
    widget->get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  } catch (const Glib::Error&) {
    // Without its colour the pill keeps the text colour.
  }
  return widget;
}

Gtk::Widget* panel(const Glib::ustring& title, const std::optional<Glib::ustring>& subtitle, Gtk::Widget* content) {
  auto* surface = Gtk::make_managed<HoverSurface>(20, 18, 20, 20);
  auto* heading = label(title, {"panel-title"});
  heading->set_ellipsize(Pango::ELLIPSIZE_END);
  surface->inner().pack_start(*heading, Gtk::PACK_SHRINK);
  if (subtitle) {
    auto* sub = label(*subtitle, {"panel-subtitle"});
    sub->set_line_wrap(true);
    sub->set_margin_top(2);
    surface->inner().pack_start(*sub, Gtk::PACK_SHRINK);
  }
  // The 16-pixel top margin separates the content from the title or subtitle.
  content->set_margin_top(16);
  surface->inner().pack_start(*content, Gtk::PACK_SHRINK);
  return surface;
}

Gtk::Widget* pair(Gtk::Widget* first, Gtk::Widget* second, bool wide) {
  // Without a second panel even a wide layout stacks, so a lone panel is not squeezed into half
  // the width.
  const bool sideBySide = wide && second != nullptr;
  auto* box =
      Gtk::make_managed<Gtk::Box>(sideBySide ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, kSectionGap);
  box->set_homogeneous(sideBySide);
  for (Gtk::Widget* panel : {first, second}) {
    if (panel == nullptr) continue;
    panel->set_valign(Gtk::ALIGN_START);
    box->pack_start(*panel, sideBySide ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
  }
  return box;
}

}  // namespace velmorin::analytics
