// Helpers for view tests on a real (virtual) display: finding widgets as a user would (by
// accessible name or visible text), acting on them, waiting on the main loop, screenshots.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velmorin::testing {

// Every widget under `root`, depth first, including non-visible ones.
std::vector<Gtk::Widget*> allWidgets(Gtk::Widget& root);

// The accessible name of a widget (what a screen reader says), or its label text.
std::string accessibleName(Gtk::Widget& widget);

// The first visible widget of type T under `root` whose accessible name (or label) is `name`.
template <typename T = Gtk::Widget>
T* findByName(Gtk::Widget& root, const std::string& name) {
  for (Gtk::Widget* widget : allWidgets(root)) {
    if (!widget->is_visible()) continue;
    auto* typed = dynamic_cast<T*>(widget);
    if (typed != nullptr && accessibleName(*widget) == name) return typed;
  }
  return nullptr;
}

// The first widget on screen (mapped, so not on a covered page or a hidden stack child) of type
// T under `root` whose accessible name (or label) is `name`.
template <typename T = Gtk::Widget>
T* onScreen(Gtk::Widget& root, const std::string& name) {
  for (Gtk::Widget* widget : allWidgets(root)) {
    if (!widget->get_mapped()) continue;
    auto* typed = dynamic_cast<T*>(widget);
    if (typed != nullptr && accessibleName(*widget) == name) return typed;
  }
  return nullptr;
}

// Visible labels' texts under `root`, in order.
std::vector<std::string> visibleTexts(Gtk::Widget& root);
bool showsText(Gtk::Widget& root, const std::string& text);

// Runs the main loop until `done` or the timeout; false on timeout.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Lets pending redraws, idles and layout run.
void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(50));

void typeInto(Gtk::Entry& entry, const std::string& text);
void click(Gtk::Button& button);
// Sends a key press to the window as the keyboard would (through the focus widget).
void pressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers = GdkModifierType(0));

// Writes a PNG of the window's contents into the build's screenshot gallery; returns the path.
std::string screenshot(Gtk::Window& window, const std::string& name);

}  // namespace velmorin::testing
