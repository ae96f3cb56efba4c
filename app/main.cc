// Entry point of the application library, called by the engine inside the host's window.
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app_scope.h"
#include "core/text/mailto.h"
#include "core/ui/app_root.h"
#include "core/ui/widgets.h"
#include "platform/engine_channel.h"
#include "velmorin_engine/engine.h"

namespace {

// Everything the run owns, kept as long as the view.
struct VelmorinMailApp {
  std::shared_ptr<velmorin::AppScope> scope;
  std::unique_ptr<velmorin::AppRoot> root;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void velmorin_app_main(VelmorinEngineView* view,
                                                                         const gchar* const* args) {
  using namespace velmorin;
  Gtk::Main::init_gtkmm_internals();

  auto app = std::make_unique<VelmorinMailApp>();
  // The five long-lived objects, created once in their fixed order; the three loads start.
  app->scope = createAppScope(engineChannels(velmorin_engine_view_get_messenger(view)));
  // The one argument read: a mail link, as the desktop passes it to its mail program.
  std::vector<std::string> arguments;
  for (const gchar* const* arg = args; arg != nullptr && *arg != nullptr; ++arg) arguments.emplace_back(*arg);
  app->scope->startDraft = mailtoFromArguments(arguments);
  app->root = std::make_unique<AppRoot>(app->scope);
  gtk_container_add(GTK_CONTAINER(view), GTK_WIDGET(app->root->widget().gobj()));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(toplevel)) app->root->attachToWindow(*Glib::wrap(GTK_WINDOW(toplevel)));

  g_object_set_data_full(G_OBJECT(view), "velmorin-app", app.release(),
                         [](gpointer data) { std::unique_ptr<VelmorinMailApp>(static_cast<VelmorinMailApp*>(data)); });
  velmorin_engine_view_commit_first_frame(view);
}
