#include "core/settings_store.h"

namespace velmorin {

namespace {
constexpr const char* kThemeModeKey = "theme_mode";
constexpr const char* kRetiredBaseUrlKey = "api_base_url";
}  // namespace

std::string_view themeModeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::system:
      return "system";
    case ThemeMode::light:
      return "light";
    case ThemeMode::dark:
      return "dark";
  }
  return "dark";
}

Task<void> SettingsStore::load() {
  auto preferences = co_await preferences_->get();
  co_await preferences->remove(kRetiredBaseUrlKey);
  auto stored = preferences->getString(kThemeModeKey);
  if (stored == "light") {
    themeMode_ = ThemeMode::light;
  } else if (stored == "system") {
    themeMode_ = ThemeMode::system;
  } else {
    themeMode_ = ThemeMode::dark;
  }
  loaded_ = true;
  notifyListeners();
}

Task<void> SettingsStore::setThemeMode(ThemeMode mode) {
  themeMode_ = mode;
  notifyListeners();
  auto preferences = co_await preferences_->get();
  co_await preferences->setString(kThemeModeKey, std::string(themeModeName(mode)));
}

}  // namespace velmorin
