/*
 * Shared widget helpers. setIcon stores an icon's name and size on the image's GObject, and
 * showIcon resolves them through bundledIcon to the nearest drawn symbolic PNG for the image's
 * scale; a scale-factor listener repeats that lookup. The other helpers install CSS once per name,
 * defer the deletion of removed children to an idle, build buttons and top bars, skip
 * accessibility and tooltip updates that change nothing, cap a child's width in MaxWidthBox and
 * animate Spinner only while it is mapped.
 */
#include "core/ui/widgets.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "bundled_icon_sizes.h"

namespace velmorin {

namespace {

// Keys for the per-image data kept on the GObject, read back by showIcon, shownIcon and the scale
// listener.
constexpr const char* kIconNameKey = "velmorin-icon-name";
constexpr const char* kIconSizeKey = "velmorin-icon-size";
constexpr const char* kFollowsScaleKey = "velmorin-icon-follows-scale";

// The drawn size nearest to `size`, its resources registered for `scale`.
int drawnSize(int size, int scale) {
  // Pairs of drawn size and scale whose resources are already registered, so that each pair
  // registers only once per process.
  static std::set<std::pair<int, int>> registered;
  const BundledIconSize* best = &kBundledIconSizes[0];
  for (const BundledIconSize& drawn : kBundledIconSizes) {
    // The comparison is strict, so a request midway between two drawn sizes keeps the one listed
    // first. Index 0 needs a non-empty table.
    if (std::abs(drawn.size - size) < std::abs(best->size - size)) best = &drawn;
  }
  // Scales above 1 register the doubled set.
  if (registered.insert({best->size, scale}).second) (scale > 1 ? best->registerScale2 : best->registerScale1)();
  return best->size;
}

void showIcon(Gtk::Image& image) {
  const auto* name = static_cast<const std::string*>(g_object_get_data(G_OBJECT(image.gobj()), kIconNameKey));
  const int size = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(image.gobj()), kIconSizeKey));
  // An image that was never given a name through setIcon is left alone.
  if (!name) return;
  image.set(bundledIcon(*name, size, image.get_scale_factor()), Gtk::ICON_SIZE_BUTTON);
  image.set_pixel_size(size);
}

}  // namespace

Glib::RefPtr<Gio::Icon> bundledIcon(const std::string& name, int size, int scale) {
  // Symbolic PNGs: GTK colours them with the style's colours, as it would a themed icon. One
  // object per picture, so that showing the same icon again is seen to change nothing.
  static std::map<std::string, Glib::RefPtr<Gio::Icon>> icons;
  // Scales above 2 also use the doubled pictures: 3 becomes 2.
  scale = scale > 1 ? 2 : 1;
  // For instance, check at drawn size 18 and scale 2 gives
  // .../icons/18@2/check-symbolic.symbolic.png.
  const std::string uri = "resource:///com/velmorin/mail/icons/" + std::to_string(drawnSize(size, scale)) +
                          (scale > 1 ? "@2/" : "/") + name + "-symbolic.symbolic.png";
  auto& icon = icons[uri];
  // The cache only grows. setEntryIcon's pointer comparison relies on getting this same object
  // back.
  if (!icon) icon = Gio::Icon::create(uri);
  return icon;
}

void installCss(const std::string& name, const std::string& css) {
  static std::set<std::string> installed;
  // A second call with a name already seen is ignored, even when its CSS differs.
  if (!installed.insert(name).second) return;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  // Above the theme's provider so screen rules win over the general ones.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

void setIcon(Gtk::Image& image, const std::string& name, int size) {
  GObject* object = G_OBJECT(image.gobj());
  // Setting an icon again drops the drawn one, which GTK would then read and colour anew.
  const auto* shown = static_cast<const std::string*>(g_object_get_data(object, kIconNameKey));
  // The storage-type test catches an image that has since been cleared or set another way, which
  // must then be drawn again.
  if (shown && *shown == name && GPOINTER_TO_INT(g_object_get_data(object, kIconSizeKey)) == size &&
      image.get_storage_type() == Gtk::IMAGE_GICON) {
    return;
  }
  // The name is copied to the heap, and that copy is deleted with the object or when a later call
  // replaces it.
  g_object_set_data_full(object, kIconNameKey, new std::string(name),
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  g_object_set_data(object, kIconSizeKey, GINT_TO_POINTER(size));
  // The flag attaches the scale listener only once per image, however often setIcon runs.
  if (!g_object_get_data(object, kFollowsScaleKey)) {
    g_object_set_data(object, kFollowsScaleKey, GINT_TO_POINTER(1));
    image.property_scale_factor().signal_changed().connect([&image] {
      // Only an image still showing a named icon is redrawn at the new scale.
      if (image.get_storage_type() == Gtk::IMAGE_GICON) showIcon(image);
    });
  }
  showIcon(image);
}

std::string shownIcon(const Gtk::Image& image) {
  const auto* name = static_cast<const std::string*>(g_object_get_data(G_OBJECT(image.gobj()), kIconNameKey));
  // The result is empty once the image shows something else, even though the name data stays on
  // it.
  return name && image.get_storage_type() == Gtk::IMAGE_GICON ? *name : std::string();
}

void setEntryIcon(Gtk::Entry& entry, Gtk::EntryIconPosition position, const std::string& name) {
  if (name.empty()) {
    if (entry.get_icon_storage_type(position) != Gtk::IMAGE_EMPTY) entry.unset_icon(position);
    return;
  }
  // Entries show their icons at the menu size. The same icon again is left alone, as in setIcon.
  auto icon = bundledIcon(name, 16, entry.get_scale_factor());
  // Pointer equality works because bundledIcon returns one cached object per resource.
  if (entry.get_icon_storage_type(position) == Gtk::IMAGE_GICON && entry.get_icon_gicon(position) == icon) return;
  entry.set_icon_from_gicon(icon, position);
}

Gtk::Image* makeIcon(const std::string& name, int size) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  setIcon(*image, name, size);
  return image;
}

void addClasses(Gtk::Widget& widget, std::initializer_list<const char*> classes) {
  auto context = widget.get_style_context();
  for (const char* name : classes) context->add_class(name);
}

void setAccessibleName(Gtk::Widget& widget, const Glib::ustring& name) {
  // Only a change is told to assistive technology; views set names on every render.
  auto accessible = widget.get_accessible();
  if (!accessible) return;
  const gchar* current = ATK_OBJECT(accessible->gobj())->name;
  // A null name means none has been set yet, so any name, even an empty one, is then set.
  if (current == nullptr || name != current) accessible->set_name(name);
}

void setTooltip(Gtk::Widget& widget, const Glib::ustring& text) {
  // Setting a tooltip asks the display where the pointer is, a round trip, changed or not.
  if (widget.get_tooltip_text() != text) widget.set_tooltip_text(text);
}

void discardChild(Gtk::Container& container, Gtk::Widget& child) {
  // Our own reference keeps the object whatever removing it does until it is deleted.
  GObject* object = G_OBJECT(child.gobj());
  g_object_ref(object);
  container.remove(child);
  Gtk::Widget* widget = &child;
  // The delete runs on an idle after the current handler returns, so a child removed from one of
  // its own handlers is not deleted while that handler runs.
  Glib::signal_idle().connect_once(
      [widget, object] {
        delete widget;
        g_object_unref(object);
      },
      G_PRIORITY_HIGH_IDLE);
}

void discardChildren(Gtk::Container& container) {
  // get_children returns a copy, so removing children inside the loop does not disturb the
  // iteration.
  for (Gtk::Widget* child : container.get_children()) discardChild(container, *child);
}

void setButtonContent(Gtk::Button& button, const Glib::ustring& label, const std::string& icon) {
  // The old content goes through discardChild, so a button may change its content from its own
  // click handler.
  if (Gtk::Widget* old = button.get_child()) discardChild(button, *old);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  box->set_halign(Gtk::ALIGN_CENTER);
  if (!icon.empty()) box->pack_start(*makeIcon(icon, 18), Gtk::PACK_SHRINK);
  if (!label.empty()) {
    auto* text = Gtk::make_managed<Gtk::Label>(label);
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    box->pack_start(*text, Gtk::PACK_SHRINK);
  }
  box->show_all();
  button.add(*box);
  // An empty label sets an empty accessible name.
  setAccessibleName(button, label);
}

Gtk::Button* makeButton(const Glib::ustring& label, const std::string& icon,
                        std::initializer_list<const char*> classes) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  setButtonContent(*button, label, icon);
  addClasses(*button, classes);
  return button;
}

Gtk::Button* makeIconButton(const std::string& icon, const Glib::ustring& tooltip, int size) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->add(*makeIcon(icon, size));
  setTooltip(*button, tooltip);
  setAccessibleName(*button, tooltip);
  addClasses(*button, {"flat-icon"});
  button->show_all();
  return button;
}

MaxWidthBox::MaxWidthBox(int maxWidth, Gtk::Align align)
    : Glib::ObjectBase("VelmorinMaxWidthBox"), maxWidth_(maxWidth), align_(align) {
  set_hexpand(true);
  set_halign(Gtk::ALIGN_FILL);
}

// Height depends on width because the child is laid out at the capped width.
Gtk::SizeRequestMode MaxWidthBox::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

int MaxWidthBox::childWidth(int available) const {
  const Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return 0;
  int minimum = 0;
  int natural = 0;
  child->get_preferred_width(minimum, natural);
  // With maxWidth 600, 800 px available gives 600 and 400 gives 400, unless the child's minimum,
  // say 450, is larger.
  return std::max(minimum, std::min(available, maxWidth_));
}

void MaxWidthBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = 0;
  const Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  child->get_preferred_width(minimum, natural);
  // As wide as the largest width when there is room, whatever the content would like.
  natural = std::max(minimum, maxWidth_);
}

void MaxWidthBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = 0;
  natural = 0;
  const Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  child->get_preferred_height_for_width(childWidth(width), minimum, natural);
}

void MaxWidthBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minimumWidth = 0;
  int naturalWidth = 0;
  get_preferred_width_vfunc(minimumWidth, naturalWidth);
  // Height is asked at the minimum width, where a wrapping child is tallest.
  get_preferred_height_for_width_vfunc(minimumWidth, minimum, natural);
}

void MaxWidthBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  // The given height is ignored, because the width does not depend on it.
  get_preferred_width_vfunc(minimum, natural);
}

void MaxWidthBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  const int width = childWidth(allocation.get_width());
  // A child whose minimum is wider than the allocation gets no room and starts at the allocation's
  // left edge.
  const int room = std::max(0, allocation.get_width() - width);
  const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
  // With an allocation of 800 and a child of 600, room is 200 and the centred offset is 100; START
  // gives 0, or 200 right-to-left, and END the reverse.
  int offset = room / 2;
  if (align_ == Gtk::ALIGN_START) offset = rtl ? room : 0;
  if (align_ == Gtk::ALIGN_END) offset = rtl ? 0 : room;
  Gtk::Allocation inner(allocation.get_x() + offset, allocation.get_y(), width, allocation.get_height());
  child->size_allocate(inner);
}

MaxWidthBox* makeMaxWidth(Gtk::Widget& child, int maxWidth, Gtk::Align align) {
  auto* box = Gtk::make_managed<MaxWidthBox>(maxWidth, align);
  child.set_halign(Gtk::ALIGN_FILL);
  box->add(child);
  box->show();
  return box;
}

void followBackDirection(Gtk::Image& arrow, Gtk::Widget& widget, int size) {
  const auto apply = [&arrow, &widget, size] {
    // Right-to-left, the back arrow has to point the other way, so arrow_forward is used.
    setIcon(arrow, widget.get_direction() == Gtk::TEXT_DIR_RTL ? "arrow_forward" : "arrow_back", size);
  };
  apply();
  // Called for the default direction too: the language switching to or from Arabic reaches
  // every widget that has no direction of its own.
  widget.signal_direction_changed().connect([apply](Gtk::TextDirection) { apply(); });
}

Gtk::Button* makeBackButton(const Glib::ustring& tooltip, int size) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* arrow = Gtk::make_managed<Gtk::Image>();
  button->add(*arrow);
  followBackDirection(*arrow, *button, size);
  setTooltip(*button, tooltip);
  setAccessibleName(*button, tooltip);
  addClasses(*button, {"flat-icon"});
  button->show_all();
  return button;
}

Gtk::Label* makeWrappedLabel(std::initializer_list<const char*> classes) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_xalign(0);
  label->set_line_wrap(true);
  addClasses(*label, classes);
  return label;
}

void setMargins(Gtk::Widget& widget, int start, int top, int end, int bottom) {
  widget.set_margin_start(start);
  widget.set_margin_top(top);
  widget.set_margin_end(end);
  widget.set_margin_bottom(bottom);
}

// No click handler is attached to the back button here.
PageTopBar makePageTopBar(const Glib::ustring& backTooltip) {
  PageTopBar top;
  top.bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  addClasses(*top.bar, {"velmorin-topbar"});
  top.back = makeBackButton(backTooltip);
  top.title = Gtk::make_managed<Gtk::Label>();
  addClasses(*top.title, {"title"});
  top.bar->pack_start(*top.back, Gtk::PACK_SHRINK);
  top.bar->pack_start(*top.title, Gtk::PACK_SHRINK);
  return top;
}

void Spinner::setSpinning(bool spinning) {
  spinning_ = spinning;
  apply();
}

// Mapping and unmapping both re-run apply, which starts or stops the tick.
void Spinner::on_map() {
  Gtk::Spinner::on_map();
  apply();
}

void Spinner::on_unmap() {
  Gtk::Spinner::on_unmap();
  apply();
}

void Spinner::apply() {
  // Turning needs both a request and a mapped widget, so a hidden spinner holds no tick callback;
  // active is written only when it changes.
  const bool turning = spinning_ && get_mapped();
  if (turning != property_active().get_value()) property_active() = turning;
  if (turning && !tick_) {
    tick_ = gtk_widget_add_tick_callback(
        GTK_WIDGET(gobj()),
        [](GtkWidget* widget, GdkFrameClock*, gpointer) -> gboolean {
          // Each frame queues a draw, and on_draw takes the arc's angle from the clock.
          gtk_widget_queue_draw(widget);
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
  } else if (!turning && tick_) {
    gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tick_);
    tick_ = 0;
  }
}

bool Spinner::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Without a tick, the spinner draws nothing.
  if (!tick_) return true;
  const double width = get_allocated_width();
  const double height = get_allocated_height();
  const double size = std::min({width, height, 32.0});
  if (size < 4) return true;
  // At the 32 px cap the line is about 3.56 wide and the radius about 14.2, so the stroke stays
  // inside the square.
  const double line = std::max(1.5, size / 9);
  const double radius = (size - line) / 2;
  // The frame clock gives one time for the whole frame; without a clock, the monotonic time is
  // used instead.
  const gint64 now = get_frame_clock() ? get_frame_clock()->get_frame_time() : g_get_monotonic_time();
  // The arc makes one turn per second: 2,250,000 µs gives 0.25, a start angle of π/2.
  const double turn = static_cast<double>(now % G_USEC_PER_SEC) / G_USEC_PER_SEC;
  const double start = turn * 2 * G_PI;
  const Gdk::RGBA color = get_style_context()->get_color(get_state_flags());
  // A faint full ring under a three-quarter arc.
  cr->set_line_width(line);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), 0.15 * color.get_alpha());
  cr->arc(width / 2, height / 2, radius, 0, 2 * G_PI);
  cr->stroke();
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
  cr->arc(width / 2, height / 2, radius, start, start + 1.5 * G_PI);
  cr->stroke();
  return true;
}

}  // namespace velmorin
