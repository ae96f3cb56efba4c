// Stands in for the application library in host tests: reports what the host gave it and how
// the window looks, as JSON in $VELMORIN_PROBE_OUT, after the first frame.
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "velmorin_engine/engine.h"

namespace {

// Filled in stages by velmorin_app_main, commit and onFirstFrame; writeReport dumps the whole
// object, so the file holds every key set before the first frame.
nlohmann::json report;

// An unset or empty variable gives `fallback`; any other text goes through atoi, so "abc" gives 0
// rather than the fallback.
int envInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// The JSON goes to "<path>.tmp" and is then renamed over the path, so a reader polling the path
// sees no file or the whole report, never half of it. The ofstream is a temporary, closed at the
// end of its statement, which is before the rename.
void writeReport() {
  const char* path = std::getenv("VELMORIN_PROBE_OUT");
  if (path == nullptr) return;
  std::string tmp = std::string(path) + ".tmp";
  std::ofstream(tmp) << report.dump();
  std::rename(tmp.c_str(), path);
}

// The view's top-level is the view itself or a non-window container when it has no window, which
// gives null here.
GtkWindow* windowOf(VelmorinEngineView* view) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// After the first frame this writes the report. With VELMORIN_PROBE_CLOSE_AFTER_MS unset (-1), the
// window stays open; 0 closes it at the main loop's next turn.
void onFirstFrame(VelmorinEngineView* view, gpointer) {
  GtkWindow* window = windowOf(view);
  report["visibleAfterFirstFrame"] = window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
  writeReport();
  int closeAfter = envInt("VELMORIN_PROBE_CLOSE_AFTER_MS", -1);
  if (closeAfter >= 0 && window != nullptr) {
    // The lambda captures nothing, so it converts to a plain source function, and G_SOURCE_REMOVE
    // makes it run once.
    g_timeout_add(
        static_cast<guint>(closeAfter),
        [](gpointer data) -> gboolean {
          gtk_window_close(GTK_WINDOW(data));
          return G_SOURCE_REMOVE;
        },
        window);
  }
}

// Runs once from the delay timeout. It records visibility just before the frame is committed, so
// the report can compare the states before and after.
gboolean commit(gpointer data) {
  auto* view = VELMORIN_ENGINE_VIEW(data);
  GtkWindow* window = windowOf(view);
  report["visibleBeforeFirstFrame"] = window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
  velmorin_engine_view_commit_first_frame(view);
  return G_SOURCE_REMOVE;
}

}  // namespace

// An args list that is null reports argsIsNull true and an empty array.
extern "C" void velmorin_app_main(VelmorinEngineView* view, const gchar* const* args) {
  report["pid"] = static_cast<int>(getpid());
  report["argsIsNull"] = args == nullptr;
  report["args"] = nlohmann::json::array();
  // The loop stops at a null list or at its null terminator.
  for (const gchar* const* arg = args; arg != nullptr && *arg != nullptr; ++arg) report["args"].push_back(*arg);

  GtkWindow* window = windowOf(view);
  report["inWindow"] = window != nullptr;
  if (window != nullptr) {
    GtkWidget* titlebar = gtk_window_get_titlebar(window);
    if (titlebar != nullptr && GTK_IS_HEADER_BAR(titlebar)) {
      report["titlebar"] = "header";
      report["title"] = gtk_header_bar_get_title(GTK_HEADER_BAR(titlebar));
      report["closeButton"] = static_cast<bool>(gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(titlebar)));
    } else {
      report["titlebar"] = "plain";
      const gchar* title = gtk_window_get_title(window);
      // A window without a title is reported as "", so the key always holds a string.
      report["title"] = title != nullptr ? title : "";
    }
    gint width = 0;
    gint height = 0;
    gtk_window_get_default_size(window, &width, &height);
    report["defaultWidth"] = width;
    report["defaultHeight"] = height;
    report["prgname"] = g_get_prgname();
  }

  // The label gives the view a child to draw before the first frame is committed.
  GtkWidget* label = gtk_label_new("probe");
  gtk_widget_show(label);
  gtk_container_add(GTK_CONTAINER(view), label);
  // The handler is connected before the commit is scheduled, so the first-frame signal cannot come
  // before it; the delay defaults to 0 ms.
  g_signal_connect(view, "first-frame", G_CALLBACK(onFirstFrame), nullptr);
  g_timeout_add(static_cast<guint>(envInt("VELMORIN_PROBE_DELAY_MS", 0)), commit, view);
}
