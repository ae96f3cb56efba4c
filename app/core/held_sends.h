// Messages held back for a few seconds after Send, so that the user can still take them back.
//
// A held message goes out when its delay ends, or at once when the program is closing
// (sendAllNow). Undo takes it back before that; from the moment its request has started it can
// no longer be taken back. The send operation itself belongs to the caller (the compose state,
// with its idempotency key), so a message is sent exactly as an immediate Send would send it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/async/change_notifier.h"
#include "core/async/task.h"
#include "core/async/timer.h"

namespace velmorin {

class HeldSends : public ChangeNotifier, public std::enable_shared_from_this<HeldSends> {
  struct Token {};

 public:
  static constexpr std::chrono::milliseconds kUndoDelay{5000};

  // What became of a held message.
  enum class Outcome { sent, failed, undone };
  // Sends the message; true when the service accepted it.
  using SendOperation = std::function<Task<bool>()>;
  using Id = std::uint64_t;

  static std::shared_ptr<HeldSends> create(std::chrono::milliseconds delay = kUndoDelay);
  HeldSends(Token, std::chrono::milliseconds delay);

  std::chrono::milliseconds delay() const { return delay_; }

  // Holds a message; `send` runs when the delay ends (or sendAllNow). The id names it for undo.
  Id hold(SendOperation send);
  // What became of message `id`: ends when it was sent, failed or was taken back.
  Task<Outcome> outcome(Id id);
  // Takes message `id` back while it is still held; false once its request has started.
  bool undo(Id id);
  // True while `id` is held and may still be taken back.
  bool isHeld(Id id) const;
  // Starts every held message now, as when the program is closing.
  void sendAllNow();
  // True when nothing is held and no request of a held message is still on its way.
  bool idle() const { return entries_.empty(); }
  // Ends once idle() is true.
  Task<void> whenIdle();

 private:
  struct Entry {
    Id id = 0;
    SendOperation send;
    std::unique_ptr<Timer> timer;
    bool started = false;
    Completer<Outcome> outcome;
  };
  Entry* find(Id id);
  const Entry* find(Id id) const;
  void start(Id id);
  Task<void> run(Id id);
  void finish(Id id, Outcome outcome);

  std::chrono::milliseconds delay_;
  Id lastId_ = 0;
  std::vector<Entry> entries_;
  std::vector<Completer<Unit>> idleWaiters_;
};

}  // namespace velmorin
