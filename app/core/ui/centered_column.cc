/*
 * A single-child event box that uses height-for-width layout, caps its child at maxWidth_ and
 * centres it horizontally inside padding_ on every side. Size queries and allocation both go
 * through childWidth(), so the width used to measure the child's height is the width it finally
 * gets. After each allocation it reports the full width it was given to onWidth_.
 */
#include "core/ui/centered_column.h"

#include <algorithm>

namespace velmorin {

CenteredColumn::CenteredColumn(int maxWidth, int padding, std::function<void(int)> onWidth)
    : maxWidth_(maxWidth), padding_(padding), onWidth_(std::move(onWidth)) {
  // Without a visible window the box paints no background of its own behind the child.
  set_visible_window(false);
}

Gtk::SizeRequestMode CenteredColumn::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void CenteredColumn::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 2 * padding_;
  if (const Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
    int childMin = 0, childNat = 0;
    child->get_preferred_width(childMin, childNat);
    minimum += childMin;
    // The natural width is the child's natural width capped at maxWidth_, but never below its
    // minimum. With padding 16, a child of 200 minimum and 900 natural, and a maximum of 600, this
    // gives 232 and 632.
    natural += std::max(childMin, std::min(childNat, maxWidth_));
  }
}

void CenteredColumn::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 2 * padding_;
  if (const Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
    int childMin = 0, childNat = 0;
    child->get_preferred_height_for_width(childWidth(width), childMin, childNat);
    minimum += childMin;
    natural += childNat;
  }
}

void CenteredColumn::get_preferred_height_vfunc(int& minimum, int& natural) const {
  // With no width known, height is measured as if the column had its full capped width.
  get_preferred_height_for_width_vfunc(maxWidth_ + 2 * padding_, minimum, natural);
}

void CenteredColumn::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  if (Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
    const int width = childWidth(allocation.get_width());
    // Leftover width is split evenly on both sides; the height loses both paddings but stays at
    // least 1.
    Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y() + padding_,
                          width, std::max(1, allocation.get_height() - 2 * padding_));
    child->size_allocate(inner);
  }
  if (onWidth_) onWidth_(allocation.get_width());
}

int CenteredColumn::childWidth(int width) const {
  int childMin = 0, childNat = 0;
  if (const Gtk::Widget* child = get_child()) child->get_preferred_width(childMin, childNat);
  // With padding 16 and a maximum of 600, a width of 500 gives min(600, 468) = 468. A width of 100
  // gives max(200, 68) = 200 for a child of minimum 200, so the child overflows rather than shrink
  // below its minimum.
  return std::max(childMin, std::min(maxWidth_, width - 2 * padding_));
}

}  // namespace velmorin
