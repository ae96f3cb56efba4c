#include "core/app_scope.h"

#include "core/api_client.h"
#include "core/auth_store.h"
#include "core/held_sends.h"
#include "core/locale_store.h"
#include "core/mail_repository.h"
#include "core/settings_store.h"
#include "core/storage/preferences.h"
#include "core/token_storage.h"

namespace velmorin {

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
  if (!options.baseUrl.empty()) apiOptions.baseUrl = options.baseUrl;
  scope->api = std::make_shared<ApiClient>(authTokenSource(scope->auth), authLogoutHandler(scope->auth), apiOptions);
  scope->mailRepository = std::make_shared<MailRepository>(*scope->api);
  scope->heldSends = HeldSends::create();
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
