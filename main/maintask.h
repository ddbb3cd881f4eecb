// The main task loop: ScheduleTimer marks work as due (sorting every 61
// ticks, transport runs by the schedule), MainTaskTimer does it. Both take
// the time as a parameter so tests can drive them with an injected clock;
// the work itself (sorting, transport, the link) comes in as callbacks.
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <string>

namespace ravenpost {

struct MainTaskHooks {
  std::function<void()> SortInternalMail;  // then SortIncommingMail
  std::function<void()> SortIncommingMail;
  std::function<void()> UUCPTransport;  // runs a transport; clears the flags
  std::function<void()> ReopenDropgateLink;
  std::function<void(int panel, const std::string&)> StatusText;
  std::function<void()> ShowMemory;  // the memory line of the status bar, once a tick
  std::function<void()> LetEventsRun;
  std::function<void(bool)> ScheduleTimerRunning;  // stop (false) / start (true)
};

class MainTask {
 public:
  // 16-bit flags of the process (true/false here).
  bool SortDue = false;
  bool PriorityRun = false;
  bool TransportDue = false;
  bool LinkToDropgateWanted = false;
  // Dropgate stored a message: the next run sorts, whether or not the
  // minute is up (set only while sorting on arrival is on).
  bool StoredMail = false;
  bool AdminOnlyMode = false;

  MainTaskHooks Hooks;

  // `ScheduleTimer` at local time `now`.
  void ScheduleTimer(const std::tm& now);
  // `MainTaskTimer`.
  void MainTaskTimer();
  // Ticks counted towards the next sorting.
  int SortTicks() const { return sortTicks_; }

 private:
  int sortTicks_ = 0;
  std::array<int, 10> lastPeriod_{};
  std::array<bool, 10> periodChanged_{};
  std::string lastMinute_;
  bool firstTickDone_ = false;
};

}  // namespace ravenpost
