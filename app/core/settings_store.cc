/*
 * Keeps four user settings in memory, fills them from string preferences in load() and writes each
 * change back. Every setter updates memory and notifies listeners before awaiting the write, so
 * views follow at once. Switches are stored as "true" or "false", and load falls back to each
 * setting's default for any other stored text, missing included.
 */
#include "core/settings_store.h"

namespace velmorin {

namespace {
constexpr const char* kThemeModeKey = "theme_mode";
constexpr const char* kLoadRemoteImagesKey = "load_remote_images";
constexpr const char* kKeepMailKey = "keep_mail_on_computer";
constexpr const char* kNewMailNotificationsKey = "new_mail_notifications";
// No longer read; load removes it from the stored preferences.
constexpr const char* kRetiredBaseUrlKey = "api_base_url";

// A switch is stored as "true" or "false".
Task<void> writeFlag(std::shared_ptr<PreferencesProvider> provider, const char* key, bool value) {
  // The provider is asked for the preferences on each write.
  auto preferences = co_await provider->get();
  co_await preferences->setString(key, value ? "true" : "false");
}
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
  // Reached only for a value outside the three named modes, which then gives the same mode that
  // load falls back to.
  return "dark";
}

Task<void> SettingsStore::load() {
  co_await guardLifetime(lifetime_);
  auto preferences = co_await preferences_->get();
  // Drops the retired key before the current settings are read.
  co_await preferences->remove(kRetiredBaseUrlKey);
  // Any text other than "light" or "system" gives dark: a missing value, "Dark" and "dark" alike.
  auto stored = preferences->getString(kThemeModeKey);
  if (stored == "light") {
    themeMode_ = ThemeMode::light;
  } else if (stored == "system") {
    themeMode_ = ThemeMode::system;
  } else {
    themeMode_ = ThemeMode::dark;
  }
  // Only an explicit "false" turns remote content off: automatic loading is the default.
  loadRemoteImages_ = preferences->getString(kLoadRemoteImagesKey) != "false";
  // Only an explicit "true" keeps mail: nothing is kept on disk unless the user chose it.
  keepMailOnComputer_ = preferences->getString(kKeepMailKey) == "true";
  // As with remote images, only an explicit "false" turns notifications off.
  newMailNotifications_ = preferences->getString(kNewMailNotificationsKey) != "false";
  // Set only after every value is read, so listeners never see loaded() with partly filled
  // settings.
  loaded_ = true;
  notifyListeners();
}

Task<void> SettingsStore::setThemeMode(ThemeMode mode) {
  themeMode_ = mode;
  notifyListeners();
  auto preferences = co_await preferences_->get();
  // themeModeName gives exactly the texts that load recognises, so a saved mode reads back
  // unchanged.
  co_await preferences->setString(kThemeModeKey, std::string(themeModeName(mode)));
}

Task<void> SettingsStore::setLoadRemoteImages(bool load) {
  loadRemoteImages_ = load;
  notifyListeners();
  // writeFlag takes the provider by value, so its coroutine holds its own reference for the whole
  // write.
  auto writing = writeFlag(preferences_, kLoadRemoteImagesKey, load);
  co_await std::move(writing);
}

Task<void> SettingsStore::setKeepMailOnComputer(bool keep) {
  keepMailOnComputer_ = keep;
  notifyListeners();
  auto writing = writeFlag(preferences_, kKeepMailKey, keep);
  co_await std::move(writing);
}

Task<void> SettingsStore::setNewMailNotifications(bool notify) {
  newMailNotifications_ = notify;
  notifyListeners();
  auto writing = writeFlag(preferences_, kNewMailNotificationsKey, notify);
  co_await std::move(writing);
}

}  // namespace velmorin
