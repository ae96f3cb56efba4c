// The pieces every part of the analytics dashboard is built from: labels, pills, the titled
// panel on a hover card and the pair of panels side by side or stacked.
#pragma once

#include <gtkmm.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace velmorin::analytics {

// The gap between the page's sections and between the panels of a pair.
inline constexpr int kSectionGap = 16;

// A start-aligned label with these style classes.
Gtk::Label* label(const Glib::ustring& text, std::initializer_list<const char*> classes = {});

// A small rounded label in a colour on a 14 % fill of it (`color` is a CSS colour).
Gtk::Label* pill(const Glib::ustring& text, const std::string& color);

// A titled panel (with an optional subtitle) on a hover card around `content` (managed).
Gtk::Widget* panel(const Glib::ustring& title, const std::optional<Glib::ustring>& subtitle, Gtk::Widget* content);

// Two panels side by side in the wide arrangement, else one above the other; `second` may be
// null.
Gtk::Widget* pair(Gtk::Widget* first, Gtk::Widget* second, bool wide);

}  // namespace velmorin::analytics
