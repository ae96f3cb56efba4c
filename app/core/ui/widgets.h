// Small building blocks shared by the views.
#pragma once

#include <gtkmm.h>

#include <string>

namespace velmorin {

// A bundled outlined icon ("mail", "visibility", ...) at `size` pixels, coloured like text. The
// image follows its screen's scale.
Gtk::Image* makeIcon(const std::string& name, int size = 20);
void setIcon(Gtk::Image& image, const std::string& name, int size = 20);
// The name of the bundled icon `image` shows, or empty when it shows none.
std::string shownIcon(const Gtk::Image& image);
// A bundled icon drawn for `size` pixels on a screen of `scale` (the drawn size nearest to it),
// coloured like text wherever GTK shows it.
Glib::RefPtr<Gio::Icon> bundledIcon(const std::string& name, int size, int scale = 1);
// Sets an entry's icon at `position` to a bundled icon, or takes it away when `name` is empty.
void setEntryIcon(Gtk::Entry& entry, Gtk::EntryIconPosition position, const std::string& name);

// Adds CSS classes to a widget's style context.
void addClasses(Gtk::Widget& widget, std::initializer_list<const char*> classes);

// An empty start-aligned label that wraps its lines, with these style classes.
Gtk::Label* makeWrappedLabel(std::initializer_list<const char*> classes = {});

// Sets all four margins at once, in the order start, top, end, bottom.
void setMargins(Gtk::Widget& widget, int start, int top, int end, int bottom);

// Gives a control the name assistive technology reads out.
void setAccessibleName(Gtk::Widget& widget, const Glib::ustring& name);
// Sets a widget's tooltip text (empty: none) when it differs from the one it has.
void setTooltip(Gtk::Widget& widget, const Glib::ustring& text);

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

// A column with a largest width: its child is as wide as the space it is given up to
// `maxWidth`, placed in the middle (or at the start) of any space beyond, and narrower with the
// window down to what the child itself needs. Long content never widens it past `maxWidth`.
class MaxWidthBox : public Gtk::Bin {
 public:
  explicit MaxWidthBox(int maxWidth, Gtk::Align align = Gtk::ALIGN_CENTER);
  int maxWidth() const { return maxWidth_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  // The child's width in `available`: all of it up to the largest width, never below the
  // child's own minimum.
  int childWidth(int available) const;

  int maxWidth_;
  Gtk::Align align_;
};

// A spinner that turns only while it is on screen. GTK keeps a started spinner's animation
// running at the display's frame rate while it is hidden too (in a page of a stack not shown,
// under a hidden parent), which wakes the whole program 60 times a second when it is idle.
// It draws its own arc in the text colour, one turn a second, rather than the theme's icon,
// which would need an SVG renderer loaded for it alone.
class Spinner : public Gtk::Spinner {
 public:
  // Whether it turns whenever it is shown.
  void setSpinning(bool spinning);

 protected:
  void on_map() override;
  void on_unmap() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void apply();

  bool spinning_ = false;
  guint tick_ = 0;
};

// `child` in a managed MaxWidthBox; the child fills the column's width.
MaxWidthBox* makeMaxWidth(Gtk::Widget& child, int maxWidth, Gtk::Align align = Gtk::ALIGN_CENTER);

// A back button's arrow, pointing the way back in the text direction of `widget` (left, or
// right from right to left), and turning when that direction changes.
void followBackDirection(Gtk::Image& arrow, Gtk::Widget& widget, int size);
// An icon-only back button (tooltip and accessible name `tooltip`) whose arrow follows the
// text direction.
Gtk::Button* makeBackButton(const Glib::ustring& tooltip, int size = 20);

// A page's top bar (style class "velmorin-topbar") with a back button (tooltip `backTooltip`)
// and the title at its start; the page connects the back button and packs any further
// controls at the bar's end.
struct PageTopBar {
  Gtk::Box* bar = nullptr;
  Gtk::Button* back = nullptr;
  Gtk::Label* title = nullptr;
};
PageTopBar makePageTopBar(const Glib::ustring& backTooltip);

}  // namespace velmorin
