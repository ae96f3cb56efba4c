// Whether mail is kept on this computer, and the store of the signed-in account while it is.
// The user's choice (the settings switch) and the session are set from outside (app_scope.cc
// follows the settings and session stores); the workspace asks for store() each time it reads
// or saves, and never keeps it, so that closing it here really closes the file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/async/change_notifier.h"
#include "core/async/task.h"
#include "core/storage/saved_mail_store.h"

namespace velmorin {

class SavedMail : public ChangeNotifier {
 public:
  explicit SavedMail(SavedMailOptions options = {});
  ~SavedMail() override;
  SavedMail(const SavedMail&) = delete;
  SavedMail& operator=(const SavedMail&) = delete;

  bool enabled() const { return enabled_; }
  // Turning it off closes the store and deletes every account's saved mail at once (the task
  // completes when the files are gone). Notifies when the choice changes.
  Task<void> setEnabled(bool enabled);
  // The signed-in account (none when signed out). Another account closes the open store.
  void setAccount(std::optional<std::string> accountKey);

  // The signed-in account's store while saving is on, opened on first use; null otherwise.
  // Valid until the next call into this object: use it at once, do not keep it.
  SavedMailStore* store();

  // Closes the account's store and deletes its files (sign-out, a session ended by the
  // service). No store is opened again until another account is set.
  Task<void> forgetAccount(std::string accountKey);

  // The open store stopped saving (a full disk): listeners were notified.
  bool savingStopped() const { return store_ && store_->savingStopped(); }

  const SavedMailOptions& options() const { return options_; }
  std::filesystem::path folder() const;

 private:
  void close();

  SavedMailOptions options_;
  bool enabled_ = false;
  std::optional<std::string> account_;
  std::unique_ptr<SavedMailStore> store_;
  std::optional<std::string> storeAccount_;
  Subscription storeListening_;
  Lifetime lifetime_;
};

}  // namespace velmorin
