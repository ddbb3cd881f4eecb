// The event pump over QEventLoop: a wait runs the loop until its deadline
// or its condition, woken by a single-shot timer at the deadline, so it
// never spins. Handlers that throw inside a wait are not caught here; the
// programs guard their own handlers.
#include "components/eventpump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>

namespace ravenpost {

bool WaitUntil(Clock::time_point deadline, const std::function<bool()>& done) {
  if (done && done()) return true;
  if (QCoreApplication::instance() == nullptr) {
    // No event loop: nothing can change the condition but time.
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(50)));
      if (done && done()) return true;
    }
    return false;
  }
  QEventLoop loop;
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    wake.start(static_cast<int>(std::min<long long>(left, 60'000)));
    loop.processEvents(QEventLoop::WaitForMoreEvents);
    if (done && done()) return true;
  }
}

bool WaitFor(double seconds, const std::function<bool()>& done) {
  auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
  return WaitUntil(Clock::now() + span, done);
}

void Pause(double seconds) { WaitFor(seconds, {}); }

void LetEventsRun() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

GuardedTimer::GuardedTimer() = default;
GuardedTimer::~GuardedTimer() = default;

void GuardedTimer::Start(int intervalMs, std::function<void()> handler) {
  handler_ = std::move(handler);
  if (!timer_) {
    timer_ = std::make_unique<QTimer>();
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Fire(); });
  }
  timer_->start(intervalMs);
}

void GuardedTimer::Stop() {
  if (timer_) timer_->stop();
}

bool GuardedTimer::Running() const { return timer_ && timer_->isActive(); }

void GuardedTimer::Fire() {
  if (busy_ || !handler_) return;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{busy_};
  busy_ = true;
  // A copy, so a handler that restarts the timer with another handler
  // does not destroy the one running.
  auto handler = handler_;
  handler();
}

}  // namespace ravenpost
