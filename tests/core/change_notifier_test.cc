#include "core/async/change_notifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace velmorin {
namespace {

struct Store : ChangeNotifier {
  void change() { notifyListeners(); }
};

TEST(Subscription, ListensUntilDestroyedAndMovesWithItsOwner) {
  Store store;
  int calls = 0;
  std::optional<Subscription> subscription = store.subscribe([&] { ++calls; });
  store.change();
  Subscription moved = std::move(*subscription);
  subscription.reset();  // the moved-from one no longer unsubscribes anything
  store.change();
  EXPECT_EQ(calls, 2);
  moved = Subscription();
  store.change();
  EXPECT_EQ(calls, 2);
}

TEST(Subscription, OutlivesItsNotifierAndLetsListenersLeaveWhileNotified) {
  auto store = std::make_unique<Store>();
  std::vector<int> calls;
  Subscription second;
  Subscription first = store->subscribe([&] {
    calls.push_back(1);
    second.reset();  // a later listener leaves during this change: not called for it
  });
  second = store->subscribe([&] { calls.push_back(2); });
  Subscription last = store->subscribe([&] {
    calls.push_back(3);
    store.reset();  // the notifier is destroyed by its own listener
  });
  store->change();
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
  EXPECT_EQ(store, nullptr);
  first.reset();  // the notifier is gone: nothing to do, nothing to crash
}

}  // namespace
}  // namespace velmorin
