/*
 * A menu button whose popover rows are rebuilt from the entries_ callback each time the button
 * becomes active, so the list shows the state at the moment of opening. Each row is a flat button,
 * and choosing one closes the popover before the entry's action runs.
 */
#include "core/ui/popover_menu.h"

#include "core/ui/widgets.h"

namespace velmorin {

namespace {
const char* kCss = R"(
.popover-menu button { border-radius: 8px; padding: 8px 12px; color: @onSurface; }
.popover-menu .entry-count { color: @primary; font-weight: 700; font-size: 12px; }
.popover-menu .entry-current { color: @primary; }
)";
}  // namespace

PopoverMenuButton::PopoverMenuButton() {
  installCss("popover-menu", kCss);
  addClasses(popover_, {"popover-menu"});
  setMargins(box_, 6, 6, 6, 6);
  popover_.add(box_);
  box_.show();
  set_popover(popover_);
  popover_.set_relative_to(*this);
  popover_.set_position(Gtk::POS_BOTTOM);
  signal_toggled().connect([this] {
    // Only opening rebuilds. The set_active(false) in a row's handler also emits toggled, but then
    // finds the button inactive.
    if (get_active()) rebuild();
  });
}

void PopoverMenuButton::rebuild() {
  // The old rows are removed now and deleted later, and buttons_ is cleared so that it lists only
  // the new rows.
  discardChildren(box_);
  buttons_.clear();
  if (!entries_) return;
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
    auto* mark = makeIcon("check", 18);
    addClasses(*mark, {"entry-current"});
    // Every row packs the check and only hides it with opacity, so all rows keep the same trailing
    // width.
    mark->set_opacity(entry.current ? 1.0 : 0.0);
    line->pack_start(*mark, Gtk::PACK_SHRINK);
    button->add(*line);
    setAccessibleName(*button, entry.title);
    if (entry.current) addClasses(*button, {"current"});
    // onChoose is moved out of the temporary entry into the handler, and it runs only after the
    // menu has closed.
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

}  // namespace velmorin
