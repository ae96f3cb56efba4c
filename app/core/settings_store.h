// The theme-mode preference.
#pragma once

#include <memory>
#include <string_view>

#include "core/change_notifier.h"
#include "core/preferences.h"

namespace velmorin {

enum class ThemeMode { system, light, dark };

std::string_view themeModeName(ThemeMode mode);

class SettingsStore : public ChangeNotifier {
 public:
  explicit SettingsStore(std::shared_ptr<PreferencesProvider> preferences)
      : preferences_(std::move(preferences)) {}

  ThemeMode themeMode() const { return themeMode_; }
  bool loaded() const { return loaded_; }

  Task<void> load();
  // The interface follows at once; the preference is written afterwards.
  Task<void> setThemeMode(ThemeMode mode);

 private:
  std::shared_ptr<PreferencesProvider> preferences_;
  ThemeMode themeMode_ = ThemeMode::dark;
  bool loaded_ = false;
};

}  // namespace velmorin
