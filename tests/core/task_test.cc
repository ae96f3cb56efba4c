/*
 * Exercises the coroutine Task and its helpers. Tasks start eagerly and resume from the main loop
 * in timer order. Exceptions reach whoever awaits, or an unobserved-exception handler for spawned
 * tasks. LatestWins lets only the newest run apply, guardLifetime ends a frame quietly once its
 * owner is gone, runOnWorker runs a job on another thread and resumes on the main loop, and
 * Completer delivers a value or an error once. Tests drive progress with runMainLoopUntil under a
 * timeout, and tests that install a handler reset it to null at the end.
 */
#include "core/async/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/worker.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;

// Logs before and after the delay, so the log shows when the body starts and when it resumes.
Task<int> answerAfter(int value, std::chrono::milliseconds delay, std::vector<std::string>* log) {
  log->push_back("start " + std::to_string(value));
  co_await sleepFor(delay);
  log->push_back("end " + std::to_string(value));
  co_return value;
}

TEST(Task, StartsEagerlyAndResumesInTimerOrder) {
  std::vector<std::string> log;
  auto slow = answerAfter(1, 40ms, &log);
  auto fast = answerAfter(2, 5ms, &log);
  // Both "start" lines are present before any main-loop run, which shows each body runs up to its
  // first suspension during the call.
  EXPECT_EQ(log, (std::vector<std::string>{"start 1", "start 2"}));
  ASSERT_TRUE(runMainLoopUntil([&] { return slow.done() && fast.done(); }, 5s));
  // The 5 ms task resumes before the 40 ms one, even though it started second.
  EXPECT_EQ(log, (std::vector<std::string>{"start 1", "start 2", "end 2", "end 1"}));
  EXPECT_EQ(slow.result() + fast.result(), 3);
}

Task<int> failAfterWait() {
  // Suspending once makes the throw happen in a later main-loop turn, not during the call.
  co_await nextTurn();
  throw std::runtime_error("boom");
}

Task<std::string> catchFromAwaited() {
  try {
    // The awaited task's exception is rethrown at co_await and caught here, giving "caught boom".
    co_await failAfterWait();
  } catch (const std::runtime_error& error) {
    co_return std::string("caught ") + error.what();
  }
  co_return "not thrown";
}

TEST(Task, ExceptionsReachTheAwaiter) {
  auto task = catchFromAwaited();
  ASSERT_TRUE(runMainLoopUntil([&] { return task.done(); }, 5s));
  EXPECT_EQ(task.result(), "caught boom");

  auto direct = failAfterWait();
  ASSERT_TRUE(runMainLoopUntil([&] { return direct.done(); }, 5s));
  // Nobody awaited this task, so its exception is stored and rethrown by result().
  EXPECT_THROW(direct.result(), std::runtime_error);
}

TEST(Task, AwaitingAFinishedTaskDoesNotSuspend) {
  // inner never suspends, so awaiting it does not suspend outer. outer is therefore done right
  // after the call, with 4*2 + 1*2 = 10.
  auto inner = [](int x) -> Task<int> { co_return x * 2; };
  auto outer = [&]() -> Task<int> {
    auto first = inner(4);
    EXPECT_TRUE(first.done());
    co_return co_await first + co_await inner(1);
  };
  auto task = outer();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), 10);
}

TEST(Task, SpawnedTaskRunsToTheEndAndReportsItsFailure) {
  int steps = 0;
  std::string reported;
  // The handler rethrows the exception_ptr only to read its message.
  setUnobservedExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported = e.what();
    }
  });
  spawn([](int* counter) -> Task<void> {
    co_await sleepFor(5ms);
    ++*counter;
    co_await sleepFor(5ms);
    ++*counter;
    throw std::logic_error("late failure");
  }(&steps));
  // spawn returns at the first sleep, so no step has run yet.
  EXPECT_EQ(steps, 0);
  ASSERT_TRUE(runMainLoopUntil([&] { return !reported.empty(); }, 5s));
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(reported, "late failure");
  // Reset, because the handler captures this test's locals by reference.
  setUnobservedExceptionHandler(nullptr);
}

// Only the newest begun run's end returns true, and running() stays true until every begun run has
// ended. In the first pair the older poll ends last and is dropped. In the second pair first ends
// while second is newer, so it is dropped too.
TEST(LatestWins, OnlyTheNewestRunMayApplyItsAnswer) {
  LatestWins loads;
  EXPECT_FALSE(loads.running());
  const auto poll = loads.begin();
  const auto refresh = loads.begin();
  EXPECT_TRUE(loads.running());
  EXPECT_TRUE(loads.end(refresh)) << "the newest answer applies";
  EXPECT_TRUE(loads.running()) << "the older run is still under way";
  EXPECT_FALSE(loads.end(poll)) << "an older answer arriving last is dropped";
  EXPECT_FALSE(loads.running());
  // Answers in the order asked: the older one is already stale when a newer run started.
  const auto first = loads.begin();
  const auto second = loads.begin();
  EXPECT_FALSE(loads.end(first));
  EXPECT_TRUE(loads.end(second));
}

// A screen-like owner whose operations guard on it; `released` counts the frames' locals
// that were destroyed, so that an abandoned frame shows that it let go of them.
struct Screen : std::enable_shared_from_this<Screen> {
  struct Local {
    int* released;
    // Counts its own destruction, so a frame that is torn down shows up in released.
    ~Local() { ++*released; }
  };
  int afterWait = 0;
  int waits = 0;
  int* released;
  explicit Screen(int* releasedLocals) : released(releasedLocals) {}

  // weak_from_this needs the Screen to be owned by a shared_ptr. waits counts arrivals at the
  // wait, and afterWait counts resumptions after it.
  Task<int> load(Completer<int> answer) {
    co_await guardLifetime(weak_from_this());
    Local local{released};
    ++waits;
    const int value = co_await answer.wait();
    ++afterWait;
    co_return value;
  }
  Task<void> loadTwice(Completer<int> answer) {
    co_await guardLifetime(weak_from_this());
    Local local{released};
    co_await sleepFor(1ms);
    // load increments afterWait once itself, and its returned value is added on top.
    afterWait += co_await load(answer);
  }
};

// Both screens wait on the same completer. kept is resumed with 7, while gone was reset first, so
// its frame is abandoned instead of resumed.
TEST(TaskGuard, ResumesWhileTheOwnerExistsAndEndsQuietlyOnceItIsGone) {
  int released = 0;
  Completer<int> answer;
  auto kept = std::make_shared<Screen>(&released);
  auto keptTask = kept->load(answer);
  auto gone = std::make_shared<Screen>(&released);
  auto goneTask = gone->load(answer);
  gone.reset();
  // Completion resumes the waiters immediately, since they are checked as done without running the
  // main loop.
  answer.complete(7);

  ASSERT_TRUE(keptTask.done());
  EXPECT_EQ(keptTask.result(), 7);
  EXPECT_EQ(kept->afterWait, 1);
  ASSERT_TRUE(goneTask.done());
  EXPECT_TRUE(goneTask.abandoned());
  EXPECT_FALSE(keptTask.abandoned());
  EXPECT_EQ(goneTask.result(), 0) << "an abandoned task's result is empty, as after an early return";
  // The kept task finished and the gone one was abandoned; the abandoned frame keeps its
  // locals only as long as its Task object holds it.
  EXPECT_EQ(released, 1);
  goneTask = Task<int>();
  // The abandoned frame, and its Local, is destroyed only when goneTask releases it.
  EXPECT_EQ(released, 2);
}

TEST(TaskGuard, AnAwaiterOfTheSameOwnerEndsTooAndOthersGoOnWithAnEmptyResult) {
  int released = 0;
  bool reported = false;
  setUnobservedExceptionHandler([&](std::exception_ptr) { reported = true; });
  Completer<int> answer;
  auto screen = std::make_shared<Screen>(&released);
  bool parentWentOn = false;
  // An awaiter owned by something else (here nothing: spawned, unguarded) of loadTwice, which
  // awaits load(); both guard on the screen.
  spawn([](Task<void> inner, bool* wentOn) -> Task<void> {
    co_await std::move(inner);
    *wentOn = true;
  }(screen->loadTwice(answer), &parentWentOn));
  // Waits until loadTwice is past its 1 ms sleep and load is parked on the completer.
  ASSERT_TRUE(runMainLoopUntil([&] { return screen->waits == 1; }, 5s));
  screen.reset();
  // With the screen gone, completing ends load and then loadTwice, both guarded. The spawned
  // parent then resumes from inner without an exception.
  answer.complete(1);
  EXPECT_TRUE(parentWentOn) << "the unguarded awaiter goes on";
  EXPECT_FALSE(reported) << "ending with the owner is not a failure";
  EXPECT_EQ(released, 2) << "both frames (load and loadTwice) let go of their locals";
  setUnobservedExceptionHandler(nullptr);
}

TEST(TaskGuard, EndsAtOnceWhenTheOwnerIsGoneBeforeTheGuardAndWorksWithALifetime) {
  bool ran = false;
  auto guarded = [](const Lifetime& owner, bool* afterGuard) -> Task<void> {
    co_await guardLifetime(owner);
    *afterGuard = true;
    co_await nextTurn();
  };
  auto lifetime = std::make_unique<Lifetime>();
  // While the Lifetime exists the guard passes at once; after reset, the frame ends at its next
  // resumption.
  auto running = guarded(*lifetime, &ran);
  EXPECT_TRUE(ran);
  lifetime.reset();
  ASSERT_TRUE(runMainLoopUntil([&] { return running.done(); }, 5s));
  EXPECT_TRUE(running.abandoned());

  ran = false;
  // The temporary shared_ptr dies at the end of this statement, so the weak_ptr is already expired
  // and the guard ends the frame before its body continues.
  auto weakOnly = std::weak_ptr<int>(std::make_shared<int>(0));
  auto late = [](std::weak_ptr<int> owner, bool* afterGuard) -> Task<void> {
    co_await guardLifetime(owner);
    *afterGuard = true;
  }(weakOnly, &ran);
  EXPECT_TRUE(late.abandoned());
  EXPECT_FALSE(ran);
}

// The job runs away from the main loop; the awaiting task resumes on it with the value, or
// with the exception the job threw.
Task<std::string> longTextOnWorker(std::thread::id* jobThread, std::thread::id* resumedOn) {
  std::function<std::string()> job = [jobThread] {
    *jobThread = std::this_thread::get_id();
    return std::string(100000, 'x');
  };
  std::string value = co_await runOnWorker<std::string>(std::move(job));
  *resumedOn = std::this_thread::get_id();
  co_return value;
}

TEST(RunOnWorker, DeliversValueAndErrorOnTheMainLoop) {
  const auto mainThread = std::this_thread::get_id();
  std::thread::id jobThread;
  std::thread::id resumedOn;
  auto ok = longTextOnWorker(&jobThread, &resumedOn);
  std::function<int()> failing = []() -> int { throw std::runtime_error("disk full"); };
  // A Task from runOnWorker can be held directly, and the job's exception resurfaces from
  // result().
  auto failed = runOnWorker<int>(std::move(failing));
  ASSERT_TRUE(runMainLoopUntil([&] { return ok.done() && failed.done(); }, 10s));
  EXPECT_EQ(ok.result().size(), 100000u);
  EXPECT_NE(jobThread, mainThread);
  // The job ran on another thread, but the coroutine continued on the main loop's thread.
  EXPECT_EQ(resumedOn, mainThread);
  EXPECT_THROW(failed.result(), std::runtime_error);
}

TEST(Completer, DeliversValueOrErrorOnce) {
  Completer<int> completer;
  // The waiter adds 1 to the delivered value, so 41 gives 42, and the second complete has no
  // effect.
  auto waiter = [](Completer<int> c) -> Task<int> { co_return co_await c.wait() + 1; }(completer);
  EXPECT_FALSE(waiter.done());
  completer.complete(41);
  completer.complete(99);  // ignored
  ASSERT_TRUE(waiter.done());
  EXPECT_EQ(waiter.result(), 42);

  Completer<int> failing;
  auto failed = [](Completer<int> c) -> Task<int> { co_return co_await c.wait(); }(failing);
  // fail delivers the exception_ptr to the waiter, and result() rethrows it.
  failing.fail(std::make_exception_ptr(std::runtime_error("closed")));
  ASSERT_TRUE(failed.done());
  EXPECT_THROW(failed.result(), std::runtime_error);
}

}  // namespace
}  // namespace velmorin
