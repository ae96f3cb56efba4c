// Change notification for stores and screen states: listeners run synchronously, on the main
// loop thread, after each change. A listener stays subscribed as long as its Subscription
// lives; either side may go first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmorin {

namespace detail {
struct ListenerList {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners;
  std::uint64_t lastId = 0;
  int notifying = 0;

  void remove(std::uint64_t id) {
    for (auto& entry : listeners) {
      if (entry.first == id) entry.second = nullptr;  // compacted after notifying, safe while notifying
    }
    if (notifying == 0) std::erase_if(listeners, [](const auto& entry) { return !entry.second; });
  }
};
}  // namespace detail

// Unsubscribes when destroyed or reset; does nothing when the notifier is already gone.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      list_ = std::move(other.list_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto list = list_.lock()) list->remove(id_);
    list_.reset();
    id_ = 0;
  }

 private:
  friend class ChangeNotifier;
  Subscription(std::weak_ptr<detail::ListenerList> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}

  std::weak_ptr<detail::ListenerList> list_;
  std::uint64_t id_ = 0;
};

class ChangeNotifier {
 public:
  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;
  virtual ~ChangeNotifier() = default;

  Subscription subscribe(std::function<void()> listener) {
    list_->listeners.emplace_back(++list_->lastId, std::move(listener));
    return Subscription(list_, list_->lastId);
  }

 protected:
  void notifyListeners() {
    // Held here so that a listener may destroy the notifier itself.
    const std::shared_ptr<detail::ListenerList> list = list_;
    ++list->notifying;
    // Listeners added while notifying are not called for this change.
    const std::size_t count = list->listeners.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (list->listeners[i].second) {
        auto listener = list->listeners[i].second;  // a listener may unsubscribe itself
        listener();
      }
    }
    if (--list->notifying == 0) {
      std::erase_if(list->listeners, [](const auto& entry) { return !entry.second; });
    }
  }

 private:
  std::shared_ptr<detail::ListenerList> list_ = std::make_shared<detail::ListenerList>();
};

}  // namespace velmorin
