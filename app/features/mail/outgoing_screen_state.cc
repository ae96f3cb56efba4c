/*
 * Keeps the outgoing list's state. load fetches a page from the repository and either replaces the
 * list (refresh) or appends messages not yet listed. followDelivery asks for the first page again
 * and updates shown messages in place. Each load raises loadGeneration_, so only the newest load
 * commits, and a follow-up that overlapped a load drops its answer. After setShown, a load and a
 * follow-up, reconcilePolling keeps the timer running only while the screen is shown and something
 * is pending.
 */
#include "features/mail/outgoing_screen_state.h"

#include <glib.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "core/api_exceptions.h"
#include "core/app_text.h"
#include "core/mail_repository.h"
#include "core/storage/saved_mail.h"
#include "core/text/date_format.h"

namespace velmorin {

std::string outgoingStateKey(std::string_view state) {
  if (state == "sent") return "mailSent";
  if (state == "failed") return "mailFailed";
  if (state == "uncertain") return "mailUncertain";
  return "mailPending";
}

std::string outgoingDateText(std::string_view locale, Timestamp instant) {
  return text::formatDate(locale, text::DateSkeleton::weekdayMonthDay, instant, text::timeZoneFor({}));
}

bool outgoingStateIsPending(std::string_view state) { return outgoingStateKey(state) == "mailPending"; }

std::shared_ptr<OutgoingScreenState> OutgoingScreenState::create(std::shared_ptr<MailRepository> repository,
                                                                 std::chrono::milliseconds pollInterval) {
  // The constructor is private, so make_shared cannot reach it; owning every instance through a
  // shared_ptr is what weak_from_this in the timer and the coroutines needs.
  return std::shared_ptr<OutgoingScreenState>(new OutgoingScreenState(std::move(repository), pollInterval));
}

// Cancelling here means no tick can start a follow-up on a state being destroyed.
OutgoingScreenState::~OutgoingScreenState() { stopPolling(); }

bool OutgoingScreenState::anyPending() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const OutgoingMessage& item) { return outgoingStateIsPending(item.state); });
}

void OutgoingScreenState::setShown(bool shown) {
  shown_ = shown;
  reconcilePolling();
}

void OutgoingScreenState::stopPolling() { pollTimer_.cancel(); }

void OutgoingScreenState::reconcilePolling() {
  // For example, shown with states ["sent", "sending"] gives true; hidden, or with all states in
  // {"sent", "failed"}, gives false and stops the timer.
  const bool wanted = shown_ && anyPending();
  if (!wanted) {
    stopPolling();
    return;
  }
  // A running timer keeps its rhythm; arming it again would restart the interval on every change.
  if (pollTimer_.active()) return;
  pollTimer_.every(pollInterval_, weak_from_this(), [this] {
    // Both branches return true, so a covered page only skips this tick's follow-up.
    if (isTopmost_ && !isTopmost_()) return true;  // a dialog covers the page
    spawn(followDelivery());
    return true;
  });
}

Task<void> OutgoingScreenState::followDelivery() {
  // At most one request for the first page runs at a time, whether from a load or a follow-up.
  if (loading_ || following_) co_return;
  following_ = true;
  // Not a load of its own: a load the user starts meanwhile raises the generation and wins.
  const std::uint64_t generation = loadGeneration_;
  co_await guardLifetime(weak_from_this());
  std::shared_ptr<MailRepository> repository = repository_;
  std::optional<OutgoingPage> page;
  try {
    page = co_await repository->listOutgoing(std::nullopt);
  } catch (...) {
    // Shown states stay as they were; the next follow-up asks again.
  }
  // Cleared before the generation check so a dropped or failed follow-up does not block the next
  // tick.
  following_ = false;
  // For example, a load started during the await raises the generation from 3 to 4; this follow-up
  // saw 3 and discards its page.
  if (loadGeneration_ != generation || !page) {
    reconcilePolling();
    co_return;
  }
  // Shown messages take their new records in place; messages not shown yet come first, in
  // page order. Pages loaded further down stay.
  std::vector<OutgoingMessage> fresh;
  std::unordered_set<std::string> seen;
  for (auto& message : page->data) {
    // A message id repeated in the page is taken once, at its first place.
    if (!seen.insert(message.id).second) continue;
    const auto shown =
        std::find_if(items_.begin(), items_.end(), [&](const OutgoingMessage& item) { return item.id == message.id; });
    if (shown != items_.end()) {
      *shown = std::move(message);
    } else {
      fresh.push_back(std::move(message));
    }
  }
  // For example, items [B, C] and a page [A, B] replace B in place and give [A, B, C].
  items_.insert(items_.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  notifyListeners();
  reconcilePolling();
}

void OutgoingScreenState::setExpanded(const std::string& id, bool expanded) {
  // Listeners hear only of a real change: expanding an expanded row or collapsing a collapsed one
  // does nothing.
  const bool changed = expanded ? expanded_.insert(id).second : expanded_.erase(id) > 0;
  if (changed) notifyListeners();
}

Task<void> OutgoingScreenState::load(bool refresh) {
  lastLoadWasRefresh_ = refresh;
  // Raising the generation supersedes any load or follow-up still waiting for its answer.
  const std::uint64_t generation = ++loadGeneration_;
  loading_ = true;
  error_.reset();
  notifyListeners();

  co_await guardLifetime(weak_from_this());
  std::shared_ptr<MailRepository> repository = repository_;
  // A refresh starts again without a cursor; otherwise the page after the last one loaded is asked
  // for.
  std::optional<std::string> cursor = refresh ? std::nullopt : nextCursor_;
  std::optional<OutgoingPage> page;
  std::optional<ScreenText> failure;
  bool unreachable = false;
  try {
    page = co_await repository->listOutgoing(std::move(cursor));
  } catch (...) {
    failure = failureTextForm(std::current_exception());
    unreachable = classifyFailure(std::current_exception()).kind == FailureKind::unreachable;
  }
  // A superseded load leaves loading_ and the list to the newer load.
  if (loadGeneration_ != generation) co_return;

  SavedMailStore* store = savedMail_ ? savedMail_->store() : nullptr;
  if (page && store != nullptr) spawn(store->saveOutgoing(*page, refresh ? SavedPage::first : SavedPage::further));
  // The saved list is used only when nothing is listed yet; error_ is still set below, since there
  // is no page.
  if (!page && unreachable && items_.empty() && store != nullptr) {
    // Without the service, the list saved from an earlier answer (its states as they were).
    auto reading = store->loadOutgoing();
    OutgoingPage saved = co_await std::move(reading);
    if (loadGeneration_ != generation) co_return;
    items_ = std::move(saved.data);
  }

  if (page) {
    // After a refresh the page replaces the list; otherwise ids already listed are skipped, so
    // overlapping pages add no duplicates.
    if (refresh) items_.clear();
    std::unordered_set<std::string> known;
    for (const auto& item : items_) known.insert(item.id);
    for (auto& message : page->data) {
      if (known.insert(message.id).second) items_.push_back(std::move(message));
    }
    nextCursor_ = std::move(page->nextCursor);
  } else {
    // On failure the list and nextCursor_ stay as they were, so retry asks for the same page.
    error_ = std::move(failure);
  }
  loading_ = false;
  notifyListeners();
  reconcilePolling();
}

}  // namespace velmorin
