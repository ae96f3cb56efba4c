#include "core/ui/app_root.h"

#include "core/api_exceptions.h"
#include "core/auth_store.h"
#include "core/held_sends.h"
#include "core/locale_store.h"
#include "core/settings_store.h"
#include "core/ui/trace.h"
#include "core/ui/widgets.h"
#include "features/auth/login_screen.h"
#include "features/mail/mail_shell.h"

namespace velmorin {

RootRouter::RootRouter(AppContext context) : context_(std::move(context)) {
  subscriptions_ = subscribeToStores(*context_.scope, [this] { evaluate(); });
  evaluate();
}

RootRouter::~RootRouter() = default;

RootRouter::Route RootRouter::decide() const {
  auto scope = context_.scope;
  if (!scope->settings->loaded() || !scope->auth->loaded() || !scope->localeStore->loaded()) return Route::loading;
  if (!scope->auth->isAuthenticated()) return Route::signIn;
  return Route::workspace;
}

void RootRouter::evaluate() {
  const Route next = decide();
  // The screens follow theme and language themselves; only a change of route replaces them.
  if (built_ && next == route_) return;
  // The service ended the session: every page and dialog over the workspace shows that
  // session's data, so they close with it. The user's own sign-out (from Settings) keeps its
  // page, which then shows the signed-out state until the user goes back.
  const bool closeAll =
      built_ && route_ == Route::workspace && next == Route::signIn && context_.scope->auth->sessionEndedByService();
  built_ = true;
  route_ = next;
  Gtk::Widget* page = nullptr;
  switch (next) {
    case Route::loading: {
      auto* box = Gtk::make_managed<Gtk::Box>();
      box->get_style_context()->add_class("velmorin-page");
      auto* spinner = Gtk::make_managed<Spinner>();
      spinner->set_size_request(40, 40);
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->set_valign(Gtk::ALIGN_CENTER);
      spinner->get_accessible()->set_name("Loading");
      spinner->setSpinning(true);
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
  if (closeAll) {
    context_.navigator->setRootClosingAll(page);
  } else {
    context_.navigator->setRoot(page);
  }
}

AppRoot::AppRoot(std::shared_ptr<AppScope> scope)
    : scope_(std::move(scope)),
      appearance_(std::make_unique<AppearanceController>(scope_)),
      navigator_(std::make_unique<Navigator>()) {
  root_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  root_->get_style_context()->add_class("velmorin-root");
  root_->pack_start(navigator_->widget(), Gtk::PACK_EXPAND_WIDGET);
  root_->show_all();
  router_ = std::make_unique<RootRouter>(context());
  // The last resort for a failure nobody awaited: the user hears of it.
  setUnobservedExceptionHandler(
      [navigator = navigator_.get(), scope = std::weak_ptr<AppScope>(scope_)](std::exception_ptr error) {
        auto locked = scope.lock();
        const std::string language = locked ? locked->localeStore->effectiveLanguage() : std::string("en");
        navigator->showNotice(failureText(error).resolve(language));
      });
}

AppRoot::~AppRoot() {
  setUnobservedExceptionHandler(nullptr);
  keys_.disconnect();
  router_.reset();
}

void AppRoot::attachToWindow(Gtk::Window& window) {
  traceWindowMapped(window);
  keys_.disconnect();
  keys_ = window.signal_key_press_event().connect(
      [navigator = navigator_.get()](GdkEventKey* event) { return navigator->handleKey(event); }, false);
  closing_.disconnect();
  closing_ =
      window.signal_delete_event().connect([this, &window](GdkEventAny*) { return closeWhenSent(window); }, false);
}

bool AppRoot::closeWhenSent(Gtk::Window& window) {
  const auto& held = scope_->heldSends;
  if (!held || held->idle()) return false;  // nothing waits: the window closes as usual
  // Closing does not lose a message held for undo: it goes out now, and the window closes once
  // every held message has its answer.
  held->sendAllNow();
  window.hide();
  spawn(finishClosing(&window));
  return true;
}

Task<void> AppRoot::finishClosing(Gtk::Window* window) {
  co_await guardLifetime(lifetime_);
  std::shared_ptr<HeldSends> held = scope_->heldSends;
  co_await held->whenIdle();
  // A refused message opened its compose dialog again, with the error: the window comes back
  // rather than lose it.
  if (navigator_->hasDialog()) {
    window->present();
    co_return;
  }
  // Closed as the user asked; nothing is held now, so this close goes through.
  window->close();
}

}  // namespace velmorin
