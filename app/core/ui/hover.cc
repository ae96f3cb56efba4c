/*
 * A card that draws its own rounded background, border and shadow, all driven by one hover value,
 * shown_, between 0 and 1. Enter and leave events call setHovered, which starts at most one
 * frame-clock tick that eases from the value on screen to the target over kHoverMs. on_draw
 * derives the lift, shadow strength, tint and border colour from that value and draws the child
 * shifted by the same lift. on_size_allocate widens the clip so the shadow, drawn outside the
 * allocation, is painted.
 */
#include "core/ui/hover.h"

#include "core/easing.h"
#include "core/ui/painting.h"
#include "core/ui/widgets.h"

namespace velmorin {

namespace {

constexpr double kHoverMs = 240;
constexpr double kShadowBlur = 18;
constexpr double kShadowOffset = 6;
// Pixels the card and its content rise at full hover.
constexpr double kLift = 2;

}  // namespace

HoverSurface::HoverSurface(int start, int top, int end, int bottom) {
  set_visible_window(false);
  set_above_child(false);
  // A windowless event box still needs these crossing events to follow the pointer.
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  setMargins(inner_, start, top, end, bottom);
  add(inner_);
  signal_style_updated().connect([this] { queue_draw(); });
}

HoverSurface::~HoverSurface() {
  // Destroyed with the toolkit object, the callbacks went with it.
  if (tick_ != 0 && gobj() != nullptr) remove_tick_callback(tick_);
}

double HoverSurface::look() const { return shown_; }

void HoverSurface::setHovered(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  // Starting from the value on screen lets a reversal mid-animation turn back smoothly instead of
  // jumping.
  from_ = shown_;
  to_ = hovered ? 1.0 : 0.0;
  startUs_ = -1;
  // A tick already running keeps going and picks up the new from_, to_ and the reset start time on
  // its next frame.
  if (tick_ != 0) return;
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (startUs_ < 0) startUs_ = now;
    // 120 ms after the first frame, t is 0.5.
    const double t = (now - startUs_) / 1000.0 / kHoverMs;
    shown_ = from_ + (to_ - from_) * easeOutCubic(t);
    queue_draw();
    if (t < 1) return true;
    // t can pass 1 on the last frame, so the value is set to the target exactly.
    shown_ = to_;
    tick_ = 0;
    return false;
  });
}

void HoverSurface::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  // The lift and the shadow reach outside the card.
  Gtk::Allocation clip(allocation.get_x() - static_cast<int>(kShadowBlur),
                       allocation.get_y() - static_cast<int>(kShadowBlur),
                       allocation.get_width() + 2 * static_cast<int>(kShadowBlur),
                       allocation.get_height() + static_cast<int>(2 * kShadowBlur + kShadowOffset));
  // Joining keeps whatever extra clip the children already need. With blur 18 and offset 6, the
  // card's own clip grows by 36 px in width and 42 px in height.
  clip.join(get_clip());
  set_clip(clip);
}

bool HoverSurface::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double t = look();
  const double y = -kLift * t;
  constexpr double radius = 18;
  if (t > 0) {
    // A soft shadow from stacked translucent outlines.
    constexpr int layers = 8;
    for (int i = layers; i >= 1; --i) {
      // spread goes from 9 px down to 1.125 px. Drawing the widest first stacks eight faint fills,
      // each at 0.14·t/8 alpha, into a shadow that is darkest close to the card.
      const double spread = kShadowBlur * i / layers / 2;
      roundedRect(cr, -spread, y + kShadowOffset - spread, w + 2 * spread, h + 2 * spread, radius + spread);
      cr->set_source_rgba(0, 0, 0, 0.14 * t / layers);
      cr->fill();
    }
  }
  const Gdk::RGBA fill = themeColor(*this, "surfaceContainerLow");
  const Gdk::RGBA primary = themeColor(*this, "primary");
  const Gdk::RGBA outline = themeColor(*this, "outline");
  // The half-pixel inset keeps the 1 px border on pixel boundaries.
  roundedRect(cr, 0.5, y + 0.5, w - 1, h - 1, radius);
  setSource(cr, fill);
  cr->fill_preserve();
  // A primary wash of at most 4 % over the fill, growing with the hover value.
  setSource(cr, primary, 0.04 * t);
  cr->fill_preserve();
  // Border: outline at 40 % at rest, primary at 35 % while hovered.
  const double r = outline.get_red() + (primary.get_red() - outline.get_red()) * t;
  const double g = outline.get_green() + (primary.get_green() - outline.get_green()) * t;
  const double b = outline.get_blue() + (primary.get_blue() - outline.get_blue()) * t;
  cr->set_source_rgba(r, g, b, 0.40 + (0.35 - 0.40) * t);
  cr->set_line_width(1);
  cr->stroke();
  // The content moves with the card; only its drawing, so that hovering never relayouts.
  cr->save();
  cr->translate(0, y);
  Gtk::EventBox::on_draw(cr);
  cr->restore();
  return true;
}

bool HoverSurface::on_enter_notify_event(GdkEventCrossing* event) {
  setHovered(true);
  return Gtk::EventBox::on_enter_notify_event(event);
}

bool HoverSurface::on_leave_notify_event(GdkEventCrossing* event) {
  // Moving onto a child inside the card sends a leave with GDK_NOTIFY_INFERIOR; ignoring it keeps
  // the card hovered.
  if (event->detail != GDK_NOTIFY_INFERIOR) setHovered(false);
  return Gtk::EventBox::on_leave_notify_event(event);
}

}  // namespace velmorin
