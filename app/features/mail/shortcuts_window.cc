#include "features/mail/shortcuts_window.h"

#include <memory>
#include <string>

#include "core/ui/widgets.h"
#include "features/mail/keyboard_shortcuts_state.h"

namespace velmorin {

namespace {

// The parent window keeps its shortcuts window, built in the language of its time. Closing only
// hides it: GTK 3 leaves dangling widget pointers behind a destroyed shortcuts window, which
// the next theme change trips over.
constexpr const char* kShortcutsKey = "velmorin-shortcuts-window";

// The window's own header follows the theme like the rest of the program.
const char* const kShortcutsCss = R"(
.shortcuts-window headerbar { background-image: none; background-color: @surfaceContainer; color: @onSurface;
  border-color: @dividerColor; box-shadow: none; }
.shortcuts-window headerbar label { color: @onSurface; }
)";

// GTK titles the header of a one-section window with its own word, in the system's language:
// the title in the interface language replaces it.
void retitleHeader(GtkWidget* widget, const char* gtkWord, const std::string& title) {
  if (GTK_IS_LABEL(widget) && g_strcmp0(gtk_label_get_text(GTK_LABEL(widget)), gtkWord) == 0) {
    gtk_label_set_text(GTK_LABEL(widget), title.c_str());
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  struct Context {
    const char* gtkWord;
    const std::string* title;
  } context{gtkWord, &title};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        const auto* c = static_cast<Context*>(data);
        retitleHeader(child, c->gtkWord, *c->title);
      },
      &context);
}

struct BuiltShortcuts {
  GtkWidget* window = nullptr;
  std::string language;
};

GtkWidget* buildShortcutsWindow(const AppContext& context) {
  const std::string title = context.text("keyboardShortcuts");
  GtkWidget* window =
      GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_WINDOW, "modal", TRUE, "title", title.c_str(), nullptr));
  GtkWidget* section = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SECTION, "section-name", "shortcuts", "title",
                                               title.c_str(), "max-height", 12, "visible", TRUE, nullptr));
  for (const KeyboardShortcutGroup& group : keyboardShortcutGroups()) {
    const std::string groupTitle = context.text(group.titleKey);
    GtkWidget* box =
        GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_GROUP, "title", groupTitle.c_str(), "visible", TRUE, nullptr));
    for (const KeyboardShortcut& shortcut : keyboardShortcuts()) {
      if (shortcut.groupTitleKey != group.titleKey) continue;
      const std::string shortcutTitle = context.text(shortcut.titleKey);
      const std::string accelerators(shortcut.accelerators);
      GtkWidget* row = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SHORTCUT, "title", shortcutTitle.c_str(),
                                               "accelerator", accelerators.c_str(), "visible", TRUE, nullptr));
      gtk_container_add(GTK_CONTAINER(box), row);
    }
    gtk_container_add(GTK_CONTAINER(section), box);
  }
  gtk_container_add(GTK_CONTAINER(window), section);
  if (GtkWidget* header = gtk_window_get_titlebar(GTK_WINDOW(window))) {
    retitleHeader(header, g_dgettext("gtk30", "Shortcuts"), title);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "shortcuts-window");
  return window;
}

GtkWidget* shortcutsWindowFor(const AppContext& context, Gtk::Window* parent) {
  installCss("shortcuts-window", kShortcutsCss);
  GtkWidget* window = buildShortcutsWindow(context);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  const std::string title = context.text("keyboardShortcuts");
  atk_object_set_name(gtk_widget_get_accessible(window), title.c_str());
  if (parent == nullptr) return window;
  gtk_window_set_transient_for(GTK_WINDOW(window), parent->gobj());
  // A window of another language stays hidden; a language change is rare.
  auto built = std::make_unique<BuiltShortcuts>(BuiltShortcuts{window, context.language()});
  g_object_set_data_full(G_OBJECT(parent->gobj()), kShortcutsKey, built.release(),
                         [](gpointer data) { std::unique_ptr<BuiltShortcuts>(static_cast<BuiltShortcuts*>(data)); });
  return window;
}

}  // namespace

void openShortcutsWindow(const AppContext& context, Gtk::Window* parent) {
  const auto* built = parent != nullptr
                          ? static_cast<BuiltShortcuts*>(g_object_get_data(G_OBJECT(parent->gobj()), kShortcutsKey))
                          : nullptr;
  GtkWidget* window =
      built != nullptr && built->language == context.language() ? built->window : shortcutsWindowFor(context, parent);
  // Presented, so that it has the keyboard (Escape closes it) without a click first.
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace velmorin
