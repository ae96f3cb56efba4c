// The signed-in session in memory: loaded at start, created by a successful sign-in, ended by
// sign-out or by a 401 from the service. Listeners hear of every change.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api_client.h"
#include "core/async/change_notifier.h"
#include "core/async/main_loop.h"
#include "core/async/task.h"
#include "core/token_storage.h"

namespace velmorin {

class AuthStore : public ChangeNotifier {
 public:
  explicit AuthStore(std::shared_ptr<TokenStorage> storage);

  TokenStorage& storage() const { return *storage_; }
  const std::optional<std::string>& token() const { return token_; }
  const std::optional<std::string>& email() const { return email_; }
  bool loaded() const { return loaded_; }
  bool isAuthenticated() const { return token_.has_value(); }
  // Why the last session ended: the service refused its token (not the user's own sign-out).
  // Cleared by the next sign-in.
  bool sessionEndedByService() const { return endedByService_; }
  // The last sign-out could not remove the token from the secure store; the next start tries
  // again (and never signs in with it meanwhile).
  bool signOutPending() const { return signOutPending_; }

  // Reads the stored session, then notifies.
  Task<void> load();
  // Each completes once the session is stored (or removed) and listeners were told. Sign-in
  // failures reach the caller unchanged and leave the session as it was.
  Task<void> loginPassword(ApiClient& client, std::string email, std::string password, std::string totpCode);
  Task<void> verifyCode(ApiClient& client, std::string email, std::string code, std::string locale,
                        std::string totpCode);
  Task<void> logout();
  // Ends the session because the service refused its token (the client checks that the
  // refused token is still the session's).
  Task<void> endRefusedSession();
  // Awaited when a session ends, before the change is heard (so what the account left on this
  // computer is gone before the sign-in screen shows); given the account's e-mail address.
  void setSessionEnding(std::function<Task<void>(std::string)> hook) { sessionEnding_ = std::move(hook); }

 private:
  Task<void> endSession(bool byService);
  Task<void> saveLogin(LoginResult result, std::string email);

  std::shared_ptr<TokenStorage> storage_;
  std::optional<std::string> token_;
  std::optional<std::string> email_;
  bool loaded_ = false;
  bool endedByService_ = false;
  bool signOutPending_ = false;
  std::function<Task<void>(std::string)> sessionEnding_;
  Lifetime lifetime_;
};

// The service client's session hooks over the application's AuthStore: the token at the
// moment of each request, and sign-out (started, not awaited) when the service refuses it.
ApiClient::TokenSource authTokenSource(std::weak_ptr<AuthStore> store);
ApiClient::UnauthorizedHandler authLogoutHandler(std::weak_ptr<AuthStore> store);

}  // namespace velmorin
