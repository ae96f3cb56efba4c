/*
 * An event box that animates its child's entrance each time it is mapped. A frame-clock tick
 * advances progress_ from 0 to 1 through fadeSlideProgress. on_draw paints the child into a group,
 * shifted down by an offset that shrinks to zero, then paints that group with progress_ as alpha.
 * Layout never moves; on_size_allocate widens the clip downward so the shifted drawing is not cut
 * off.
 */
#include "core/ui/fade_slide_in.h"

#include <cmath>

#include "core/easing.h"

namespace velmorin {

namespace {

// Destroys a managed widget (and removes it from its parent).
void destroyWidget(Gtk::Widget* widget) {
  if (widget != nullptr) gtk_widget_destroy(widget->gobj());
}

}  // namespace

FadeSlideIn::FadeSlideIn(double delayMs, double offset) : delayMs_(delayMs), offset_(offset) {
  // With no window of its own, the box paints no background of its own behind the child.
  set_visible_window(false);
}

FadeSlideIn::~FadeSlideIn() {
  // Destroyed with the toolkit object, the callbacks went with it.
  if (tick_ != 0 && gobj() != nullptr) remove_tick_callback(tick_);
}

void FadeSlideIn::setContent(Gtk::Widget* content) {
  destroyWidget(get_child());
  if (content == nullptr) return;
  add(*content);
  content->show_all();
  apply();
}

void FadeSlideIn::apply() { queue_draw(); }

bool FadeSlideIn::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (progress_ >= 1) return Gtk::EventBox::on_draw(cr);
  // Until the delay has passed, nothing of the child is drawn.
  if (progress_ <= 0) return true;
  // Drawn faded and shifted: the layout stays where it ends up.
  cr->push_group();
  // An offset of 12 at progress 0.25 draws the child 9 px below its place.
  cr->translate(0, offset_ * (1 - progress_));
  Gtk::EventBox::on_draw(cr);
  cr->pop_group_to_source();
  cr->paint_with_alpha(progress_);
  return true;
}

void FadeSlideIn::on_map() {
  Gtk::EventBox::on_map();
  progress_ = 0;
  startUs_ = -1;
  apply();
  // A tick left over from an earlier map is replaced, so only one animation runs.
  if (tick_ != 0) remove_tick_callback(tick_);
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (startUs_ < 0) startUs_ = now;
    // The first frame fixes startUs_, so elapsed time counts from the first tick rather than from
    // mapping; frame times are in microseconds.
    const double elapsed = (now - startUs_) / 1000.0;
    progress_ = fadeSlideProgress(elapsed, delayMs_);
    const bool done = elapsed >= delayMs_ + kFadeSlideMs;
    // At the end progress is forced to exactly 1, whatever fadeSlideProgress returned, so on_draw
    // goes back to plain drawing.
    if (done) progress_ = 1;
    apply();
    if (!done) return true;
    ran_ = true;
    tick_ = 0;
    return false;
  });
}

void FadeSlideIn::on_unmap() {
  if (tick_ != 0) remove_tick_callback(tick_);
  tick_ = 0;
  // Reset so the next map replays the entrance from nothing.
  progress_ = 0;
  apply();
  Gtk::EventBox::on_unmap();
}

void FadeSlideIn::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  Gtk::Allocation clip = get_clip();
  // The clip grows only downward, by the offset rounded up to whole pixels, because the child is
  // only ever drawn below its place.
  clip.set_height(clip.get_height() + static_cast<int>(std::ceil(offset_)));
  set_clip(clip);
}

}  // namespace velmorin
