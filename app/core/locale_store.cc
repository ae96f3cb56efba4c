#include "core/locale_store.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/app_text.h"

namespace velmorin {

namespace {
constexpr const char* kLocaleKey = "app_locale";

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kLanguageNames = {{
    {"en", "English"},
    {"ru", "Русский"},
    {"es", "Español"},
    {"fr", "Français"},
    {"pt", "Português"},
    {"zh", "中文"},
    {"hi", "हिन्दी"},
    {"bn", "বাংলা"},
    {"id", "Bahasa Indonesia"},
    {"et", "Eesti"},
    {"ar", "العربية"},
}};
}  // namespace

std::string_view languageDisplayName(std::string_view code) {
  for (const auto& [language, name] : kLanguageNames) {
    if (language == code) return name;
  }
  return code;
}

bool isAppLanguage(std::string_view code) {
  return std::find(kAppLanguages.begin(), kAppLanguages.end(), code) != kAppLanguages.end();
}

std::string appLanguageFromLocaleNames(const char* const* names) {
  // The first language the desktop asks for decides; "C" and "POSIX" mean none in particular.
  if (names != nullptr && names[0] != nullptr) {
    std::string language = canonicalLanguage(names[0]);
    if (isAppLanguage(language)) return language;
  }
  return "en";
}

std::string systemAppLanguage() {
  // Read once: the window later points the toolkit's own translations at the chosen language
  // through the environment, which must not be mistaken for the desktop's choice.
  static const std::string language = appLanguageFromLocaleNames(g_get_language_names());
  return language;
}

Task<void> LocaleStore::load() {
  co_await guardLifetime(lifetime_);
  auto preferences = co_await preferences_->get();
  auto stored = preferences->getString(kLocaleKey);
  if (stored && isAppLanguage(*stored)) {
    locale_ = *stored;
  } else {
    locale_.reset();
  }
  loaded_ = true;
  notifyListeners();
}

Task<void> LocaleStore::setLocale(std::optional<std::string> code) {
  co_await guardLifetime(lifetime_);
  auto preferences = co_await preferences_->get();
  if (!code) {
    co_await preferences->remove(kLocaleKey);
    locale_.reset();
  } else if (isAppLanguage(*code)) {
    co_await preferences->setString(kLocaleKey, *code);
    locale_ = *code;
  }
  notifyListeners();
}

}  // namespace velmorin
