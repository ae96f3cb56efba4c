#include "core/auth_store.h"

#include <utility>

namespace velmorin {

namespace {

Task<void> endRefusedSessionIfAlive(std::weak_ptr<AuthStore> weak) {
  if (std::shared_ptr<AuthStore> store = weak.lock()) co_await store->endRefusedSession();
}

}  // namespace

AuthStore::AuthStore(std::shared_ptr<TokenStorage> storage) : storage_(std::move(storage)) {}

Task<void> AuthStore::load() {
  co_await guardLifetime(lifetime_);
  std::optional<std::string> token;
  std::optional<std::string> email;
  if (storage_->signOutPending()) {
    // The last sign-out left the token in the secure store: finish it instead of signing in.
    const bool removed = co_await storage_->clear();
    if (removed) storage_->clearSignOutPending();
    signOutPending_ = !removed;
  } else {
    token = co_await storage_->readToken();
    email = co_await storage_->readEmail();
  }
  token_ = std::move(token);
  email_ = std::move(email);
  loaded_ = true;
  notifyListeners();
}

Task<void> AuthStore::loginPassword(ApiClient& client, std::string email, std::string password, std::string totpCode) {
  co_await guardLifetime(lifetime_);
  LoginResult result = co_await client.loginPassword(email, std::move(password), std::move(totpCode));
  co_await saveLogin(std::move(result), std::move(email));
}

Task<void> AuthStore::verifyCode(ApiClient& client, std::string email, std::string code, std::string locale,
                                 std::string totpCode) {
  co_await guardLifetime(lifetime_);
  LoginResult result = co_await client.verifyLoginCode(email, std::move(code), std::move(locale), std::move(totpCode));
  co_await saveLogin(std::move(result), std::move(email));
}

Task<void> AuthStore::saveLogin(LoginResult result, std::string email) {
  co_await guardLifetime(lifetime_);
  co_await storage_->writeToken(result.token);
  co_await storage_->writeEmail(email);
  // The new token replaced any old one the store still held.
  storage_->clearSignOutPending();
  signOutPending_ = false;
  endedByService_ = false;
  // Only now, with both values stored, does the session change.
  token_ = std::move(result.token);
  email_ = std::move(email);
  notifyListeners();
}

Task<void> AuthStore::logout() { return endSession(false); }

Task<void> AuthStore::endRefusedSession() { return endSession(true); }

Task<void> AuthStore::endSession(bool byService) {
  co_await guardLifetime(lifetime_);
  const bool wasSignedIn = token_.has_value();
  // A session kept in the fallback file is gone with the file; one in the secure store is gone
  // only when the store verifiably no longer holds it.
  const bool inSecureStore = !storage_->usingFallback();
  const bool removed = co_await storage_->clear();
  signOutPending_ = !removed && inSecureStore;
  if (signOutPending_) {
    storage_->markSignOutPending();
  } else {
    storage_->clearSignOutPending();
  }
  // A refusal after the session already ended changes nothing about why it ended.
  if (!byService) {
    endedByService_ = false;
  } else if (wasSignedIn) {
    endedByService_ = true;
  }
  if (sessionEnding_ && email_) {
    auto ending = sessionEnding_(*email_);
    co_await std::move(ending);
  }
  token_.reset();
  email_.reset();
  notifyListeners();
}

ApiClient::TokenSource authTokenSource(std::weak_ptr<AuthStore> store) {
  return [store = std::move(store)]() -> std::optional<std::string> {
    if (std::shared_ptr<AuthStore> locked = store.lock()) return locked->token();
    return std::nullopt;
  };
}

ApiClient::UnauthorizedHandler authLogoutHandler(std::weak_ptr<AuthStore> store) {
  return [store = std::move(store)]() { return endRefusedSessionIfAlive(store); };
}

}  // namespace velmorin
