// The long-lived objects of a run and the native channels, created once by the entry
// point and handed to every screen.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/change_notifier.h"
#include "core/platform/platform_channel.h"
#include "core/text/mailto.h"

namespace velmorin {

class SettingsStore;
class LocaleStore;
class TokenStorage;
class AuthStore;
class ApiClient;
class MailRepository;
class PreferencesProvider;
class HeldSends;
class SavedMail;

struct AppScope {
  std::shared_ptr<PreferencesProvider> preferences;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<LocaleStore> localeStore;
  std::shared_ptr<TokenStorage> tokenStorage;
  std::shared_ptr<AuthStore> auth;
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<MailRepository> mailRepository;  // refers to *api: declared after it
  // Messages sent from compose, held for the undo delay; the window sends them at once on close.
  std::shared_ptr<HeldSends> heldSends;
  std::shared_ptr<SavedMail> savedMail;
  PlatformChannels channels;
  // A mail link the program was started with: the first workspace that knows its mailboxes
  // takes it and opens the compose dialog with it.
  std::optional<MailtoDraft> startDraft;
  // The saved mail following the settings and the session; declared last, ended first.
  std::vector<Subscription> wiring;
};

struct AppScopeOptions {
  std::string preferencesPath;  // empty: the default file
  std::string baseUrl;          // empty: the compiled-in service
  std::string savedMailFolder;  // empty: the default folder
};

// Creates the objects in their fixed order and starts the three loads side by side (they are
// not waited for: each store notifies when it has loaded).
std::shared_ptr<AppScope> createAppScope(PlatformChannels channels, const AppScopeOptions& options = {});

// Subscribes `listener` to the stores that a whole screen follows: settings, locale and session.
std::vector<Subscription> subscribeToStores(const AppScope& scope, const std::function<void()>& listener);

}  // namespace velmorin
