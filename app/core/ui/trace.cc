/*
 * Writes timing lines only when the trace variable is set. afterDraw is the building block: it
 * hooks a widget's draw signal after the default drawing and unhooks once its check succeeds. Body
 * timing chains a pane draw, a web view load and that view's draw at full height, and
 * traceWorkspace keeps statics so that only changes are reported.
 */
#include "core/ui/trace.h"

#include <memory>

namespace velmorin {

namespace {

GtkWidget* findWebView(GtkWidget* widget) {
  // The type is looked up by name, so no WebKit header is needed; 0 means the type is not
  // registered, and then only containers are searched.
  static const GType webViewType = g_type_from_name("WebKitWebView");
  if (webViewType != 0 && g_type_is_a(G_OBJECT_TYPE(widget), webViewType)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  struct Search {
    GtkWidget** found;
  } search{&found};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* search = static_cast<Search*>(data);
        // The search is depth-first and includes internal children; once a match is found, later
        // siblings are skipped.
        if (*search->found == nullptr) *search->found = findWebView(child);
      },
      &search);
  return found;
}

// Runs `then` after the next draw of `widget` for which it returns true.
void afterDraw(Gtk::Widget& widget, std::function<bool()> then) {
  // The handler holds the shared connection so that it can disconnect itself. It stays connected,
  // checking at every draw, until then returns true.
  auto connection = std::make_shared<sigc::connection>();
  *connection = widget.signal_draw().connect(
      [connection, then = std::move(then)](const Cairo::RefPtr<Cairo::Context>&) {
        if (then()) connection->disconnect();
        return false;
      },
      true);
}

}  // namespace

bool traceEnabled() {
  // The variable is read once per process, so changing it later has no effect.
  static const bool enabled = g_getenv("VELMORIN_TRACE") != nullptr;
  return enabled;
}

void trace(const char* event, const std::string& detail) {
  if (!traceEnabled()) return;
  g_printerr("velmorin-trace %s %" G_GINT64_FORMAT "%s%s\n", event, g_get_monotonic_time(), detail.empty() ? "" : " ",
             detail.c_str());
}

void traceAfterDraw(Gtk::Widget& widget, const char* event, std::string detail) {
  if (!traceEnabled()) return;
  // event is captured as a pointer, so it must outlive the wait, as a string literal does.
  afterDraw(widget, [event, detail = std::move(detail)] {
    trace(event, detail);
    return true;
  });
}

void traceWindowMapped(Gtk::Window& window) {
  if (!traceEnabled()) return;
  auto connection = std::make_shared<sigc::connection>();
  *connection = window.signal_map_event().connect(
      [connection](GdkEventAny*) {
        trace("window-mapped");
        connection->disconnect();
        return false;
      },
      false);
}

void traceBodyShown(Gtk::Widget& pane, std::string messageId, bool html) {
  if (!traceEnabled()) return;
  if (!html) {
    traceAfterDraw(pane, "body-shown", messageId + " text");
    return;
  }
  // The web view may be made after the pane's first draw; wait for it, then for its load.
  afterDraw(pane, [&pane, messageId] {
    GtkWidget* web = findWebView(pane.gobj());
    if (web == nullptr) return false;
    // This heap string belongs to the signal connection, and the destroy notify frees it when the
    // handler is disconnected.
    auto detail = std::make_unique<std::string>(messageId + " html");
    g_signal_connect_data(
        web, "load-changed", G_CALLBACK(+[](GtkWidget* view, int loadEvent, gpointer data) {
          constexpr int kLoadFinished = 3;  // WEBKIT_LOAD_FINISHED
          if (loadEvent != kLoadFinished) return;
          // The view grows from a stub to the height its page reports; shown means drawn at that size.
          afterDraw(*Glib::wrap(view), [view, detail = *static_cast<std::string*>(data)] {
            // A height of at most 1 means the view is still the stub.
            if (gtk_widget_get_allocated_height(view) <= 1) return false;
            trace("body-shown", detail);
            return true;
          });
          g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
        }),
        detail.release(),
        [](gpointer data, GClosure*) { std::unique_ptr<std::string>(static_cast<std::string*>(data)); },
        GConnectFlags(0));
    return true;
  });
}

void traceWorkspace(Gtk::Widget& list, Gtk::Widget& pane, std::size_t loaded, const std::string& shownId, bool html) {
  if (!traceEnabled()) return;
  // One workspace at a time; a process's first inbox is the one start-up measurements want.
  static std::size_t tracedLoaded = 0;
  static bool painted = false;
  static std::string tracedBody;
  if (loaded != tracedLoaded) {
    tracedLoaded = loaded;
    trace("messages", std::to_string(loaded));
    if (!painted && loaded > 0) {
      painted = true;
      traceAfterDraw(list, "inbox-painted", std::to_string(loaded));
    }
  }
  const std::string body = shownId.empty() ? "" : shownId + (html ? " html" : " text");
  // Any change of body traces again: id a as text, then none, then a again traces a twice, and
  // html and text of the same id also count as different.
  if (body == tracedBody) return;
  tracedBody = body;
  if (!shownId.empty()) traceBodyShown(pane, shownId, html);
}

}  // namespace velmorin
