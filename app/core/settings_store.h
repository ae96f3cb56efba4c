// The theme-mode preference, whether mail bodies load remote images, whether mail is kept on
// this computer and whether new mail is told by desktop notifications.
#pragma once

#include <memory>
#include <string_view>

#include "core/async/change_notifier.h"
#include "core/storage/preferences.h"

namespace velmorin {

enum class ThemeMode { system, light, dark };

std::string_view themeModeName(ThemeMode mode);

class SettingsStore : public ChangeNotifier {
 public:
  explicit SettingsStore(std::shared_ptr<PreferencesProvider> preferences) : preferences_(std::move(preferences)) {}

  ThemeMode themeMode() const { return themeMode_; }
  bool loaded() const { return loaded_; }
  // Remote images and other remote content of HTML bodies; on unless the user turned it off.
  bool loadRemoteImages() const { return loadRemoteImages_; }

  // Saved mail (the store in core/storage/saved_mail.h); off unless the user turned it on.
  bool keepMailOnComputer() const { return keepMailOnComputer_; }
  // Desktop notifications of new mail; on unless the user turned them off.
  bool newMailNotifications() const { return newMailNotifications_; }

  Task<void> load();
  // The interface follows at once; the preference is written afterwards.
  Task<void> setThemeMode(ThemeMode mode);
  // Stored as "load_remote_images": "true" or "false".
  Task<void> setLoadRemoteImages(bool load);
  // Stored as "keep_mail_on_computer": "true" or "false".
  Task<void> setKeepMailOnComputer(bool keep);
  // Stored as "new_mail_notifications": "true" or "false".
  Task<void> setNewMailNotifications(bool notify);

 private:
  std::shared_ptr<PreferencesProvider> preferences_;
  ThemeMode themeMode_ = ThemeMode::dark;
  bool loadRemoteImages_ = true;
  bool keepMailOnComputer_ = false;
  bool newMailNotifications_ = true;
  bool loaded_ = false;
  Lifetime lifetime_;
};

}  // namespace velmorin
