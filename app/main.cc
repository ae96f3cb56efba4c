// Entry point of the application library, called by the engine inside the host's window:
// creates the long-lived objects, applies theme and language, and routes between the loading
// indicator, the sign-in screen and the mail workspace.
#include <gtkmm.h>

#include <memory>

#include "core/app_scope.h"
#include "core/auth_store.h"
#include "core/locale_store.h"
#include "core/settings_store.h"
#include "core/ui/app_context.h"
#include "core/ui/appearance.h"
#include "core/ui/widgets.h"
#include "features/auth/login_screen.h"
#include "features/mail/mail_shell.h"
#include "platform/engine_channel.h"
#include "velmorin_engine/engine.h"

namespace velmorin {

namespace {

// Shows the loading indicator, the sign-in screen or the workspace, from the three stores.
class RootRouter {
 public:
  enum class Route { loading, signIn, workspace };

  RootRouter(AppContext context) : context_(std::move(context)) {
    auto scope = context_.scope;
    for (ChangeNotifier* store : std::initializer_list<ChangeNotifier*>{scope->settings.get(),
                                                                       scope->localeStore.get(), scope->auth.get()}) {
      listeners_.emplace_back(store, store->addListener([this] { evaluate(); }));
    }
    evaluate();
  }
  ~RootRouter() {
    for (auto [store, id] : listeners_) store->removeListener(id);
  }

  Route route() const { return route_; }

 private:
  Route decide() const {
    auto scope = context_.scope;
    if (!scope->settings->loaded() || !scope->auth->loaded() || !scope->localeStore->loaded()) return Route::loading;
    if (!scope->auth->isAuthenticated()) return Route::signIn;
    return Route::workspace;
  }

  void evaluate() {
    const Route next = decide();
    if (built_ && next == route_) return;
    built_ = true;
    route_ = next;
    Gtk::Widget* page = nullptr;
    switch (next) {
      case Route::loading: {
        auto* box = Gtk::make_managed<Gtk::Box>();
        box->get_style_context()->add_class("velmorin-page");
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_size_request(40, 40);
        spinner->set_halign(Gtk::ALIGN_CENTER);
        spinner->set_valign(Gtk::ALIGN_CENTER);
        spinner->start();
        box->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
        box->show_all();
        page = box;
        break;
      }
      case Route::signIn:
        page = Gtk::make_managed<LoginScreen>(context_);
        break;
      case Route::workspace:
        page = Gtk::make_managed<MailShell>(context_);
        break;
    }
    context_.navigator->setRoot(page);
  }

  AppContext context_;
  Route route_ = Route::loading;
  bool built_ = false;
  std::vector<std::pair<ChangeNotifier*, ChangeNotifier::ListenerId>> listeners_;
};

// Everything the run owns, kept for the life of the view.
struct VelmorinMailApp {
  std::shared_ptr<AppScope> scope;
  std::unique_ptr<AppearanceController> appearance;
  std::unique_ptr<Navigator> navigator;
  std::unique_ptr<RootRouter> router;
};

}  // namespace

}  // namespace velmorin

extern "C" __attribute__((visibility("default"))) void velmorin_app_main(VelmorinEngineView* view,
                                                                         const gchar* const* args) {
  using namespace velmorin;
  (void)args;  // the command line carries nothing for the application
  Gtk::Main::init_gtkmm_internals();
  registerBundledIcons();

  auto app = std::make_shared<VelmorinMailApp>();
  app->scope = createAppScope(engineChannels(velmorin_engine_view_get_messenger(view)));
  app->appearance = std::make_unique<AppearanceController>(app->scope);
  app->navigator = std::make_unique<Navigator>();
  AppContext context{app->scope, app->navigator.get()};

  auto* root = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  root->get_style_context()->add_class("velmorin-root");
  root->pack_start(app->navigator->widget(), Gtk::PACK_EXPAND_WIDGET);
  root->show_all();
  gtk_container_add(GTK_CONTAINER(view), GTK_WIDGET(root->gobj()));
  app->router = std::make_unique<RootRouter>(context);

  // Back action and Escape for pages and dialogs, before the focused widget sees the key.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(toplevel)) {
    Glib::wrap(GTK_WINDOW(toplevel))->signal_key_press_event().connect(
        [navigator = app->navigator.get()](GdkEventKey* event) { return navigator->handleKey(event); }, false);
  }
  // The run's objects live as long as the view.
  g_object_set_data_full(G_OBJECT(view), "velmorin-app", std::make_unique<std::shared_ptr<VelmorinMailApp>>(app).release(),
                         [](gpointer data) { std::unique_ptr<std::shared_ptr<VelmorinMailApp>>(static_cast<std::shared_ptr<VelmorinMailApp>*>(data)); });
  velmorin_engine_view_commit_first_frame(view);
}
