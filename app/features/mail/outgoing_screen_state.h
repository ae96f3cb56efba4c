// State and operations of the outgoing screen, apart from its widgets: the messages this user
// sent through the service with their delivery states, fetched page by page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/change_notifier.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "core/models/outgoing_models.h"
#include "core/screen_text.h"

namespace velmorin {

class MailRepository;
class SavedMail;

// The text key of a delivery state: "sent", "failed" and "uncertain" (exact case) have their
// own; anything else, "sending" included, reads as pending.
std::string outgoingStateKey(std::string_view state);

// Weekday, abbreviated month and day of `instant` in local time, in the medium date form of
// the interface language `locale`.
std::string outgoingDateText(std::string_view locale, Timestamp instant);

// True for a delivery state that may still change ("sending", an unknown text): the ones
// read as pending.
bool outgoingStateIsPending(std::string_view state);

// Held by its page alone: when the page goes, so does the state, which stops its poll, and an
// answer that arrives later ends its operation quietly.
class OutgoingScreenState : public ChangeNotifier, public std::enable_shared_from_this<OutgoingScreenState> {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{5000};
  static std::shared_ptr<OutgoingScreenState> create(std::shared_ptr<MailRepository> repository,
                                                     std::chrono::milliseconds pollInterval = kPollInterval);
  ~OutgoingScreenState() override;

  const std::vector<OutgoingMessage>& items() const { return items_; }
  const std::optional<std::string>& nextCursor() const { return nextCursor_; }
  const std::optional<ScreenText>& error() const { return error_; }
  bool loading() const { return loading_; }
  bool lastLoadWasRefresh() const { return lastLoadWasRefresh_; }
  std::uint64_t loadGeneration() const { return loadGeneration_; }

  // The list is shown when there is something in it, while loading, or with an error;
  // otherwise the empty text takes its place.
  bool showsList() const { return !items_.empty() || loading_ || error_.has_value(); }
  bool showsLoadMore() const { return nextCursor_.has_value(); }

  // Loads the first page again (refresh) or the next page. Only the newest load may change
  // the state; older answers are dropped.
  Task<void> load(bool refresh = false);
  // Repeats the kind of the last load.
  Task<void> retry() { return load(lastLoadWasRefresh_); }

  // Whether a row is unfolded, remembered per message id.
  bool isExpanded(const std::string& id) const { return expanded_.contains(id); }
  void setExpanded(const std::string& id, bool expanded);

  // Following delivery: while a shown message is still pending and the page is on screen,
  // the first page is asked for again every poll interval (skipped while `isTopmost` says
  // something covers the page) and the shown messages take their new states. The timer runs
  // only while both hold.
  void setTopmostCheck(std::function<bool()> isTopmost) { isTopmost_ = std::move(isTopmost); }
  // Mail kept on this computer: each page the service gives is saved, and the saved list shows
  // when the service cannot be reached.
  void setSavedMail(std::shared_ptr<SavedMail> savedMail) { savedMail_ = std::move(savedMail); }
  void setShown(bool shown);
  bool anyPending() const;
  bool polling() const { return pollTimer_.active(); }
  // One follow-up now. Does nothing while a load or another follow-up runs; a load started
  // meanwhile wins over it. A failed follow-up changes nothing (the next one tries again).
  Task<void> followDelivery();

 private:
  OutgoingScreenState(std::shared_ptr<MailRepository> repository, std::chrono::milliseconds pollInterval)
      : repository_(std::move(repository)), pollInterval_(pollInterval) {}
  void reconcilePolling();
  void stopPolling();

  std::shared_ptr<MailRepository> repository_;
  std::vector<OutgoingMessage> items_;
  std::optional<std::string> nextCursor_;
  std::optional<ScreenText> error_;
  bool loading_ = true;
  bool lastLoadWasRefresh_ = true;
  std::uint64_t loadGeneration_ = 0;
  std::set<std::string> expanded_;
  std::chrono::milliseconds pollInterval_;
  std::function<bool()> isTopmost_;
  std::shared_ptr<SavedMail> savedMail_;
  bool shown_ = false;
  bool following_ = false;
  Timer pollTimer_;
};

}  // namespace velmorin
