// ScheduleTimer and MainTaskTimer.
#include "main/maintask.h"

#include <cstdio>

#include "common/logs.h"
#include "common/settings.h"
#include "common/schedule.h"

namespace ravenpost {

namespace {

// Splits background work between two timers that share flags: ScheduleTimer decides when sorting
// or a transport is due, and MainTaskTimer acts on it through the callbacks in Hooks. Admin-only
// mode stops both before any flag is touched. The run of the transport has to clear its own flags,
// since MainTaskTimer leaves them set.
std::string MinuteText(const std::tm& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.tm_hour, t.tm_min);
  return buf;
}

int HhMm(const std::string& text) {
  // Makes times comparable as plain numbers: "08:30" gives 8 * 100 + 30 = 830, and a text of three
  // characters or fewer counts as minute 0.
  return static_cast<int>(std::strtol(text.substr(0, 2).c_str(), nullptr, 10) * 100 +
                          std::strtol(text.size() > 3 ? text.substr(3, 2).c_str() : "0", nullptr, 10));
}

}  // namespace

void MainTask::ScheduleTimer(const std::tm& now) {
  GuardedVoid("Proc:ScheduleTimer", [&] {
    if (Hooks.ShowMemory) Hooks.ShowMemory();
    if (AdminOnlyMode) return;
    // Counting pauses while a sort is pending, so the next interval begins only after
    // MainTaskTimer has cleared SortDue.
    if (!SortDue && ++sortTicks_ > 60) {
      SortDue = true;
      sortTicks_ = 0;
    }
    if (!Settings().ScheduleActive) return;
    for (int k = 0; k < 10; ++k) {
      int period = IntervalPeriod(k, now.tm_hour, now.tm_min);
      if (period != lastPeriod_[k]) periodChanged_[k] = true;
      lastPeriod_[k] = period;
    }
    std::string minute = MinuteText(now);
    // The first tick with an active schedule only records the minute and periods; without this,
    // starting the program would itself look like a period change.
    if (firstTickDone_) {
      int current = now.tm_hour * 100 + now.tm_min;
      for (const ScheduleRule& rule : ScheduleTable()) {
        if (rule.InUse != -1 || !RuleAppliesToday(rule, now.tm_wday)) continue;
        if (rule.Kind == kTimedRule) {
          // Many ticks fall in the same minute; comparing with lastMinute_ lets a timed rule fire
          // on the first of them only.
          if (minute == rule.Time && minute != lastMinute_) TransportDue = true;
        } else if (rule.Interval >= 0 && rule.Interval < 10 && periodChanged_[rule.Interval]) {
          periodChanged_[rule.Interval] = false;  // used by the first applying rule
          if (current >= HhMm(rule.WindowStart) && current <= HhMm(rule.WindowEnd)) TransportDue = true;
        }
      }
    }
    lastMinute_ = minute;
    periodChanged_.fill(false);
    firstTickDone_ = true;
  });
}

void MainTask::MainTaskTimer() {
  GuardedVoid("Proc:MainTaskTimer", [&] {
    if (AdminOnlyMode) return;
    if (SortDue || StoredMail) {
      // Cleared first: a message stored while this sorting runs may come
      // after its folder listing, so it asks for one more.
      StoredMail = false;
      // Stopped because LetEventsRun below could otherwise deliver a schedule tick in the middle
      // of the sorting.
      if (Hooks.ScheduleTimerRunning) Hooks.ScheduleTimerRunning(false);
      if (Hooks.StatusText) Hooks.StatusText(1, "Sorting internal mail...");
      if (Hooks.LetEventsRun) Hooks.LetEventsRun();
      if (Hooks.SortInternalMail) Hooks.SortInternalMail();
      if (Hooks.SortIncommingMail) Hooks.SortIncommingMail();
      if (Hooks.StatusText) Hooks.StatusText(1, "");
      if (Hooks.LetEventsRun) Hooks.LetEventsRun();
      if (Hooks.ScheduleTimerRunning) Hooks.ScheduleTimerRunning(true);
      SortDue = false;
    }
    if ((PriorityRun || TransportDue) && Hooks.UUCPTransport) Hooks.UUCPTransport();
    if (LinkToDropgateWanted) {
      // Cleared before the call, so a request raised during the reopening is kept for the next
      // tick.
      LinkToDropgateWanted = false;
      if (Hooks.ReopenDropgateLink) Hooks.ReopenDropgateLink();
    }
  });
}

}  // namespace ravenpost
