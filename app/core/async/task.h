// Coroutines on the GLib main loop.
//
// Task<T> starts running when it is called, can be awaited once, and carries its result or
// exception to the awaiter. A task that nobody awaits keeps running to its end (`spawn` makes
// that explicit). Everything runs on the main loop thread; nothing here is thread-safe.
//
// Liveness: an operation of an owner that can disappear while it waits (a screen state, a
// store, a view) starts with `co_await guardLifetime(owner)`. From then on every resume first
// checks the owner; when it is gone the task ends quietly instead of resuming: nothing after the
// wait runs, its locals are released with its frame, and whoever awaits it goes on as after an
// early return, with an empty result (T{}). Code after a wait may therefore use `this`.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/lifetime.h"

namespace velmorin {

template <typename T>
class Task;

// What `co_await guardLifetime(...)` installs in a task; see the top of this file.
struct LifetimeGuard {
  std::weak_ptr<const void> owner;
};

template <typename Owner>
LifetimeGuard guardLifetime(const std::weak_ptr<Owner>& owner) {
  return LifetimeGuard{owner};
}
inline LifetimeGuard guardLifetime(const Lifetime& lifetime) { return LifetimeGuard{lifetime.weak()}; }

namespace detail {

// The hop between an awaited operation and a guarded task: the operation resumes the hop,
// which resumes the task only if its owner still exists and abandons it otherwise.
struct GuardHop {
  struct promise_type {
    std::coroutine_handle<> target;
    // The guarded task's: whether its owner still exists, and ending it (returns what runs next).
    void* targetPromise = nullptr;
    bool (*ownerAlive)(void*) = nullptr;
    std::coroutine_handle<> (*abandon)(void*) = nullptr;

    GuardHop get_return_object() noexcept { return GuardHop{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
        const promise_type hop = self.promise();
        self.destroy();
        if (hop.ownerAlive(hop.targetPromise)) return hop.target;
        return hop.abandon(hop.targetPromise);
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

GuardHop makeGuardHop();

// The awaiter of `co_await x` as the language finds it (x's operator co_await, or x itself).
template <typename Awaitable>
decltype(auto) awaiterOf(Awaitable&& awaitable) {
  if constexpr (requires { std::forward<Awaitable>(awaitable).operator co_await(); }) {
    return std::forward<Awaitable>(awaitable).operator co_await();
  } else {
    return std::forward<Awaitable>(awaitable);
  }
}

// Any await_suspend result as the handle to run next.
template <typename Inner, typename Handle>
std::coroutine_handle<> suspendInto(Inner& inner, Handle handle, std::coroutine_handle<> self) {
  using Result = decltype(inner.await_suspend(handle));
  if constexpr (std::is_void_v<Result>) {
    inner.await_suspend(handle);
    return std::noop_coroutine();
  } else if constexpr (std::is_same_v<Result, bool>) {
    return inner.await_suspend(handle) ? std::coroutine_handle<>(std::noop_coroutine()) : self;
  } else {
    return inner.await_suspend(handle);
  }
}

// Shared by the two owners of a coroutine frame: the Task object and the running coroutine.
// The frame is destroyed when both have let go.
struct TaskPromiseBase {
  std::coroutine_handle<> self;
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  std::weak_ptr<const void> owner;
  int owners = 2;
  bool finished = false;
  bool guarded = false;
  bool abandoned = false;

  std::suspend_never initial_suspend() noexcept { return {}; }

  bool ownerAlive() const { return !guarded || !owner.expired(); }

  // Ends the task where it waits: the running side lets go of the frame, and the awaiter, if
  // any, is what runs next.
  std::coroutine_handle<> abandon() noexcept {
    finished = true;
    abandoned = true;
    const std::coroutine_handle<> next = continuation ? continuation : std::noop_coroutine();
    if (--owners == 0) self.destroy();
    return next;
  }

  // Every co_await of a task passes here, so that a guarded task checks its owner on resume.
  template <typename Inner>
  struct GuardedAwaiter {
    using Stored = std::conditional_t<std::is_lvalue_reference_v<Inner>, Inner, std::remove_cvref_t<Inner>>;
    TaskPromiseBase* promise;
    Stored inner;

    bool await_ready() { return inner.await_ready(); }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) {
      if (!promise->guarded) return suspendInto(inner, handle, handle);
      // The hop is resumed in the task's place. Nothing of this frame is touched after the
      // inner await_suspend: the operation may already have ended the task.
      const std::coroutine_handle<GuardHop::promise_type> hop = makeGuardHop().handle;
      hop.promise().target = handle;
      hop.promise().targetPromise = promise;
      hop.promise().ownerAlive = [](void* target) { return static_cast<TaskPromiseBase*>(target)->ownerAlive(); };
      hop.promise().abandon = [](void* target) { return static_cast<TaskPromiseBase*>(target)->abandon(); };
      std::coroutine_handle<> next;
      try {
        next = suspendInto(inner, hop, handle);
      } catch (...) {
        hop.destroy();
        throw;
      }
      if (next == handle) hop.destroy();  // the operation did not suspend after all
      return next;
    }
    decltype(auto) await_resume() { return inner.await_resume(); }
  };

  template <typename Awaitable>
  auto await_transform(Awaitable&& awaitable) {
    using Inner = decltype(awaiterOf(std::forward<Awaitable>(awaitable)));
    return GuardedAwaiter<Inner>{this, awaiterOf(std::forward<Awaitable>(awaitable))};
  }

  struct GuardAwaiter {
    TaskPromiseBase* promise;
    bool await_ready() const noexcept { return promise->ownerAlive(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<>) noexcept { return promise->abandon(); }
    void await_resume() const noexcept {}
  };
  GuardAwaiter await_transform(LifetimeGuard guard) noexcept {
    owner = std::move(guard.owner);
    guarded = true;
    return GuardAwaiter{this};
  }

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
    if (!value) {  // ended with its owner
      if constexpr (std::is_default_constructible_v<T>) return T{};
      throw std::logic_error("The task ended with its owner and has no value");
    }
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
  // Ended because its guarded owner was gone (see guardLifetime); done() is true as well.
  bool abandoned() const { return handle_ && handle_.promise().abandoned; }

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
  auto handle = std::coroutine_handle<TaskPromise<T>>::from_promise(*this);
  self = handle;
  return Task<T>{handle};
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  auto handle = std::coroutine_handle<TaskPromise<void>>::from_promise(*this);
  self = handle;
  return Task<void>{handle};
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
