// Helpers for view tests on a real (virtual) display: finding widgets as a user would (by
// accessible name or visible text), acting on them, waiting on the main loop, screenshots.
#pragma once

#include <gtest/gtest.h>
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

// Every widget of type T under `root`, depth first; with `onScreenOnly`, only the mapped ones
// (not on a covered page or a hidden stack child).
template <typename T>
std::vector<T*> allOf(Gtk::Widget& root, bool onScreenOnly = false) {
  std::vector<T*> found;
  for (Gtk::Widget* widget : allWidgets(root)) {
    auto* typed = dynamic_cast<T*>(widget);
    if (typed != nullptr && (!onScreenOnly || widget->get_mapped())) found.push_back(typed);
  }
  return found;
}

// The first widget of type T under `root` whose accessible name (or label) is `name` and that
// `shown` accepts.
template <typename T>
T* firstNamed(Gtk::Widget& root, const std::string& name, bool (Gtk::Widget::*shown)() const) {
  for (T* widget : allOf<T>(root)) {
    if ((widget->*shown)() && accessibleName(*widget) == name) return widget;
  }
  return nullptr;
}

// The first visible widget of type T under `root` whose accessible name (or label) is `name`.
template <typename T = Gtk::Widget>
T* findByName(Gtk::Widget& root, const std::string& name) {
  return firstNamed<T>(root, name, &Gtk::Widget::is_visible);
}

// The same among the widgets on screen (mapped).
template <typename T = Gtk::Widget>
T* onScreen(Gtk::Widget& root, const std::string& name) {
  return firstNamed<T>(root, name, &Gtk::Widget::get_mapped);
}

// Visible labels' texts under `root`, in order.
std::vector<std::string> visibleTexts(Gtk::Widget& root);
bool showsText(Gtk::Widget& root, const std::string& text);

// Runs the main loop until `done` or the timeout; false on timeout.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Lets pending redraws, idles and layout run.
void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(50));

void typeInto(Gtk::Entry& entry, const std::string& text);
// Presses a button as a user would: a test fails if it is disabled.
void click(Gtk::Button& button);
// Sends a key press to the window as the keyboard would (through the focus widget), then settles.
void pressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers = GdkModifierType(0));
// The same key press, handled at once and nothing else run (for timing it).
void sendKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers = GdkModifierType(0));
// Runs the main loop until the window has drawn a frame after what came before and nothing else
// is pending: one frame as the user sees it.
void drawFrame(Gtk::Window& window);

// Writes a PNG of the window's contents into the build's screenshot gallery; returns the path.
std::string screenshot(Gtk::Window& window, const std::string& name);

}  // namespace velmorin::testing
