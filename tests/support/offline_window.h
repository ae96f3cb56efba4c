// The program's scope with no service behind it (an address nothing answers), a window and a
// navigator: enough to benchmark one view on a real display.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/app_scope.h"
#include "core/ui/app_context.h"
#include "core/ui/navigator.h"
#include "support/memory_secure_store.h"

namespace velmorin::testing {

struct OfflineWindow {
  // `prefsName` keeps each benchmark's preferences file apart.
  explicit OfflineWindow(const std::string& prefsName) {
    PlatformChannels channels;
    channels.secureStorage = std::make_shared<MemorySecureStore>();
    const auto prefs = std::filesystem::temp_directory_path() / prefsName;
    scope =
        createAppScope(channels, AppScopeOptions{prefs.string(), "http://127.0.0.1:9", prefs.string() + "-saved-mail"});
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1280, 900);
    navigator = std::make_unique<Navigator>();
  }

  AppContext context() { return AppContext{scope, navigator.get()}; }

  std::shared_ptr<AppScope> scope;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Navigator> navigator;
};

}  // namespace velmorin::testing
