// The hover card that frames the analytics dashboard's panels and key figures.
#pragma once

#include <gtkmm.h>

namespace velmorin {

// A card that lifts, tints its fill and border and casts a shadow while the pointer is over it
// (240 ms, ease-out). `padding` is start, top, end, bottom.
class HoverSurface : public Gtk::EventBox {
 public:
  HoverSurface(int start, int top, int end, int bottom);
  ~HoverSurface() override;
  bool hovered() const { return hovered_; }
  // The padded column that holds the card's content.
  Gtk::Box& inner() { return inner_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;

 private:
  void setHovered(bool hovered);
  double look() const;

  Gtk::Box inner_{Gtk::ORIENTATION_VERTICAL, 0};
  bool hovered_ = false;
  double from_ = 0, to_ = 0;
  gint64 startUs_ = 0;
  guint tick_ = 0;
  double shown_ = 0;
};

}  // namespace velmorin
