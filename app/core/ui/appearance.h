// Applies the theme and the interface language to the whole window, live: the CSS of the
// theme in effect (light, dark, or the desktop's choice) and the text direction.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "core/app_scope.h"
#include "core/async/change_notifier.h"
#include "core/theme/velmorin_theme.h"
#include "core/ui/scoped_connection.h"

namespace velmorin {

// Follows the desktop's light/dark preference: the desktop portal's colour scheme when there
// is one, else GTK's own dark-theme settings.
class SystemAppearance {
 public:
  SystemAppearance();
  ~SystemAppearance();
  bool prefersDark() const { return portalDark_.value_or(gtkPrefersDark()); }
  void onChanged(std::function<void()> callback) { changed_ = std::move(callback); }

 private:
  bool gtkPrefersDark() const;
  void setPortalScheme(GVariant* value);
  static void onPortalSignal(GDBusProxy*, gchar*, gchar* signal, GVariant* parameters, gpointer self);

  std::optional<bool> portalDark_;
  std::function<void()> changed_;
  GDBusProxy* portal_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::vector<ScopedConnection> connections_;
};

class AppearanceController {
 public:
  explicit AppearanceController(std::shared_ptr<AppScope> scope);
  ~AppearanceController();

  Brightness brightness() const { return brightness_; }
  // Re-reads the stores and applies theme and direction.
  void apply();

 private:
  std::shared_ptr<AppScope> scope_;
  SystemAppearance system_;
  Glib::RefPtr<Gtk::CssProvider> provider_;
  Brightness brightness_ = Brightness::dark;
  bool applied_ = false;
  std::string language_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace velmorin
