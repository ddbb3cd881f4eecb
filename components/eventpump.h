// The event pump: waits that let timer, socket and link events run while
// they last, and timers whose handler is never re-entered. Time is taken
// from the monotonic clock, so a wait across midnight lasts its full time;
// an idle wait sleeps in the event loop and uses no CPU. Without a
// QCoreApplication the waits simply sleep.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace ravenpost {

using Clock = std::chrono::steady_clock;

// `Pause` (seconds): waits the given time while letting events run.
void Pause(double seconds);
// Runs the events that are pending now, without waiting.
void LetEventsRun();
// Lets events run until `done` returns true (checked after every batch of
// events) or the deadline passes. True when `done` was met.
bool WaitUntil(Clock::time_point deadline, const std::function<bool()>& done);
// The same with a span from now.
bool WaitFor(double seconds, const std::function<bool()>& done);

// A repeating timer whose handler is not entered again while it runs: a
// tick that falls inside the handler (for instance inside a Pause) is
// dropped, not queued. Start and Stop may be called from the handler.
class GuardedTimer {
 public:
  GuardedTimer();
  ~GuardedTimer();
  GuardedTimer(const GuardedTimer&) = delete;
  GuardedTimer& operator=(const GuardedTimer&) = delete;

  void Start(int intervalMs, std::function<void()> handler);
  void Stop();
  bool Running() const;
  // True while the handler runs.
  bool Busy() const { return busy_; }
  // Runs the handler now, under the same guard (tests, injected ticks).
  void Fire();

 private:
  std::unique_ptr<QTimer> timer_;
  std::function<void()> handler_;
  bool busy_ = false;
};

}  // namespace ravenpost
