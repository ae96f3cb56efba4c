// A column of at most a given width, centred in whatever width it gets.
#pragma once

#include <gtkmm.h>

#include <functional>

namespace velmorin {

// Lays its child out at most `maxWidth` wide, centred, inside `padding` on every side, and
// reports each width it is given to `onWidth` (may be empty).
class CenteredColumn : public Gtk::EventBox {
 public:
  CenteredColumn(int maxWidth, int padding, std::function<void(int)> onWidth);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int childWidth(int width) const;

  int maxWidth_;
  int padding_;
  std::function<void(int)> onWidth_;
};

}  // namespace velmorin
