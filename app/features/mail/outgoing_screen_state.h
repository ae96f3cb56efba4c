// State and operations of the outgoing screen, apart from its widgets: the messages this user
// sent through the service with their delivery states, fetched page by page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/change_notifier.h"
#include "core/models/outgoing_models.h"
#include "core/task.h"

namespace velmorin {

class MailRepository;

// The text key of a delivery state: "sent", "failed" and "uncertain" (exact case) have their
// own; anything else, "sending" included, reads as pending.
std::string outgoingStateKey(std::string_view state);

// Weekday, abbreviated month and day of `instant` in local time, in the medium date form of
// the interface language `locale`.
std::string outgoingDateText(std::string_view locale, Timestamp instant);

class OutgoingScreenState : public ChangeNotifier, public std::enable_shared_from_this<OutgoingScreenState> {
 public:
  static std::shared_ptr<OutgoingScreenState> create(std::shared_ptr<MailRepository> repository);

  const std::vector<OutgoingMessage>& items() const { return items_; }
  const std::optional<std::string>& nextCursor() const { return nextCursor_; }
  const std::optional<std::string>& error() const { return error_; }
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

 private:
  explicit OutgoingScreenState(std::shared_ptr<MailRepository> repository) : repository_(std::move(repository)) {}

  std::shared_ptr<MailRepository> repository_;
  std::vector<OutgoingMessage> items_;
  std::optional<std::string> nextCursor_;
  std::optional<std::string> error_;
  bool loading_ = true;
  bool lastLoadWasRefresh_ = true;
  std::uint64_t loadGeneration_ = 0;
  std::set<std::string> expanded_;
};

}  // namespace velmorin
