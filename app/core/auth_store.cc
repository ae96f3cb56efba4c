#include "core/auth_store.h"

#include <utility>

namespace velmorin {

namespace {

Task<void> logoutIfAlive(std::weak_ptr<AuthStore> weak) {
  if (std::shared_ptr<AuthStore> store = weak.lock()) co_await store->logout();
}

}  // namespace

AuthStore::AuthStore(std::shared_ptr<TokenStorage> storage) : storage_(std::move(storage)) {}

Task<void> AuthStore::load() {
  Lifetime::Guard guard = lifetime_.guard();
  std::optional<std::string> token = co_await storage_->readToken();
  if (!guard) co_return;
  std::optional<std::string> email = co_await storage_->readEmail();
  if (!guard) co_return;
  token_ = std::move(token);
  email_ = std::move(email);
  loaded_ = true;
  notifyListeners();
}

Task<void> AuthStore::loginPassword(ApiClient& client, std::string email, std::string password,
                                    std::string totpCode) {
  Lifetime::Guard guard = lifetime_.guard();
  LoginResult result = co_await client.loginPassword(email, std::move(password), std::move(totpCode));
  if (!guard) co_return;
  co_await saveLogin(std::move(result), std::move(email));
}

Task<void> AuthStore::verifyCode(ApiClient& client, std::string email, std::string code, std::string locale,
                                 std::string totpCode) {
  Lifetime::Guard guard = lifetime_.guard();
  LoginResult result = co_await client.verifyLoginCode(email, std::move(code), std::move(locale), std::move(totpCode));
  if (!guard) co_return;
  co_await saveLogin(std::move(result), std::move(email));
}

Task<void> AuthStore::saveLogin(LoginResult result, std::string email) {
  Lifetime::Guard guard = lifetime_.guard();
  co_await storage_->writeToken(result.token);
  if (!guard) co_return;
  co_await storage_->writeEmail(email);
  if (!guard) co_return;
  // Only now, with both values stored, does the session change.
  token_ = std::move(result.token);
  email_ = std::move(email);
  notifyListeners();
}

Task<void> AuthStore::logout() {
  Lifetime::Guard guard = lifetime_.guard();
  co_await storage_->clear();
  if (!guard) co_return;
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
  return [store = std::move(store)]() { return logoutIfAlive(store); };
}

}  // namespace velmorin
