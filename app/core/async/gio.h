// GLib objects held by RAII, and GIO's asynchronous calls awaited by a coroutine.
#pragma once

#include <gio/gio.h>

#include <coroutine>
#include <utility>

namespace velmorin {

// How each kind of GLib pointer lets go of its reference; GObjects by default.
template <typename T>
struct GFree {
  void operator()(T* object) const { g_object_unref(object); }
};
template <>
struct GFree<GError> {
  void operator()(GError* error) const { g_error_free(error); }
};
template <>
struct GFree<GBytes> {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
template <>
struct GFree<GVariant> {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

// Holds one reference, taken over from whoever created it (g_*_new, *_finish, ...).
template <typename T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* owned) : object_(owned) {}
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_ != nullptr) GFree<T>{}(std::exchange(object_, nullptr));
  }
  // For an out parameter (`GError**`): lets go of what it held and receives the new pointer.
  T** out() {
    reset();
    return &object_;
  }

 private:
  T* object_ = nullptr;
};

// One GIO asynchronous call awaited by a coroutine: pass `callback` and the call's address to
// the *_async function, then co_await the call for the GAsyncResult to give to *_finish (held
// by the call). The call lives in the coroutine's frame, which waits for its answer.
class GioCall {
 public:
  static void callback(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<GioCall*>(data);
    self->result_ = GRef<GAsyncResult>(G_ASYNC_RESULT(g_object_ref(result)));
    if (self->waiter_) std::exchange(self->waiter_, {}).resume();
  }
  bool await_ready() const noexcept { return static_cast<bool>(result_); }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { waiter_ = waiter; }
  GAsyncResult* await_resume() const noexcept { return result_.get(); }

 private:
  GRef<GAsyncResult> result_;
  std::coroutine_handle<> waiter_;
};

}  // namespace velmorin
