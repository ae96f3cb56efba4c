/*
 * Keeps held messages as entries in a vector, each with its own Timer, started flag and outcome
 * Completer. hold schedules start after delay_; start marks the entry started, cancels its timer
 * and spawns run, which awaits the caller's send and then calls finish. finish, also reached by
 * undo before start, erases the entry, completes its outcome and, once no entry is left, completes
 * the waiters gathered by whenIdle.
 */
#include "core/held_sends.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace velmorin {

std::shared_ptr<HeldSends> HeldSends::create(std::chrono::milliseconds delay) {
  return std::make_shared<HeldSends>(Token{}, delay);
}

HeldSends::HeldSends(Token, std::chrono::milliseconds delay) : delay_(delay) {}

HeldSends::Entry* HeldSends::find(Id id) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& entry) { return entry.id == id; });
  // The pointer is valid only until entries_ changes; callers look up by id again after any wait.
  return found == entries_.end() ? nullptr : &*found;
}

const HeldSends::Entry* HeldSends::find(Id id) const { return const_cast<HeldSends*>(this)->find(id); }

HeldSends::Id HeldSends::hold(SendOperation send) {
  Entry entry;
  // Ids start at 1 and are never reused.
  entry.id = ++lastId_;
  entry.send = std::move(send);
  entry.timer = std::make_unique<Timer>();
  const Id id = entry.id;
  std::weak_ptr<HeldSends> weak = weak_from_this();
  entry.timer->once(delay_, weak, [weak, id] {
    if (auto self = weak.lock()) self->start(id);
  });
  entries_.push_back(std::move(entry));
  notifyListeners();
  return id;
}

Task<HeldSends::Outcome> HeldSends::outcome(Id id) {
  Entry* entry = find(id);
  // An id no longer in entries_, including one already finished, reports undone.
  if (entry == nullptr) co_return Outcome::undone;
  Completer<Outcome> completer = entry->outcome;
  co_return co_await completer.wait();
}

bool HeldSends::isHeld(Id id) const {
  const Entry* entry = find(id);
  return entry != nullptr && !entry->started;
}

bool HeldSends::undo(Id id) {
  if (!isHeld(id)) return false;
  finish(id, Outcome::undone);
  return true;
}

void HeldSends::sendAllNow() {
  // Ids are gathered first: start may finish an entry at once and change entries_ while iterating.
  std::vector<Id> held;
  for (const Entry& entry : entries_) {
    if (!entry.started) held.push_back(entry.id);
  }
  for (Id id : held) start(id);
}

void HeldSends::start(Id id) {
  Entry* entry = find(id);
  if (entry == nullptr || entry->started) return;
  entry->started = true;
  entry->timer->cancel();
  notifyListeners();
  spawn(run(id));
}

Task<void> HeldSends::run(Id id) {
  // Ends quietly, without finish, when the HeldSends is gone during the send.
  co_await guardLifetime(weak_from_this());
  Entry* entry = find(id);
  if (entry == nullptr) co_return;
  // The operation is copied out: the entry may move while the request is on its way.
  SendOperation send = entry->send;
  bool accepted = false;
  try {
    accepted = co_await send();
  } catch (...) {
    // A throwing send is reported and counts as failed.
    reportUnobservedException(std::current_exception());
  }
  finish(id, accepted ? Outcome::sent : Outcome::failed);
}

void HeldSends::finish(Id id, Outcome outcome) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& entry) { return entry.id == id; });
  if (found == entries_.end()) return;
  Completer<Outcome> completer = found->outcome;
  entries_.erase(found);
  // Listeners and waiters may hold or undo again: they run once the entry is gone.
  std::vector<Completer<Unit>> waiters;
  // Idle waiters are released only when the last entry is gone.
  if (entries_.empty()) waiters = std::exchange(idleWaiters_, {});
  completer.complete(outcome);
  for (auto& waiter : waiters) waiter.complete(Unit{});
  notifyListeners();
}

Task<void> HeldSends::whenIdle() {
  if (idle()) co_return;
  Completer<Unit> waiter;
  idleWaiters_.push_back(waiter);
  co_await waiter.wait();
}

}  // namespace velmorin
