/*
 * Schedules one GLib timeout or idle source per Timer, each backed by a shared Source that holds
 * the weakly held owner and the tick. GLib keeps its own heap copy of the shared_ptr, deleted by
 * release when the source goes, so a Source outlives its Timer while its callback is pending or
 * running. The id in Source links both sides: cancel and the callback reset it to 0, which makes
 * active() false and stops repeating.
 */
#include "core/async/timer.h"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace velmorin {

struct Timer::Source {
  guint id = 0;
  std::weak_ptr<const void> owner;
  std::function<bool()> tick;

  static gboolean run(gpointer data) {
    // A copy: the tick may destroy the Timer, and with it the source's own reference.
    const std::shared_ptr<Source> source = *static_cast<std::shared_ptr<Source>*>(data);
    const std::shared_ptr<const void> owner = source->owner.lock();
    // With the owner gone the tick is skipped and the source removed; the lock keeps the owner
    // alive during the whole tick.
    const bool again = owner && source->tick();
    // id is 0 here when the tick cancelled or restarted this timer, so a repeating tick stops even
    // after returning true.
    if (again && source->id != 0) return G_SOURCE_CONTINUE;
    source->id = 0;
    return G_SOURCE_REMOVE;
  }
  static void release(gpointer data) { delete static_cast<std::shared_ptr<Source>*>(data); }
};

void Timer::once(std::chrono::milliseconds delay, std::weak_ptr<const void> owner, std::function<void()> tick) {
  auto source = std::make_shared<Source>();
  source->owner = std::move(owner);
  source->tick = [tick = std::move(tick)] {
    tick();
    return false;
  };
  start(std::move(source), false, delay);
}

void Timer::every(std::chrono::milliseconds period, std::weak_ptr<const void> owner, std::function<bool()> tick) {
  auto source = std::make_shared<Source>();
  source->owner = std::move(owner);
  source->tick = std::move(tick);
  start(std::move(source), false, period);
}

void Timer::idle(std::weak_ptr<const void> owner, std::function<void()> tick) {
  auto source = std::make_shared<Source>();
  source->owner = std::move(owner);
  source->tick = [tick = std::move(tick)] {
    tick();
    return false;
  };
  start(std::move(source), true, std::chrono::milliseconds(0));
}

void Timer::start(std::shared_ptr<Source> source, bool idle, std::chrono::milliseconds delay) {
  // Any earlier source is removed first, so one Timer never has two sources.
  cancel();
  auto* data = new std::shared_ptr<Source>(source);
  if (idle) {
    source->id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &Source::run, data, &Source::release);
  } else {
    // A negative delay becomes 0: -50 ms fires as soon as possible.
    const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
    source->id = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &Source::run, data, &Source::release);
  }
  source_ = std::move(source);
}

void Timer::cancel() {
  if (!source_) return;
  if (source_->id != 0) g_source_remove(std::exchange(source_->id, 0));
  source_.reset();
}

bool Timer::active() const { return source_ && source_->id != 0; }

}  // namespace velmorin
