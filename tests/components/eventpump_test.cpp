// Pauses and guarded timers on the real event loop.
#include "components/eventpump.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <ctime>

namespace ravenpost {
namespace {

// Checks that waiting runs the Qt event loop instead of blocking or spinning. Pause and WaitFor
// let timers fire meanwhile, so a GuardedTimer handler that pauses could meet its own next tick.
TEST(EventPump, PauseLastsItsTimeAndLetsTimersRunWithoutSpinning) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(50);
  auto start = Clock::now();
  std::clock_t cpu = std::clock();
  Pause(0.5);
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double used = double(std::clock() - cpu) / CLOCKS_PER_SEC;
  EXPECT_GE(wall, 0.5);
  // 50 ms ticks allow about ten in the half second; five leaves room for a slow machine.
  EXPECT_GE(ticks, 5);
  EXPECT_LT(used, wall / 2) << "an idle pause must sleep in the event loop";
}

TEST(EventPump, WaitForEndsWhenTheConditionHolds) {
  bool done = false;
  QTimer::singleShot(100, [&] { done = true; });
  auto start = Clock::now();
  EXPECT_TRUE(WaitFor(30, [&] { return done; }));
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10);
  EXPECT_FALSE(WaitFor(0.1, [] { return false; }));
}

TEST(EventPump, GuardedTimerIsNotReenteredByTicksInsideItsHandler) {
  GuardedTimer timer;
  int inside = 0, most = 0, calls = 0;
  timer.Start(20, [&] {
    ++calls;
    // Records the deepest nesting; a tick let in during the pause would make it 2.
    most = std::max(most, ++inside);
    // Only the first call pauses, long enough for about fifteen ticks of 20 ms.
    if (calls == 1) Pause(0.3);  // ticks fall into this pause
    --inside;
  });
  WaitFor(1.0, [&] { return calls >= 3; });
  timer.Stop();
  EXPECT_EQ(most, 1);
  EXPECT_GE(calls, 3);
  EXPECT_FALSE(timer.Busy());
}

TEST(EventPump, GuardedTimerHandlerMayStopItself) {
  GuardedTimer timer;
  int calls = 0;
  timer.Start(10, [&] {
    ++calls;
    timer.Stop();
  });
  Pause(0.2);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(timer.Running());
}

}  // namespace
}  // namespace ravenpost
