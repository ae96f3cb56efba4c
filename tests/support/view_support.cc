/*
 * Walks the whole widget tree through gtk_container_forall, so the header's finders also see
 * internal children. Typing, clicking and key presses change the widget directly or dispatch a
 * synthetic event. They then settle the main loop, so handlers and redraws have run before the
 * test checks anything. screenshot prefers the X server's pixels to drawing the widgets again.
 */
#include "support/view_support.h"

#include <gdk/gdkx.h>

#include <cstdlib>
#include <filesystem>

#include "core/async/main_loop.h"

namespace velmorin::testing {

namespace {
// Pushes each widget before its children, which gives a depth-first pre-order. The children are
// gathered first and walked only after forall returns.
void collect(Gtk::Widget& widget, std::vector<Gtk::Widget*>& out) {
  out.push_back(&widget);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    // Includes internal children (a button's label, a scrolled window's viewport).
    std::vector<Gtk::Widget*> children;
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer data) {
          static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(child));
        },
        &children);
    for (Gtk::Widget* child : children) collect(*child, out);
  }
}
}  // namespace

std::vector<Gtk::Widget*> allWidgets(Gtk::Widget& root) {
  std::vector<Gtk::Widget*> out;
  collect(root, out);
  return out;
}

// A non-empty accessible name wins. Otherwise it uses a label's text, then a button's label, and
// returns an empty string when none of these applies.
std::string accessibleName(Gtk::Widget& widget) {
  if (auto accessible = widget.get_accessible()) {
    const Glib::ustring name = accessible->get_name();
    if (!name.empty()) return name;
  }
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) return label->get_text();
  if (auto* button = dynamic_cast<Gtk::Button*>(&widget)) return button->get_label();
  return {};
}

std::vector<std::string> visibleTexts(Gtk::Widget& root) {
  std::vector<std::string> texts;
  for (Gtk::Widget* widget : allWidgets(root)) {
    if (auto* label = dynamic_cast<Gtk::Label*>(widget)) {
      // Visible alone is not enough: a label on a hidden stack page is visible but not mapped, so
      // it is left out.
      if (label->is_visible() && label->get_mapped() && !label->get_text().empty()) texts.push_back(label->get_text());
    }
  }
  return texts;
}

bool showsText(Gtk::Widget& root, const std::string& text) {
  for (const auto& shown : visibleTexts(root)) {
    if (shown.find(text) != std::string::npos) return true;
  }
  return false;
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return runMainLoopUntil(done, timeout);
}

void settle(std::chrono::milliseconds duration) {
  // Runs for the whole duration even when nothing is pending. The default 50 ms gives about 25
  // rounds of draining events and sleeping 2 ms, which lets timeouts and idles fire.
  const gint64 end = g_get_monotonic_time() + duration.count() * 1000;
  while (g_get_monotonic_time() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

void typeInto(Gtk::Entry& entry, const std::string& text) {
  entry.grab_focus();
  // Replaces the whole text at once rather than key by key, after focusing the entry as a user
  // would.
  entry.set_text(text);
  settle();
}

void click(Gtk::Button& button) {
  // A user cannot press a dimmed button; clicked() would.
  EXPECT_TRUE(button.is_sensitive()) << "pressing '" << accessibleName(button) << "', which is disabled";
  if (!button.is_sensitive()) return;
  button.clicked();
  settle();
}

void pressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers) {
  sendKey(window, keyval, modifiers);
  settle();
}

void sendKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The event holds its own reference to the GDK window, which gdk_event_free releases.
  event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = modifiers;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // Takes the hardware keycode from the first keymap entry for keyval; with no entry it stays 0.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
  }
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void drawFrame(Gtk::Window& window) {
  bool drawn = false;
  // Connected before the default handler and returning false, so it only notes the draw and the
  // window still paints.
  auto connection = window.signal_draw().connect(
      [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      false);
  window.queue_draw();
  while (!drawn) gtk_main_iteration_do(TRUE);
  connection.disconnect();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

std::string screenshot(Gtk::Window& window, const std::string& name) {
  settle(std::chrono::milliseconds(350));  // let theme and page transitions finish
  const char* dir = std::getenv("VELMORIN_SCREENSHOT_DIR");
  std::filesystem::path folder = dir != nullptr ? dir : "screenshots";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / (name + ".png")).string();
  auto gdkWindow = window.get_window();
  // The X server's pixels, as the user sees them (drawing the widgets again into an image
  // can differ from the screen for widgets with windows of their own, such as scrolled rows).
  if (GDK_IS_X11_WINDOW(gdkWindow->gobj())) {
    gdk_display_sync(gdkWindow->get_display()->gobj());
    const std::string command = "import -silent -window " + std::to_string(gdk_x11_window_get_xid(gdkWindow->gobj())) +
                                " '" + path + "' 2>/dev/null";
    // Only a zero exit from the capture command counts. Otherwise, or for a non-X11 window, the
    // widgets are drawn again into an ARGB image of the window's size.
    if (std::system(command.c_str()) == 0) return path;
  }
  const int width = gdkWindow->get_width();
  const int height = gdkWindow->get_height();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->write_to_png(path);
  return path;
}

}  // namespace velmorin::testing
