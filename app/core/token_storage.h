// The stored session: the token and the e-mail address, kept in the desktop's secure secret
// store and, when that cannot be used, in protected files under the application's data
// directory.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/main_loop.h"
#include "core/async/task.h"
#include "core/platform/platform_channel.h"

namespace velmorin {

class TokenStorage {
 public:
  // Receives the diagnostic lines (never a stored value). The default sink writes them to the
  // debug log, domain "velmorin".
  using LogSink = std::function<void(const std::string& line)>;

  static constexpr const char* kTokenKey = "velmorin_mail_token";
  static constexpr const char* kEmailKey = "velmorin_mail_email";
  // The file name of the pending sign-out mark (it holds no value).
  static constexpr const char* kSignOutPendingName = "velmorin_mail_signed_out";

  explicit TokenStorage(std::shared_ptr<PlatformChannel> secureStorage, LogSink log = {});
  TokenStorage(const TokenStorage&) = delete;
  TokenStorage& operator=(const TokenStorage&) = delete;

  Task<std::optional<std::string>> readToken() { return read(kTokenKey); }
  Task<std::optional<std::string>> readEmail() { return read(kEmailKey); }
  Task<void> writeToken(std::string value) { return write(kTokenKey, std::move(value)); }
  Task<void> writeEmail(std::string value) { return write(kEmailKey, std::move(value)); }
  // Deletes both keys from both places. True when the secure store verifiably no longer holds
  // the token.
  Task<bool> clear();

  // A sign-out whose token could not verifiably be removed from the secure store leaves a mark
  // beside the fallback files, so that the next start removes it again instead of signing the
  // user back in. A new sign-in takes the mark away. Best effort: a mark that cannot be written
  // is only logged.
  void markSignOutPending();
  bool signOutPending() const;
  void clearSignOutPending();

  // Whether the value last read or written lives in a fallback file.
  bool usingFallback() const { return usingFallback_; }

  // <XDG_DATA_HOME, or ~/.local/share>/<application id>/velmorin-mail
  static std::string fallbackDirectory();

 private:
  Task<std::optional<std::string>> read(std::string key);
  Task<void> write(std::string key, std::string value);
  Task<bool> deleteKey(std::string key);

  std::shared_ptr<PlatformChannel> secureStorage_;
  LogSink log_;
  bool usingFallback_ = false;
  Lifetime lifetime_;
};

}  // namespace velmorin
