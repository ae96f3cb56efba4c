// Change notification for stores and screen states: listeners run synchronously, on the main
// loop thread, after each change.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace velmorin {

class ChangeNotifier {
 public:
  using ListenerId = std::uint64_t;

  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;
  virtual ~ChangeNotifier() = default;

  ListenerId addListener(std::function<void()> listener) {
    listeners_.emplace_back(++lastId_, std::move(listener));
    return lastId_;
  }

  void removeListener(ListenerId id) {
    for (auto& entry : listeners_) {
      if (entry.first == id) entry.second = nullptr;  // compacted in notify(), safe while notifying
    }
  }

 protected:
  void notifyListeners() {
    ++notifying_;
    // Listeners added while notifying are not called for this change.
    const std::size_t count = listeners_.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (listeners_[i].second) {
        auto listener = listeners_[i].second;  // a listener may remove itself
        listener();
      }
    }
    if (--notifying_ == 0) {
      std::erase_if(listeners_, [](const auto& entry) { return !entry.second; });
    }
  }

 private:
  std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
  ListenerId lastId_ = 0;
  int notifying_ = 0;
};

}  // namespace velmorin
