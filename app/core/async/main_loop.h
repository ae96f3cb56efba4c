// Awaitables on the GLib main loop.
#pragma once

#include <glib.h>

#include <chrono>
#include <coroutine>

namespace velmorin {

// Resumes the awaiting task after `delay`, from the main loop.
class SleepAwaiter {
 public:
  explicit SleepAwaiter(std::chrono::milliseconds delay) : delay_(delay) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) noexcept {
    handle_ = handle;
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay_.count() < 0 ? 0 : delay_.count()), &fire, this,
                       nullptr);
  }
  void await_resume() const noexcept {}

 private:
  static gboolean fire(gpointer data) {
    static_cast<SleepAwaiter*>(data)->handle_.resume();
    return G_SOURCE_REMOVE;
  }
  std::chrono::milliseconds delay_;
  std::coroutine_handle<> handle_;
};

inline SleepAwaiter sleepFor(std::chrono::milliseconds delay) { return SleepAwaiter{delay}; }

// Resumes the awaiting task on the next turn of the main loop.
inline SleepAwaiter nextTurn() { return SleepAwaiter{std::chrono::milliseconds(0)}; }

// Runs the main loop until `done` returns true or `timeout` passes; for tests and the
// synchronous edges of the program. Returns whether `done` became true.
template <typename Predicate>
bool runMainLoopUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout.count()) * 1000;
  GMainContext* context = g_main_context_default();
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    if (!g_main_context_iteration(context, FALSE)) g_usleep(200);
  }
  return true;
}

}  // namespace velmorin
