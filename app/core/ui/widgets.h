// Small building blocks shared by the views.
#pragma once

#include <gtkmm.h>

#include <string>

namespace velmorin {

// A bundled outlined icon ("mail", "visibility", ...) at `size` pixels, coloured like text.
Gtk::Image* makeIcon(const std::string& name, int size = 20);
void setIcon(Gtk::Image& image, const std::string& name, int size = 20);

// Adds CSS classes to a widget's style context.
void addClasses(Gtk::Widget& widget, std::initializer_list<const char*> classes);

// Gives a control the name assistive technology reads out.
void setAccessibleName(Gtk::Widget& widget, const Glib::ustring& name);

// A button with an icon and an optional label.
Gtk::Button* makeButton(const Glib::ustring& label, const std::string& icon = {},
                        std::initializer_list<const char*> classes = {});
void setButtonContent(Gtk::Button& button, const Glib::ustring& label, const std::string& icon = {});

// An icon-only button with a tooltip that is also its accessible name.
Gtk::Button* makeIconButton(const std::string& icon, const Glib::ustring& tooltip, int size = 20);

// Installs a screen's own CSS once per process. Rules may use the theme's named colours
// (@primary, @surfaceContainer, @onSurfaceVariant, @hoverColor, ...), which follow theme changes.
void installCss(const std::string& name, const std::string& css);

// Takes `child` out of `container` and deletes it once the handler running now has returned
// (it may be one of the child's own). A removed managed widget is not deleted by gtkmm, so a
// view that rebuilds its content discards what it takes out rather than only removing it.
void discardChild(Gtk::Container& container, Gtk::Widget& child);
void discardChildren(Gtk::Container& container);

// Registers the bundled icons with the icon theme (once).
void registerBundledIcons();

}  // namespace velmorin
