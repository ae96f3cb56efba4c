#include "features/mail/analytics_dashboard.h"

#include <algorithm>
#include <cmath>

#include "core/mail_display.h"
#include "core/mail_intelligence.h"
#include "core/mail_provider_catalog.h"
#include "core/ui/sender_avatar.h"
#include "core/ui/widgets.h"
#include "features/accounts/provider_avatar.h"
#include "features/mail/analytics_charts_state.h"
#include "features/mail/analytics_dashboard_state.h"

namespace velmorin {

namespace {

constexpr int kPagePadding = 24;
constexpr int kSectionGap = 16;
constexpr double kHoverMs = 240;
constexpr double kHoverBarMs = 140;
constexpr double kShadowBlur = 18;
constexpr double kShadowOffset = 6;
constexpr double kLift = 2;
constexpr std::uint32_t kFallingGreen = 0xFF2E9E5B;

const char* kCss = R"(
.analytics-dashboard .analytics-hint { color: @onSurfaceVariant; }
.analytics-dashboard .panel-title { font-weight: 600; }
.analytics-dashboard .panel-subtitle { color: @onSurfaceVariant; font-size: 12px; }
.analytics-dashboard .kpi-label { color: @onSurfaceVariant; font-size: 12px; }
.analytics-dashboard .kpi-icon { color: @primary; }
.analytics-dashboard .kpi-number { font-size: 28px; font-weight: 700; letter-spacing: -0.6px; }
.analytics-dashboard .kpi-caption { color: @onSurfaceVariant; font-size: 12px; }
.analytics-dashboard .kpi-caption.falling { color: #2E9E5B; }
.analytics-dashboard .analytics-row { padding: 6px 8px; border-radius: 10px; color: @onSurface; border: none; }
.analytics-dashboard .analytics-row:hover { background-color: @hoverColor; }
.analytics-dashboard .row-muted { color: @onSurfaceVariant; }
.analytics-dashboard .row-share { color: @onSurfaceVariant; font-size: 12px; }
.analytics-dashboard .row-figure { color: @onSurfaceVariant; font-weight: 600; }
.analytics-dashboard .mailbox-tile { background-color: @surface; border-radius: 14px; padding: 12px; }
.analytics-dashboard .mailbox-caption { color: @onSurfaceVariant; font-size: 12px; }
.analytics-dashboard flowbox, .analytics-dashboard flowboxchild { padding: 0; background: none; border: none; }
.analytics-pill { border-radius: 10px; padding: 1px 8px; font-size: 11px; font-weight: 700; }
)";

Gdk::RGBA themeColor(Gtk::Widget& widget, const char* name) {
  Gdk::RGBA color;
  if (!widget.get_style_context()->lookup_color(name, color)) color.set_rgba(0.5, 0.5, 0.5, 1.0);
  return color;
}

Gdk::RGBA argbColor(std::uint32_t argb) {
  Gdk::RGBA color;
  color.set_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                 ((argb >> 24) & 0xFF) / 255.0);
  return color;
}

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color, double alpha = 1.0) {
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha() * alpha);
}

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

enum class Align { start, center, end };

// Draws small chart text (10 px) with its left edge, centre or right edge at x.
void drawText(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, double x, double y,
              Align align, const Gdk::RGBA& color) {
  if (text.empty()) return;
  auto layout = widget.create_pango_layout(text);
  Pango::FontDescription font = widget.get_style_context()->get_font();
  font.set_absolute_size(10 * PANGO_SCALE);
  layout->set_font_description(font);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  double left = x;
  if (align == Align::center) left = x - w / 2.0;
  if (align == Align::end) left = x - w;
  setSource(cr, color);
  cr->move_to(left, y);
  layout->show_in_cairo_context(cr);
}

bool isRtl(const Gtk::Widget& widget) { return widget.get_direction() == Gtk::TEXT_DIR_RTL; }

// A drawing area painted by a function; redrawn when the theme or direction changes.
class Canvas : public Gtk::DrawingArea {
 public:
  using Paint = std::function<void(Canvas&, const Cairo::RefPtr<Cairo::Context>&, double, double)>;
  Canvas(int width, int height, Paint paint) : paint_(std::move(paint)) {
    set_size_request(width, height);
    signal_style_updated().connect([this] { queue_draw(); });
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    paint_(*this, cr, get_allocated_width(), get_allocated_height());
    return true;
  }
  void on_direction_changed(Gtk::TextDirection previous) override {
    Gtk::DrawingArea::on_direction_changed(previous);
    queue_draw();
  }

 private:
  Paint paint_;
};

// A rounded square in a fixed colour.
Canvas* swatch(std::uint32_t argb, int size, double radius) {
  auto* canvas = Gtk::make_managed<Canvas>(size, size, [argb, radius](Canvas&, const auto& cr, double w, double h) {
    roundedRect(cr, 0, 0, w, h, radius);
    setSource(cr, argbColor(argb));
    cr->fill();
  });
  canvas->set_valign(Gtk::ALIGN_CENTER);
  return canvas;
}

// A thin bar filled to `fraction` over a track in the outline colour at 25 %.
Canvas* progressBar(double fraction, std::optional<std::uint32_t> argb) {
  auto* canvas = Gtk::make_managed<Canvas>(-1, 5, [fraction, argb](Canvas& self, const auto& cr, double w, double h) {
    roundedRect(cr, 0, 0, w, h, 3);
    setSource(cr, themeColor(self, "outline"), 0.25);
    cr->fill();
    const double filled = w * std::clamp(fraction, 0.0, 1.0);
    if (filled <= 0) return;
    const double x = isRtl(self) ? w - filled : 0;
    roundedRect(cr, x, 0, filled, h, 3);
    setSource(cr, argb ? argbColor(*argb) : themeColor(self, "primary"));
    cr->fill();
  });
  return canvas;
}

// The key figure's 46-pixel ring: a round-capped arc over a track.
Canvas* ring(double fraction) {
  auto* canvas = Gtk::make_managed<Canvas>(46, 46, [fraction](Canvas& self, const auto& cr, double w, double h) {
    constexpr double stroke = 5;
    const double radius = (std::min(w, h) - stroke) / 2;
    cr->set_line_width(stroke);
    cr->arc(w / 2, h / 2, radius, 0, 2 * M_PI);
    setSource(cr, themeColor(self, "outline"), 0.35);
    cr->stroke();
    const double share = std::clamp(fraction, 0.0, 1.0);
    if (share <= 0) return;
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->arc(w / 2, h / 2, radius, -M_PI / 2, -M_PI / 2 + 2 * M_PI * share);
    setSource(cr, themeColor(self, "primary"));
    cr->stroke();
  });
  canvas->set_valign(Gtk::ALIGN_CENTER);
  return canvas;
}

// A four-pointed sparkle in the primary colour.
Canvas* sparkle(int size) {
  auto* canvas = Gtk::make_managed<Canvas>(size, size, [](Canvas& self, const auto& cr, double w, double h) {
    const double cx = w / 2, cy = h / 2, outer = std::min(w, h) * 0.45, inner = outer * 0.3;
    for (int i = 0; i < 8; ++i) {
      const double angle = -M_PI / 2 + i * M_PI / 4;
      const double r = i % 2 == 0 ? outer : inner;
      const double x = cx + r * std::cos(angle), y = cy + r * std::sin(angle);
      if (i == 0) {
        cr->move_to(x, y);
      } else {
        cr->line_to(x, y);
      }
    }
    cr->close_path();
    setSource(cr, themeColor(self, "primary"));
    cr->fill();
  });
  canvas->set_valign(Gtk::ALIGN_START);
  return canvas;
}

// The categories' stacked bar.
Canvas* stackedBar(std::vector<AnalyticsBucket> buckets) {
  return Gtk::make_managed<Canvas>(-1, 12,
                                   [buckets = std::move(buckets)](Canvas& self, const auto& cr, double w, double h) {
                                     roundedRect(cr, 0, 0, w, h, 6);
                                     cr->clip();
                                     for (const Segment& segment : stackedSegments(buckets, w)) {
                                       const double x = isRtl(self) ? w - segment.x - segment.width : segment.x;
                                       cr->rectangle(x, 0, segment.width, h);
                                       setSource(cr, argbColor(categoryColor(buckets[segment.bucket].label)));
                                       cr->fill();
                                     }
                                   });
}

Gtk::Label* label(const Glib::ustring& text, std::initializer_list<const char*> classes = {}) {
  auto* widget = Gtk::make_managed<Gtk::Label>(text);
  widget->set_xalign(0);
  addClasses(*widget, classes);
  return widget;
}

// A small rounded label in a colour on a 14 % fill of it (`color` is a CSS colour).
Gtk::Label* pill(const Glib::ustring& text, const std::string& color) {
  auto* widget = label(text, {"analytics-pill"});
  widget->set_valign(Gtk::ALIGN_CENTER);
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(".analytics-pill { color: " + color + "; background-color: alpha(" + color + ", 0.14); }");
    widget->get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  } catch (const Glib::Error&) {
    // Without its colour the pill keeps the text colour.
  }
  return widget;
}

// Lays its child out at most `maxWidth` wide, centred, inside `padding` on every side.
class CenteredColumn : public Gtk::EventBox {
 public:
  CenteredColumn(int maxWidth, int padding, std::function<void(int)> onWidth)
      : maxWidth_(maxWidth), padding_(padding), onWidth_(std::move(onWidth)) {
    set_visible_window(false);
  }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = natural = 2 * padding_;
    if (const Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
      int childMin = 0, childNat = 0;
      child->get_preferred_width(childMin, childNat);
      minimum += childMin;
      natural += std::max(childMin, std::min(childNat, maxWidth_));
    }
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    minimum = natural = 2 * padding_;
    if (const Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
      int childMin = 0, childNat = 0;
      child->get_preferred_height_for_width(childWidth(width), childMin, childNat);
      minimum += childMin;
      natural += childNat;
    }
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    get_preferred_height_for_width_vfunc(maxWidth_ + 2 * padding_, minimum, natural);
  }
  void on_size_allocate(Gtk::Allocation& allocation) override {
    Gtk::EventBox::on_size_allocate(allocation);
    if (Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
      const int width = childWidth(allocation.get_width());
      Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y() + padding_,
                            width, std::max(1, allocation.get_height() - 2 * padding_));
      child->size_allocate(inner);
    }
    if (onWidth_) onWidth_(allocation.get_width());
  }

 private:
  int childWidth(int width) const {
    int childMin = 0, childNat = 0;
    if (const Gtk::Widget* child = get_child()) child->get_preferred_width(childMin, childNat);
    return std::max(childMin, std::min(maxWidth_, width - 2 * padding_));
  }

  int maxWidth_;
  int padding_;
  std::function<void(int)> onWidth_;
};

// Destroys a managed widget (and removes it from its parent).
void destroyWidget(Gtk::Widget* widget) {
  if (widget != nullptr) gtk_widget_destroy(widget->gobj());
}

}  // namespace

// ---- HoverSurface

HoverSurface::HoverSurface(int start, int top, int end, int bottom) {
  set_visible_window(false);
  set_above_child(false);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  inner_.set_margin_start(start);
  inner_.set_margin_top(top);
  inner_.set_margin_end(end);
  inner_.set_margin_bottom(bottom);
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
  from_ = shown_;
  to_ = hovered ? 1.0 : 0.0;
  startUs_ = -1;
  if (tick_ != 0) return;
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (startUs_ < 0) startUs_ = now;
    const double t = (now - startUs_) / 1000.0 / kHoverMs;
    shown_ = from_ + (to_ - from_) * easeOutCubic(t);
    queue_draw();
    if (t < 1) return true;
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
      const double spread = kShadowBlur * i / layers / 2;
      roundedRect(cr, -spread, y + kShadowOffset - spread, w + 2 * spread, h + 2 * spread, radius + spread);
      cr->set_source_rgba(0, 0, 0, 0.14 * t / layers);
      cr->fill();
    }
  }
  const Gdk::RGBA fill = themeColor(*this, "surfaceContainerLow");
  const Gdk::RGBA primary = themeColor(*this, "primary");
  const Gdk::RGBA outline = themeColor(*this, "outline");
  roundedRect(cr, 0.5, y + 0.5, w - 1, h - 1, radius);
  setSource(cr, fill);
  cr->fill_preserve();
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
  if (event->detail != GDK_NOTIFY_INFERIOR) setHovered(false);
  return Gtk::EventBox::on_leave_notify_event(event);
}

// ---- FadeSlideIn

FadeSlideIn::FadeSlideIn(double delayMs, double offset) : delayMs_(delayMs), offset_(offset) {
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
  if (progress_ <= 0) return true;
  // Drawn faded and shifted: the layout stays where it ends up.
  cr->push_group();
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
  if (tick_ != 0) remove_tick_callback(tick_);
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (startUs_ < 0) startUs_ = now;
    const double elapsed = (now - startUs_) / 1000.0;
    progress_ = fadeSlideProgress(elapsed, delayMs_);
    const bool done = elapsed >= delayMs_ + kFadeSlideMs;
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
  progress_ = 0;
  apply();
  Gtk::EventBox::on_unmap();
}

void FadeSlideIn::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  Gtk::Allocation clip = get_clip();
  clip.set_height(clip.get_height() + static_cast<int>(std::ceil(offset_)));
  set_clip(clip);
}

// ---- FlowChart

FlowChart::FlowChart(std::vector<AnalyticsBucket> daily, Glib::ustring title) : daily_(std::move(daily)) {
  for (const auto& bucket : daily_) counts_.push_back(bucket.count);
  hover_.assign(daily_.size(), 0.0);
  set_size_request(-1, static_cast<int>(daily_.empty() ? kFlowEmptyHeight : kFlowChartHeight));
  add_events(Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK);
  set_has_tooltip(true);
  signal_query_tooltip().connect([this](int x, int y, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
    const auto text = tooltipAt(x, y);
    if (text) tooltip->set_text(*text);
    return text.has_value();
  });
  signal_style_updated().connect([this] { queue_draw(); });
  setAccessibleName(*this, title);
  get_accessible()->set_description(flowSummary(daily_));
  // Until it is shown the chart stands risen.
  elapsedMs_ = flowRiseMs(daily_.size());
}

FlowChart::~FlowChart() {
  // Destroyed with the toolkit object, the callbacks went with it.
  if (tick_ != 0 && gobj() != nullptr) remove_tick_callback(tick_);
}

double FlowChart::startX(double x) const { return isRtl(*this) ? get_allocated_width() - x : x; }

std::optional<std::string> FlowChart::tooltipAt(double x, double y) const {
  if (daily_.empty() || y < 0 || y >= kFlowChartHeight) return std::nullopt;
  const auto index = flowBarAt(startX(x), daily_.size(), get_allocated_width());
  if (!index) return std::nullopt;
  return flowTooltip(daily_[*index].label, daily_[*index].count);
}

std::vector<double> FlowChart::barHeights() const {
  std::vector<double> heights;
  const FlowLayout layout = flowLayout(counts_, get_allocated_width());
  for (std::size_t i = 0; i < layout.bars.size(); ++i) {
    heights.push_back(layout.bars[i].height * flowBarProgress(elapsedMs_, i));
  }
  return heights;
}

void FlowChart::on_map() {
  Gtk::DrawingArea::on_map();
  elapsedMs_ = 0;
  startUs_ = -1;
  animate();
}

void FlowChart::on_unmap() {
  if (tick_ != 0) remove_tick_callback(tick_);
  tick_ = 0;
  elapsedMs_ = flowRiseMs(daily_.size());
  Gtk::DrawingArea::on_unmap();
}

void FlowChart::animate() {
  if (tick_ != 0) return;
  lastUs_ = -1;
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (startUs_ < 0) startUs_ = now - static_cast<gint64>(elapsedMs_ * 1000);
    const double stepMs = lastUs_ < 0 ? 0 : (now - lastUs_) / 1000.0;
    lastUs_ = now;
    elapsedMs_ = (now - startUs_) / 1000.0;
    bool moving = elapsedMs_ < flowRiseMs(daily_.size());
    for (std::size_t i = 0; i < hover_.size(); ++i) {
      const double target = hoveredBar_ == i ? 1.0 : 0.0;
      const double step = stepMs / kHoverBarMs;
      hover_[i] = target > hover_[i] ? std::min(target, hover_[i] + step) : std::max(target, hover_[i] - step);
      if (hover_[i] != target) moving = true;
    }
    queue_draw();
    if (moving) return true;
    tick_ = 0;
    return false;
  });
}

bool FlowChart::on_motion_notify_event(GdkEventMotion* event) {
  const auto index =
      event->y < kFlowBarArea ? flowBarAt(startX(event->x), daily_.size(), get_allocated_width()) : std::nullopt;
  if (index != hoveredBar_) {
    hoveredBar_ = index;
    animate();
  }
  return false;
}

bool FlowChart::on_leave_notify_event(GdkEventCrossing*) {
  if (hoveredBar_) {
    hoveredBar_.reset();
    animate();
  }
  return false;
}

bool FlowChart::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (daily_.empty()) return true;
  const double w = get_allocated_width();
  const bool rtl = isRtl(*this);
  const Gdk::RGBA primary = themeColor(*this, "primary");
  const Gdk::RGBA muted = themeColor(*this, "onSurfaceVariant");
  const FlowLayout layout = flowLayout(counts_, w);

  cr->rectangle(0, layout.averageY, w, 1);
  setSource(cr, muted, 0.25);
  cr->fill();

  for (std::size_t i = 0; i < layout.bars.size(); ++i) {
    const FlowBar& bar = layout.bars[i];
    const double height = bar.height * flowBarProgress(elapsedMs_, i);
    const double x = rtl ? w - bar.x - bar.width : bar.x;
    if (height > 0) {
      roundedRect(cr, x, kFlowBarArea - height, bar.width, height, 5);
      const double base = barToneOpacity(barTone(daily_[i].label, i, daily_.size()));
      setSource(cr, primary, base + (1.0 - base) * hover_[i]);
      cr->fill();
    }
    const double centre = layout.slotWidth * (static_cast<double>(i) + 0.5);
    drawText(*this, cr, flowAxisLabel(daily_[i].label, i, daily_.size()), rtl ? w - centre : centre,
             kFlowBarArea + kFlowAxisGap, Align::center, muted);
  }
  return true;
}

// ---- Heatmap

Heatmap::Heatmap(std::vector<std::int64_t> cells, std::vector<std::string> weekdays)
    : cells_(std::move(cells)), weekdays_(std::move(weekdays)) {
  weekdays_.resize(7);
  set_size_request(-1, static_cast<int>(cells_.empty() ? kHeatEmptyHeight : heatmapHeight()));
  set_has_tooltip(!cells_.empty());
  signal_query_tooltip().connect([this](int x, int y, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
    const auto text = tooltipAt(x, y);
    if (text) tooltip->set_text(*text);
    return text.has_value();
  });
  signal_style_updated().connect([this] { queue_draw(); });
}

double Heatmap::startX(double x) const { return isRtl(*this) ? get_allocated_width() - x : x; }

std::optional<std::string> Heatmap::tooltipAt(double x, double y) const {
  if (cells_.size() != MailAnalytics::kHeatmapCells) return std::nullopt;
  const auto index = heatCellAt(startX(x), y, get_allocated_width());
  if (!index) return std::nullopt;
  return heatTooltip(weekdays_[static_cast<std::size_t>(*index / 24)], *index % 24,
                     cells_[static_cast<std::size_t>(*index)]);
}

bool Heatmap::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const Gdk::RGBA muted = themeColor(*this, "onSurfaceVariant");
  if (cells_.size() != MailAnalytics::kHeatmapCells) {
    auto layout = create_pango_layout("\u2014");
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    setSource(cr, muted);
    cr->move_to((w - tw) / 2, (h - th) / 2);
    layout->show_in_cairo_context(cr);
    return true;
  }
  const bool rtl = isRtl(*this);
  const Gdk::RGBA primary = themeColor(*this, "primary");
  const Gdk::RGBA outline = themeColor(*this, "outline");
  const std::int64_t max = heatMax(cells_);
  for (int day = 0; day < 7; ++day) {
    const double rowY = day * (kHeatCellHeight + kHeatRowGap);
    drawText(*this, cr, weekdays_[static_cast<std::size_t>(day)], rtl ? w : 0, rowY + 2,
             rtl ? Align::end : Align::start, muted);
    for (int hour = 0; hour < 24; ++hour) {
      const CellRect rect = heatCellRect(day, hour, w);
      const double x = rtl ? w - rect.x - rect.width : rect.x;
      roundedRect(cr, x, rect.y, rect.width, rect.height, 3);
      const auto opacity = heatCellOpacity(cells_[static_cast<std::size_t>(day * 24 + hour)], max);
      if (opacity) {
        setSource(cr, primary, *opacity);
      } else {
        setSource(cr, outline, 0.18);
      }
      cr->fill();
    }
  }
  const double axisY = 7 * kHeatCellHeight + 6 * kHeatRowGap + kHeatAxisGap;
  const double quarter = std::max(0.0, w - kHeatLabelColumn) / 4;
  for (int q = 0; q < 4; ++q) {
    const double x = kHeatLabelColumn + quarter * q;
    drawText(*this, cr, hourLabel(q * 6), rtl ? w - x : x, axisY, rtl ? Align::end : Align::start, muted);
  }
  return true;
}

// ---- AnalyticsDashboard

AnalyticsDashboard::AnalyticsDashboard(AppContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), context_(std::move(context)) {
  installCss("analytics-dashboard", kCss);
  addClasses(*this, {"analytics-dashboard"});
  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);

  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(spinner_, "Loading");
  stack_.add(spinner_, "loading");

  retryBox_.set_halign(Gtk::ALIGN_CENTER);
  retryBox_.set_valign(Gtk::ALIGN_CENTER);
  errorText_.set_line_wrap(true);
  errorText_.set_justify(Gtk::JUSTIFY_CENTER);
  errorText_.set_max_width_chars(60);
  addClasses(errorText_, {"error-text"});
  retryBox_.pack_start(errorText_, Gtk::PACK_SHRINK);
  retry_ = makeButton(context_.text("retry"), "refresh", {"tonal"});
  retry_->set_halign(Gtk::ALIGN_CENTER);
  retry_->signal_clicked().connect([this] {
    if (onRetry) onRetry();
  });
  retryBox_.pack_start(*retry_, Gtk::PACK_SHRINK);
  stack_.add(retryBox_, "retry");

  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* centred =
      Gtk::make_managed<CenteredColumn>(kDashboardMaxWidth, kPagePadding, [this](int width) { onWidth(width); });
  centred->add(column_);
  column_.set_valign(Gtk::ALIGN_START);
  hint_.set_xalign(0);
  hint_.set_line_wrap(true);
  addClasses(hint_, {"analytics-hint"});
  hint_.set_margin_bottom(20 - kSectionGap);
  column_.pack_start(hint_, Gtk::PACK_SHRINK);
  for (double delay : {0.0, 60.0, 120.0, 180.0, 240.0}) {
    auto* section = Gtk::make_managed<FadeSlideIn>(delay, 12);
    section->set_margin_top(kSectionGap);
    column_.pack_start(*section, Gtk::PACK_SHRINK);
    sections_.push_back(section);
  }
  scroller_.add(*centred);
  stack_.add(scroller_, "page");

  if (context_.scope && context_.scope->localeStore) {
    ChangeNotifier* store = context_.scope->localeStore.get();
    subscriptions_.push_back(store->subscribe([this] { render(true); }));
  }
  show_all();
  render(true);
}

AnalyticsDashboard::~AnalyticsDashboard() = default;

void AnalyticsDashboard::update(AnalyticsDashboardInput input) {
  if (input == input_) return;
  input_ = std::move(input);
  render(false);
}

void AnalyticsDashboard::onWidth(int width) {
  if (width == width_) return;
  width_ = width;
  if (dashboardIsWide(width) == wide_) return;
  // Rebuilding inside a size allocation would resize during layout; do it right after.
  pendingWidth_.disconnect();
  pendingWidth_ = Glib::signal_idle().connect([this] {
    wide_ = dashboardIsWide(width_);
    render(false);
    return false;
  });
}

void AnalyticsDashboard::render(bool force) {
  if (const std::string language = context_.language(); language != retryLanguage_) {
    retryLanguage_ = language;
    setButtonContent(*retry_, context_.text("retry"), "refresh");
  }
  if (!input_.analytics) {
    shown_ = input_.loading ? Shown::loading : Shown::retry;
    spinner_.property_active() = input_.loading;
    errorText_.set_text(input_.error.value_or(""));
    errorText_.set_visible(input_.error.has_value());
    stack_.set_visible_child(input_.loading ? "loading" : "retry");
    return;
  }
  spinner_.property_active() = false;
  shown_ = Shown::page;
  const std::string language = context_.language();
  if (force || builtFrom_ != input_.analytics || builtLanguage_ != language || builtWide_ != wide_) {
    builtFrom_ = input_.analytics;
    builtLanguage_ = language;
    builtWide_ = wide_;
    rebuildPage();
  }
  stack_.set_visible_child("page");
}

void AnalyticsDashboard::rebuildPage() {
  const MailAnalytics& a = *input_.analytics;
  const std::string locale = context_.language();
  hint_.set_text(context_.text("last14Days") + " \u00b7 " + context_.text("analyticsHint"));

  sections_[0]->setContent(buildKpis(a));

  const auto weekdays = weekdayNames(locale);
  auto* flow = buildPanel(context_.text("mailFlow"), std::nullopt,
                          Gtk::make_managed<FlowChart>(a.daily, context_.text("mailFlow")));
  const auto peak = peakLabel(locale, a);
  auto* heatmap = Gtk::make_managed<Heatmap>(a.localHeatmap(), weekdays);
  setAccessibleName(*heatmap, context_.text("whenMailArrives"));
  heatmap->get_accessible()->set_description(peak.value_or("\u2014"));
  auto* heat =
      buildPanel(context_.text("whenMailArrives"), peak ? std::optional<Glib::ustring>(*peak) : std::nullopt, heatmap);
  sections_[1]->setContent(buildPair(flow, heat));

  sections_[2]->setContent(buildPair(buildPanel(context_.text("distribution"), std::nullopt, buildCategories(a)),
                                     buildPanel(context_.text("insights"), std::nullopt, buildInsights(a))));

  std::vector<SenderStats> top;
  for (const auto& bucket : a.topSenders) top.push_back(SenderStats{bucket.label, bucket.count, 0});
  auto* topPanel = buildPanel(context_.text("topSenders"), std::nullopt, buildSenderBars(top, false));
  Gtk::Widget* noisyPanel = nullptr;
  if (!a.noisySenders.empty()) {
    noisyPanel = buildPanel(context_.text("noisySenders"), Glib::ustring(context_.text("noisyHint")),
                            buildSenderBars(a.noisySenders, true));
  }
  sections_[3]->setContent(buildPair(topPanel, noisyPanel));

  if (a.accounts.size() > 1) {
    sections_[4]->setContent(buildPanel(context_.text("byMailbox"), std::nullopt, buildMailboxes(a)));
    sections_[4]->show();
  } else {
    sections_[4]->setContent(nullptr);
    sections_[4]->hide();
  }
}

Gtk::Widget* AnalyticsDashboard::buildPanel(const Glib::ustring& title, const std::optional<Glib::ustring>& subtitle,
                                            Gtk::Widget* content) {
  auto* surface = Gtk::make_managed<HoverSurface>(20, 18, 20, 20);
  auto* heading = label(title, {"panel-title"});
  heading->set_ellipsize(Pango::ELLIPSIZE_END);
  surface->inner().pack_start(*heading, Gtk::PACK_SHRINK);
  if (subtitle) {
    auto* sub = label(*subtitle, {"panel-subtitle"});
    sub->set_line_wrap(true);
    sub->set_margin_top(2);
    surface->inner().pack_start(*sub, Gtk::PACK_SHRINK);
  }
  content->set_margin_top(16);
  surface->inner().pack_start(*content, Gtk::PACK_SHRINK);
  return surface;
}

Gtk::Widget* AnalyticsDashboard::buildPair(Gtk::Widget* first, Gtk::Widget* second) {
  const bool sideBySide = wide_ && second != nullptr;
  auto* box =
      Gtk::make_managed<Gtk::Box>(sideBySide ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, kSectionGap);
  box->set_homogeneous(sideBySide);
  for (Gtk::Widget* panel : {first, second}) {
    if (panel == nullptr) continue;
    panel->set_valign(Gtk::ALIGN_START);
    box->pack_start(*panel, sideBySide ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
  }
  return box;
}

Gtk::Widget* AnalyticsDashboard::buildKpis(const MailAnalytics& a) {
  struct Card {
    const char* key;
    const char* icon;
    std::int64_t number;
    std::optional<std::string> caption;
    bool falling = false;
    std::optional<double> ring;
  };
  const auto trend = weekTrendLabel(a);
  const long long share = readSharePercent(a.total, a.unread);
  std::vector<Card> cards = {
      {"allMail", "all_inbox", a.total,
       trend ? std::optional<std::string>(context_.text("weekTrend", {{"value", *trend}})) : std::nullopt,
       trend && trendIsFalling(*trend), std::nullopt},
      {"unread", "mark_email_unread", a.unread, context_.text("readShare", {{"value", std::to_string(share)}}), false,
       static_cast<double>(share) / 100.0},
      {"today", "calendar_today", a.today, std::nullopt, false, std::nullopt},
      {"categoryAttachments", "attach_file", a.attachments, std::nullopt, false, std::nullopt},
  };

  Gtk::Container* row = nullptr;
  if (wide_) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, kSectionGap);
    box->set_homogeneous(true);
    row = box;
  } else {
    auto* flow = Gtk::make_managed<Gtk::FlowBox>();
    flow->set_selection_mode(Gtk::SELECTION_NONE);
    flow->set_column_spacing(12);
    flow->set_row_spacing(12);
    flow->set_homogeneous(true);
    flow->set_max_children_per_line(4);
    flow->set_halign(Gtk::ALIGN_START);
    row = flow;
  }
  for (const Card& card : cards) {
    auto* surface = Gtk::make_managed<HoverSurface>(18, 18, 18, 18);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* left = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* icon = makeIcon(card.icon, 18);
    addClasses(*icon, {"kpi-icon"});
    head->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* name = label(context_.text(card.key), {"kpi-label"});
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    head->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    left->pack_start(*head, Gtk::PACK_SHRINK);
    left->pack_start(*label(std::to_string(card.number), {"kpi-number"}), Gtk::PACK_SHRINK);
    auto* caption = label(card.caption.value_or(" "), {"kpi-caption"});
    caption->set_ellipsize(Pango::ELLIPSIZE_END);
    caption->set_single_line_mode(true);
    if (card.falling) addClasses(*caption, {"falling"});
    left->pack_start(*caption, Gtk::PACK_SHRINK);
    line->pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
    if (card.ring) line->pack_end(*ring(*card.ring), Gtk::PACK_SHRINK);
    surface->inner().pack_start(*line, Gtk::PACK_SHRINK);
    setAccessibleName(*surface, context_.text(card.key) + ": " + std::to_string(card.number) +
                                    (card.caption ? ", " + *card.caption : std::string()));
    if (wide_) {
      static_cast<Gtk::Box*>(row)->pack_start(*surface, Gtk::PACK_EXPAND_WIDGET);
    } else {
      // Exactly 220 wide, whatever the texts would like.
      auto* fixed = Gtk::make_managed<CenteredColumn>(220, 0, nullptr);
      fixed->set_size_request(220, -1);
      fixed->add(*surface);
      static_cast<Gtk::FlowBox*>(row)->add(*fixed);
    }
  }
  if (!wide_) {
    for (Gtk::Widget* child : row->get_children()) {
      child->set_can_focus(false);
      child->set_halign(Gtk::ALIGN_START);
    }
  }
  return row;
}

Gtk::Widget* AnalyticsDashboard::buildCategories(const MailAnalytics& a) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  if (a.categories.empty()) return box;
  const std::string locale = context_.language();
  auto* bar = stackedBar(a.categories);
  bar->set_margin_bottom(12 - 2);
  setAccessibleName(*bar, context_.text("distribution"));
  box->pack_start(*bar, Gtk::PACK_SHRINK);
  const bool rtl = locale == "ar";
  for (const AnalyticsBucket& bucket : a.categories) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    addClasses(*button, {"analytics-row"});
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->pack_start(*swatch(categoryColor(bucket.label), 10, 3), Gtk::PACK_SHRINK);
    auto* icon = makeIcon(categoryIcon(bucket.label), 18);
    addClasses(*icon, {"row-muted"});
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    const std::string title = categoryTitle(locale, bucket.label);
    auto* name = label(title);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    row->pack_start(*name, Gtk::PACK_SHRINK);
    const std::int64_t unread = unreadFor(a.unreadCategories, bucket.label);
    if (unread >= 1) row->pack_start(*pill(std::to_string(unread), "@primary"), Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
    const std::string shareText = categoryShareText(bucket.count, a.total);
    auto* share = label(shareText, {"row-share"});
    share->set_xalign(1);
    share->set_size_request(64, -1);
    row->pack_start(*share, Gtk::PACK_SHRINK);
    auto* chevron = makeIcon(rtl ? "chevron_left" : "chevron_right", 18);
    addClasses(*chevron, {"row-muted"});
    row->pack_start(*chevron, Gtk::PACK_SHRINK);
    button->add(*row);
    setAccessibleName(*button, title);
    button->get_accessible()->set_description(shareText);
    button->signal_clicked().connect([this, id = bucket.label] {
      if (onCategory) onCategory(id);
    });
    box->pack_start(*button, Gtk::PACK_SHRINK);
  }
  return box;
}

Gtk::Widget* AnalyticsDashboard::buildInsights(const MailAnalytics& a) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  for (const std::string& sentence : velmorin::buildInsights(context_.language(), a)) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->pack_start(*sparkle(18), Gtk::PACK_SHRINK);
    auto* text = label(sentence);
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    box->pack_start(*row, Gtk::PACK_SHRINK);
  }
  return box;
}

Gtk::Widget* AnalyticsDashboard::buildSenderBars(const std::vector<SenderStats>& senders, bool unreadMode) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  const auto figures = senderRowFigures(senders, unreadMode);
  for (std::size_t i = 0; i < senders.size(); ++i) {
    const std::string& from = senders[i].label;
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    addClasses(*button, {"analytics-row"});
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* avatar = Gtk::make_managed<SenderAvatar>(from, 30);
    avatar->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*avatar, Gtk::PACK_SHRINK);
    auto* middle = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    middle->set_valign(Gtk::ALIGN_CENTER);
    const std::string name = senderName(from);
    auto* nameLabel = label(name);
    nameLabel->set_ellipsize(Pango::ELLIPSIZE_END);
    middle->pack_start(*nameLabel, Gtk::PACK_SHRINK);
    middle->pack_start(
        *progressBar(figures[i].fraction, unreadMode ? std::nullopt : std::optional<std::uint32_t>(senderColor(from))),
        Gtk::PACK_SHRINK);
    row->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
    auto* trailing = label(figures[i].trailing, {"row-figure"});
    trailing->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*trailing, Gtk::PACK_SHRINK);
    button->add(*row);
    setAccessibleName(*button, name);
    button->get_accessible()->set_description(figures[i].trailing);
    button->signal_clicked().connect([this, address = senderEmail(from)] {
      if (onSender) onSender(address);
    });
    box->pack_start(*button, Gtk::PACK_SHRINK);
  }
  return box;
}

Gtk::Widget* AnalyticsDashboard::buildMailboxes(const MailAnalytics& a) {
  auto* flow = Gtk::make_managed<Gtk::FlowBox>();
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_column_spacing(12);
  flow->set_row_spacing(12);
  flow->set_homogeneous(true);
  flow->set_max_children_per_line(20);
  flow->set_halign(Gtk::ALIGN_START);
  const Glib::ustring unreadWord = context_.text("unread").lowercase();
  for (const SenderStats& entry : a.accounts) {
    auto* tile = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    addClasses(*tile, {"mailbox-tile"});
    tile->set_size_request(260, -1);
    auto* avatar = Gtk::make_managed<ProviderAvatar>(mailServiceForAccount("custom", entry.label), 36);
    avatar->set_valign(Gtk::ALIGN_CENTER);
    tile->pack_start(*avatar, Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    texts->set_valign(Gtk::ALIGN_CENTER);
    auto* address = label(entry.label);
    address->set_ellipsize(Pango::ELLIPSIZE_END);
    address->set_max_width_chars(1);
    texts->pack_start(*address, Gtk::PACK_SHRINK);
    const std::string caption =
        std::to_string(entry.count) + " \u00b7 " + unreadWord + " " + std::to_string(entry.unread);
    texts->pack_start(*label(caption, {"mailbox-caption"}), Gtk::PACK_SHRINK);
    tile->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    setAccessibleName(*tile, entry.label + ", " + caption);
    flow->add(*tile);
  }
  for (Gtk::Widget* child : flow->get_children()) {
    child->set_can_focus(false);
    child->set_halign(Gtk::ALIGN_START);
  }
  return flow;
}

}  // namespace velmorin
