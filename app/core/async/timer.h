// One GLib timeout or idle callback on the main loop, held by its owner: cancelled when the
// Timer is destroyed, cancelled or started again, and never run once the owner it was started
// for is gone (the owner is held only weakly, and kept alive while its callback runs).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/async/lifetime.h"

namespace velmorin {

class Timer {
 public:
  Timer() = default;
  Timer(Timer&& other) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      source_ = std::move(other.source_);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  // Runs `tick` once after `delay`.
  void once(std::chrono::milliseconds delay, std::weak_ptr<const void> owner, std::function<void()> tick);
  // Runs `tick` every `period` until it returns false or the timer is cancelled.
  void every(std::chrono::milliseconds period, std::weak_ptr<const void> owner, std::function<bool()> tick);
  // Runs `tick` once when the main loop has nothing more urgent to do.
  void idle(std::weak_ptr<const void> owner, std::function<void()> tick);

  void cancel();
  bool active() const;

 private:
  struct Source;
  void start(std::shared_ptr<Source> source, bool idle, std::chrono::milliseconds delay);
  std::shared_ptr<Source> source_;
};

}  // namespace velmorin
