// The interface-language preference and the language in effect.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/change_notifier.h"
#include "core/storage/preferences.h"

namespace velmorin {

// Each language by its own name, for the language choosers.
std::string_view languageDisplayName(std::string_view code);
bool isAppLanguage(std::string_view code);

// The desktop's language when it is one of the eleven, else English (read once per run).
std::string systemAppLanguage();
// The same rule over a list of locale names in order of preference.
std::string appLanguageFromLocaleNames(const char* const* names);

class LocaleStore : public ChangeNotifier {
 public:
  explicit LocaleStore(std::shared_ptr<PreferencesProvider> preferences) : preferences_(std::move(preferences)) {}

  // The chosen language, or none to follow the system language.
  const std::optional<std::string>& locale() const { return locale_; }
  bool loaded() const { return loaded_; }
  // The language the interface speaks now.
  std::string effectiveLanguage() const { return locale_ ? *locale_ : systemAppLanguage(); }

  Task<void> load();
  Task<void> setLocale(std::optional<std::string> code);

 private:
  std::shared_ptr<PreferencesProvider> preferences_;
  std::optional<std::string> locale_;
  bool loaded_ = false;
  Lifetime lifetime_;
};

}  // namespace velmorin
