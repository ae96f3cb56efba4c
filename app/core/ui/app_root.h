// The application's whole window content: theme and language applied live, the navigator with
// its page stack, and the root router choosing between loading, sign-in and the workspace.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "core/app_scope.h"
#include "core/async/lifetime.h"
#include "core/async/task.h"
#include "core/ui/app_context.h"
#include "core/ui/appearance.h"
#include "core/ui/navigator.h"
#include "core/ui/scoped_connection.h"

namespace velmorin {

class RootRouter {
 public:
  enum class Route { loading, signIn, workspace };

  explicit RootRouter(AppContext context);
  ~RootRouter();
  RootRouter(const RootRouter&) = delete;
  RootRouter& operator=(const RootRouter&) = delete;

  Route route() const { return route_; }

 private:
  Route decide() const;
  void evaluate();

  AppContext context_;
  Route route_ = Route::loading;
  bool built_ = false;
  std::vector<Subscription> subscriptions_;
};

class AppRoot {
 public:
  explicit AppRoot(std::shared_ptr<AppScope> scope);
  ~AppRoot();

  // The widget to put into the window (managed by its container once added).
  Gtk::Widget& widget() { return *root_; }
  // Installs the window-wide keys (back action, Escape) on the window holding the content, and
  // its closing: messages still held for undo are sent first (the window hides meanwhile).
  void attachToWindow(Gtk::Window& window);

  AppContext context() const { return AppContext{scope_, navigator_.get()}; }
  Navigator& navigator() { return *navigator_; }
  RootRouter& router() { return *router_; }
  AppearanceController& appearance() { return *appearance_; }

 private:
  std::shared_ptr<AppScope> scope_;
  std::unique_ptr<AppearanceController> appearance_;
  std::unique_ptr<Navigator> navigator_;
  Gtk::Box* root_ = nullptr;
  std::unique_ptr<RootRouter> router_;
  ScopedConnection keys_;
  ScopedConnection closing_;
  Lifetime lifetime_;
  bool closeWhenSent(Gtk::Window& window);
  Task<void> finishClosing(Gtk::Window* window);
};

}  // namespace velmorin
