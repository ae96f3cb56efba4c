/*
 * Checks Timer's one-shot, repeating and idle modes as the main loop runs them. It also checks
 * that no callback runs once its timer is cancelled, destroyed or rearmed, or once its owner has
 * expired. It checks that a tick may destroy or restart its own timer.
 */
#include "core/async/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "core/async/main_loop.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;

// Lets the main loop run for a while, for checks that something did not happen.
void runMainLoopFor(std::chrono::milliseconds time) {
  // The predicate is never true, so the loop runs for the whole `time`. The timeout result is
  // ignored.
  runMainLoopUntil([] { return false; }, time);
}

TEST(Timer, RunsOnceEveryOrIdleUntilStoppedAndOnlyForALiveOwner) {
  auto owner = std::make_shared<int>(0);
  int once = 0;
  int every = 0;
  int idle = 0;
  Timer onceTimer;
  Timer everyTimer;
  Timer idleTimer;
  onceTimer.once(1ms, owner, [&] { ++once; });
  // The tick returns whether to continue: true after 1 and 2, false after 3, so exactly three
  // ticks run.
  everyTimer.every(1ms, owner, [&] { return ++every < 3; });
  idleTimer.idle(owner, [&] { ++idle; });
  EXPECT_TRUE(onceTimer.active());
  ASSERT_TRUE(runMainLoopUntil([&] { return once == 1 && every == 3 && idle == 1; }, 5s));
  // The extra running time catches any tick past the expected counts.
  runMainLoopFor(20ms);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(every, 3) << "stops when the tick says so";
  EXPECT_EQ(idle, 1);
  EXPECT_FALSE(onceTimer.active());
  EXPECT_FALSE(everyTimer.active());

  int late = 0;
  // This tick always asks to continue, so only dropping the owner below can stop it.
  everyTimer.every(1ms, owner, [&] { return ++late > 0; });
  onceTimer.once(1ms, owner, [&] { ++late; });
  onceTimer.cancel();
  std::optional<Timer> destroyed(std::in_place);
  destroyed->once(1ms, owner, [&] { ++late; });
  destroyed.reset();
  Timer ownerless;
  // The shared_ptr is a temporary, so the weak_ptr has already expired when `once` is called.
  ownerless.once(1ms, std::weak_ptr<int>(std::make_shared<int>(0)), [&] { ++late; });
  owner.reset();  // the repeating timer stops with its owner
  runMainLoopFor(30ms);
  EXPECT_EQ(late, 0);
  EXPECT_FALSE(everyTimer.active());
}

TEST(Timer, ATickMayDestroyItsOwnTimerOrRestartIt) {
  auto owner = std::make_shared<int>(0);
  auto timer = std::make_unique<Timer>();
  int ticks = 0;
  timer->every(1ms, owner, [&] {
    ++ticks;
    // Destroys the timer from inside its own tick. Returning true afterwards must not schedule
    // another tick.
    timer.reset();
    return true;
  });
  ASSERT_TRUE(runMainLoopUntil([&] { return ticks == 1; }, 5s));
  EXPECT_EQ(timer, nullptr);

  Timer restarted;
  int restarts = 0;
  std::function<void()> tick = [&] {
    // Rearms the same timer from its own callback. Counts 1 and 2 rearm it; count 3 does not.
    if (++restarts < 3) restarted.once(1ms, owner, tick);
  };
  restarted.once(1ms, owner, tick);
  ASSERT_TRUE(runMainLoopUntil([&] { return restarts == 3; }, 5s));
  runMainLoopFor(10ms);
  EXPECT_EQ(restarts, 3);
}

}  // namespace
}  // namespace velmorin
