// A menu button whose entries are built each time it opens: an icon, a title, an optional
// trailing count and a mark on the current entry.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

namespace velmorin {

struct MenuEntry {
  Gtk::Widget* icon = nullptr;  // managed; none for no icon
  Glib::ustring title;
  Glib::ustring trailing;  // shown in bold primary colour when not empty
  bool current = false;
  std::function<void()> onChoose;
};

class PopoverMenuButton : public Gtk::MenuButton {
 public:
  PopoverMenuButton();
  // Called when the menu opens, for the entries to show.
  void setEntries(std::function<std::vector<MenuEntry>()> entries) { entries_ = std::move(entries); }
  // The entry buttons of the open menu (for tests and keyboard users alike).
  std::vector<Gtk::Button*> entryButtons() const { return buttons_; }

 private:
  void rebuild();

  std::function<std::vector<MenuEntry>()> entries_;
  Gtk::Popover popover_;
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
  std::vector<Gtk::Button*> buttons_;
};

}  // namespace velmorin
