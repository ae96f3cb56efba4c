/*
 * Builds the objects of a run in dependency order, ties saved mail to the settings switch and the
 * signed-in account, and starts the store loads without waiting. Preferences feed settings and
 * locale, token storage feeds the session, and the API client takes its token source and logout
 * handler from the session. subscribeToStores gives a screen one listener for settings, locale and
 * session.
 */
#include "core/app_scope.h"

#include "core/api_client.h"
#include "core/auth_store.h"
#include "core/held_sends.h"
#include "core/locale_store.h"
#include "core/mail_repository.h"
#include "core/settings_store.h"
#include "core/storage/preferences.h"
#include "core/storage/saved_mail.h"
#include "core/token_storage.h"

namespace velmorin {

namespace {

// Holds only a weak reference, so a session that ends after the saved mail is gone forgets
// nothing; otherwise the locked pointer keeps it alive until forgetting finishes.
Task<void> forgetSavedMail(std::weak_ptr<SavedMail> weak, std::string account) {
  auto saved = weak.lock();
  if (!saved) co_return;
  auto forgetting = saved->forgetAccount(std::move(account));
  co_await std::move(forgetting);
}

// Saved mail follows the settings switch and the signed-in account; a session that ends takes
// its account's saved mail with it.
void wireSavedMail(AppScope& scope, const AppScopeOptions& options) {
  SavedMailOptions savedOptions;
  savedOptions.folder = options.savedMailFolder;
  scope.savedMail = std::make_shared<SavedMail>(std::move(savedOptions));
  SavedMail* saved = scope.savedMail.get();
  SettingsStore* settings = scope.settings.get();
  AuthStore* auth = scope.auth.get();
  // Once loaded and off, whatever an earlier run left is deleted too.
  scope.wiring.push_back(settings->subscribe([saved, settings, seen = false]() mutable {
    if (!settings->loaded()) return;
    // The first notification after loading applies the switch even when it matches enabled(), so
    // an off switch still deletes what an earlier run left; later notifications act only on a
    // change.
    const bool first = !seen;
    seen = true;
    if (first || settings->keepMailOnComputer() != saved->enabled()) {
      spawn(saved->setEnabled(settings->keepMailOnComputer()));
    }
  }));
  // When signed out the account becomes nullopt, so saved mail belongs to no account.
  scope.wiring.push_back(
      auth->subscribe([saved, auth] { saved->setAccount(auth->isAuthenticated() ? auth->email() : std::nullopt); }));
  // A weak pointer, so the handler the session keeps does not extend the saved mail's life.
  auth->setSessionEnding([weak = std::weak_ptr<SavedMail>(scope.savedMail)](std::string account) {
    return forgetSavedMail(weak, std::move(account));
  });
}

}  // namespace

std::shared_ptr<AppScope> createAppScope(PlatformChannels channels, const AppScopeOptions& options) {
  auto scope = std::make_shared<AppScope>();
  scope->channels = std::move(channels);
  scope->preferences = std::make_shared<PreferencesProvider>(
      options.preferencesPath.empty() ? Preferences::defaultPath() : options.preferencesPath);
  scope->settings = std::make_shared<SettingsStore>(scope->preferences);
  scope->localeStore = std::make_shared<LocaleStore>(scope->preferences);
  scope->tokenStorage = std::make_shared<TokenStorage>(scope->channels.secureStorage);
  scope->auth = std::make_shared<AuthStore>(scope->tokenStorage);
  ApiClientOptions apiOptions;
  // An empty option leaves the client's own default base URL.
  if (!options.baseUrl.empty()) apiOptions.baseUrl = options.baseUrl;
  scope->api = std::make_shared<ApiClient>(authTokenSource(scope->auth), authLogoutHandler(scope->auth), apiOptions);
  scope->mailRepository = std::make_shared<MailRepository>(*scope->api);
  scope->heldSends = HeldSends::create();
  // Runs after settings and auth exist, since the wiring subscribes to both.
  wireSavedMail(*scope, options);
  // The three loads run side by side; each store notifies when it is done.
  spawn(scope->settings->load());
  spawn(scope->localeStore->load());
  spawn(scope->auth->load());
  return scope;
}

std::vector<Subscription> subscribeToStores(const AppScope& scope, const std::function<void()>& listener) {
  std::vector<Subscription> subscriptions;
  for (ChangeNotifier* store :
       std::initializer_list<ChangeNotifier*>{scope.settings.get(), scope.localeStore.get(), scope.auth.get()}) {
    subscriptions.push_back(store->subscribe(listener));
  }
  return subscriptions;
}

}  // namespace velmorin
