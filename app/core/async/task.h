// Coroutines on the GLib main loop.
//
// Task<T> starts running when it is called, can be awaited once, and carries its result or
// exception to the awaiter. A task that nobody awaits keeps running to its end (`spawn` makes
// that explicit). Everything runs on the main loop thread; nothing here is thread-safe.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace velmorin {

template <typename T>
class Task;

namespace detail {

// Shared by the two owners of a coroutine frame: the Task object and the running coroutine.
// The frame is destroyed when both have let go.
struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  int owners = 2;
  bool finished = false;

  std::suspend_never initial_suspend() noexcept { return {}; }

  template <typename Promise>
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
      Promise& promise = handle.promise();
      promise.finished = true;
      std::coroutine_handle<> next = promise.continuation ? promise.continuation : std::noop_coroutine();
      if (--promise.owners == 0) handle.destroy();
      return next;
    }
    void await_resume() noexcept {}
  };

  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  FinalAwaiter<TaskPromise> final_suspend() noexcept { return {}; }
  template <typename U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object() noexcept;
  FinalAwaiter<TaskPromise> final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  bool valid() const { return static_cast<bool>(handle_); }
  bool done() const { return handle_ && handle_.promise().finished; }

  // The result of a finished task (rethrows its exception). Only for finished tasks.
  T result() { return handle_.promise().take(); }

  auto operator co_await() && noexcept { return Awaiter{handle_}; }
  auto operator co_await() & noexcept { return Awaiter{handle_}; }

 private:
  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return handle.promise().finished; }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept { handle.promise().continuation = awaiting; }
    T await_resume() { return handle.promise().take(); }
  };

  void release() {
    if (handle_ && --handle_.promise().owners == 0) handle_.destroy();
    handle_ = {};
  }

  Handle handle_;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>{std::coroutine_handle<TaskPromise<T>>::from_promise(*this)};
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>{std::coroutine_handle<TaskPromise<void>>::from_promise(*this)};
}
}  // namespace detail

// Receives exceptions of spawned tasks that nobody awaited. Every operation catches and shows
// its own failures; this is the last resort, so that nothing fails unseen: the application
// shows them as a notice (core/ui/app_root), tests record them. Without a handler they go to
// the warning log.
void setUnobservedExceptionHandler(std::function<void(std::exception_ptr)> handler);
void reportUnobservedException(std::exception_ptr error);

// Starts `task` without waiting for it ("started and not waited for").
void spawn(Task<void> task);

template <typename T>
void spawn(Task<T> task) {
  spawn([](Task<T> inner) -> Task<void> { co_await std::move(inner); }(std::move(task)));
}

// A value that arrives later, set once by whoever holds the completer (copies share it);
// any number of tasks may await it. Used for pages, dialogs and callbacks from the main loop.
template <typename T>
class Completer {
  struct State {
    std::optional<std::variant<T, std::exception_ptr>> result;
    std::vector<std::coroutine_handle<>> waiters;
  };

 public:
  Completer() : state_(std::make_shared<State>()) {}

  void complete(T value) {
    if (state_->result) return;
    state_->result.emplace(std::in_place_index<0>, std::move(value));
    resume();
  }
  void fail(std::exception_ptr error) {
    if (state_->result) return;
    state_->result.emplace(std::in_place_index<1>, std::move(error));
    resume();
  }
  bool isCompleted() const { return state_->result.has_value(); }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    T await_resume() {
      auto& result = *state->result;
      if (result.index() == 1) std::rethrow_exception(std::get<1>(result));
      return std::get<0>(result);
    }
  };
  Awaiter wait() const { return Awaiter{state_}; }

 private:
  void resume() {
    // Keeps the state alive while waiters run, even if they drop every completer.
    auto state = state_;
    auto waiters = std::exchange(state->waiters, {});
    for (auto waiter : waiters) waiter.resume();
  }
  std::shared_ptr<State> state_;
};

struct Unit {};

// "Latest request wins" for an operation whose runs can overlap (a load, its poll, a refresh):
// each run takes a ticket when it starts and hands it back when its answer arrives; only the
// latest ticket's answer may be applied, so an older answer that arrives late never overwrites
// a newer one. `running()` lets a timer skip a tick while a run is under way.
class LatestWins {
 public:
  using Ticket = unsigned long long;
  Ticket begin() {
    ++running_;
    return ++latest_;
  }
  // Ends the run of `ticket`; true when no run started after it.
  bool end(Ticket ticket) {
    if (running_ > 0) --running_;
    return ticket == latest_;
  }
  bool running() const { return running_ > 0; }

 private:
  Ticket latest_ = 0;
  int running_ = 0;
};

}  // namespace velmorin
