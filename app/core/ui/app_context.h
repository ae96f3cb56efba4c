// What every view gets: the application scope, the navigator and the texts of the language
// in effect.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "core/app_scope.h"
#include "core/app_text.h"
#include "core/locale_store.h"
#include "core/screen_text.h"
#include "core/ui/navigator.h"

namespace velmorin {

struct AppContext {
  std::shared_ptr<AppScope> scope;
  Navigator* navigator = nullptr;

  std::string language() const { return scope->localeStore->effectiveLanguage(); }
  Glib::ustring text(std::string_view key, const TextValues& values = {}) const {
    return appText(language(), key, values);
  }
  Glib::ustring text(const ScreenText& text) const { return text.resolve(language()); }
};

}  // namespace velmorin
