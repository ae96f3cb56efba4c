#include "core/storage/saved_mail.h"

#include <utility>

namespace velmorin {

namespace {
Task<void> nothingToDo() { co_return; }
}  // namespace

SavedMail::SavedMail(SavedMailOptions options) : options_(std::move(options)) {}

SavedMail::~SavedMail() { close(); }

std::filesystem::path SavedMail::folder() const {
  return options_.folder.empty() ? SavedMailStore::defaultFolder() : options_.folder;
}

void SavedMail::close() {
  storeListening_ = Subscription();
  store_.reset();
  storeAccount_.reset();
}

// A plain function: the choice and the closing take effect before it returns.
Task<void> SavedMail::setEnabled(bool enabled) {
  const bool changed = enabled != enabled_;
  enabled_ = enabled;
  if (!enabled) close();
  if (changed) notifyListeners();
  // Also when it was already off: nothing may be left from an earlier run.
  if (!enabled) return SavedMailStore::deleteAll(folder());
  return nothingToDo();
}

void SavedMail::setAccount(std::optional<std::string> accountKey) {
  if (accountKey == account_) return;
  account_ = std::move(accountKey);
  if (storeAccount_ != account_) close();
}

SavedMailStore* SavedMail::store() {
  if (!enabled_ || !account_) return nullptr;
  if (!store_) {
    store_ = std::make_unique<SavedMailStore>(*account_, options_);
    storeAccount_ = account_;
    // The workspace hears of saving stopped through this object, whatever store is open.
    storeListening_ = store_->subscribe([this] { notifyListeners(); });
  }
  return store_.get();
}

Task<void> SavedMail::forgetAccount(std::string accountKey) {
  if (account_ == accountKey) account_.reset();
  if (storeAccount_ == accountKey) close();
  return SavedMailStore::deleteAccount(std::move(accountKey), folder());
}

}  // namespace velmorin
