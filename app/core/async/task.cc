/*
 * Starts tasks that nobody awaits and reports their failures: spawn hands a pending task to a
 * detached coroutine that awaits it, and any exception goes to the installed handler, or to a GLib
 * warning when none is set.
 */
#include "core/async/task.h"

#include <glib.h>

#include <string>

namespace velmorin {

namespace {
std::function<void(std::exception_ptr)>& unobservedHandler() {
  static std::function<void(std::exception_ptr)> handler;
  return handler;
}
}  // namespace

void setUnobservedExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  unobservedHandler() = std::move(handler);
}

void reportUnobservedException(std::exception_ptr error) {
  if (unobservedHandler()) {
    unobservedHandler()(error);
    return;
  }
  // Rethrowing reads what() from a standard exception; any other thrown value keeps this text.
  std::string text = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  g_warning("A task failed and nobody was waiting for it: %s", text.c_str());
}

namespace detail {
GuardHop makeGuardHop() { co_return; }
}  // namespace detail

void spawn(Task<void> task) {
  if (!task.valid()) return;
  // A task that has already finished is not awaited; result() rethrows its stored exception, if
  // any.
  if (task.done()) {
    try {
      task.result();
    } catch (...) {
      reportUnobservedException(std::current_exception());
    }
    return;
  }
  // Keeps the task alive and observes its ending from a small detached coroutine.
  (void)[](Task<void> inner)->Task<void> {
    try {
      co_await std::move(inner);
    } catch (...) {
      reportUnobservedException(std::current_exception());
    }
  }
  (std::move(task));
}

}  // namespace velmorin
