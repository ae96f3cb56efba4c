// The entrance of a section: its content fades in while sliding up into place.
#pragma once

#include <gtkmm.h>

namespace velmorin {

// Fades its child in while sliding it up by `offset` pixels, once each time it is shown.
class FadeSlideIn : public Gtk::EventBox {
 public:
  FadeSlideIn(double delayMs, double offset);
  ~FadeSlideIn() override;
  void setContent(Gtk::Widget* content);  // managed; replaces (and destroys) the previous one
  double progress() const { return progress_; }
  bool ran() const { return ran_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void apply();

  double delayMs_;
  double offset_;
  double progress_ = 0;
  bool ran_ = false;
  gint64 startUs_ = -1;
  guint tick_ = 0;
};

}  // namespace velmorin
