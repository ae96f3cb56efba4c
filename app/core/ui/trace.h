// Opt-in timing lines for whole-program measurements. With VELMORIN_TRACE set in the
// environment, each event writes one line to standard error:
//   velmorin-trace <event> <monotonic clock in microseconds> [detail]
// The clock is CLOCK_MONOTONIC, so a measuring script can compare it with its own readings.
// Without the variable every call returns at once.
#pragma once

#include <gtkmm.h>

#include <string>

namespace velmorin {

bool traceEnabled();
void trace(const char* event, const std::string& detail = "");
// Traces `event` once `widget` has next been drawn.
void traceAfterDraw(Gtk::Widget& widget, const char* event, std::string detail);
// Traces "window-mapped" once the display has mapped `window` (its first map-event).
void traceWindowMapped(Gtk::Window& window);
// Traces "body-shown" once the message body under `pane` is on screen: after the next draw for
// a text body; for an HTML body, after the web view under the pane has loaded and drawn.
void traceBodyShown(Gtk::Widget& pane, std::string messageId, bool html);
// Called on every render of the mail workspace: "messages <count>" when the number of loaded
// messages changes, "inbox-painted <count>" after the list's first draw with messages, and
// "body-shown <id> text|html" when a newly shown body (`shownId`, "" for none) is on screen.
void traceWorkspace(Gtk::Widget& list, Gtk::Widget& pane, std::size_t loaded, const std::string& shownId, bool html);

}  // namespace velmorin
