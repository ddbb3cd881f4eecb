// SCHEDULE.DB2, the rule checks and the two timers on an injected clock.
#include <gtest/gtest.h>

#include "installation.h"
#include "main/maintask.h"
#include "common/schedule.h"

namespace ravenpost {
namespace {

// Drives the schedule with made-up times instead of the real clock. At sets the weekday directly
// and leaves day and month at zero, so no calendar stands behind it. Timed and Every build the
// rules, and Tick hands each time to ScheduleTimer and then runs MainTaskTimer, whose hooks count
// sortings and transports. The rule table and the settings are shared by the whole program, so the
// Timers fixture resets them before each test.
std::tm At(int wday, int hour, int minute, int second = 0) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_wday = wday;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The window spans the whole day, so it does not get in the way of the time. Day 9 stands for
// every day and 0 for Monday.
ScheduleRule Timed(int day, const char* time) {
  ScheduleRule r;
  r.DayChoice = static_cast<std::int16_t>(day);
  r.Kind = kTimedRule;
  r.Time = time;
  r.WindowStart = "00:00";
  r.WindowEnd = "23:59";
  return r;
}

// The interval is a choice from a list, not a number of minutes: 0 means 5 minutes and 2 means 15.
ScheduleRule Every(int day, int interval, const char* from, const char* to) {
  ScheduleRule r;
  r.DayChoice = static_cast<std::int16_t>(day);
  r.Kind = kIntervalRule;
  r.Interval = static_cast<std::int16_t>(interval);
  r.WindowStart = from;
  r.WindowEnd = to;
  return r;
}

TEST(Schedule, RecordBytesAndLoading) {
  test::Installation inst;
  SaveSchedule({Every(9, 2, "08:00", "17:00"), Timed(7, "14:30")});
  std::string bytes = test::ReadBytes(inst.Path("SCHEDULE.DB2"));
  // Two records of 77 bytes each, with no header or count before them.
  ASSERT_EQ(bytes.size(), 154u);
  // The length is given because the bytes contain zeros, which would otherwise end the string. The
  // literal is split before "08:00" because a digit right after \0 would be read as part of the
  // escape.
  EXPECT_EQ(bytes.substr(0, 27), std::string("\xFF\xFF\0\0\x09\0\0\0\x02\0     \0\0"
                                             "08:00"
                                             "17:00",
                                             27));
  EXPECT_EQ(bytes.substr(27, 50), std::string(50, '\0'));
  // Offset 77 starts the second record. Its kind is at 6, its interval at 8 and its time at 10.
  EXPECT_EQ(bytes.substr(77 + 6, 9), std::string("\x01\0\0\0"
                                                 "14:30",
                                                 9));
  LoadSchedule();
  ASSERT_EQ(ScheduleTable().size(), 2u);
  EXPECT_EQ(ScheduleTable()[1].Time, "14:30");

  // A record stored with a blank window is widened to the whole day when it is loaded.
  std::string blankWindow = Every(9, 0, "", "").Encode();
  test::WriteBytes(inst.Path("SCHEDULE.DB2"), blankWindow);
  LoadSchedule();
  EXPECT_EQ(ScheduleTable()[0].WindowStart, "00:00");
  EXPECT_EQ(ScheduleTable()[0].WindowEnd, "23:59");
  test::WriteBytes(inst.Path("SCHEDULE.DB2"), "");
  LoadSchedule();
  EXPECT_TRUE(ScheduleTable().empty());
  EXPECT_FALSE(test::Exists(inst.Path("SCHEDULE.DB2")));
}

TEST(Schedule, ValidTimeAndAddChecks) {
  struct Case {
    const char* in;
    const char* out;  // normalised text, or the message
    bool ok;
  } cases[] = {{"7:5", "07:05", true},
               {"9:30", "09:30", true},
               {"24:00", "Invalid time!", false},
               {"12:60", "Invalid time!", false},
               {":30", "Time cannot start with colon!", false},
               {"1230", "Invalid time, colon missing!", false}};
  for (const Case& c : cases) {
    std::string text = c.in, message;
    EXPECT_EQ(ValidTime(text, &message), c.ok) << c.in;
    // ValidTime rewrites the text in place when it accepts it; otherwise the message is what
    // counts.
    EXPECT_EQ(c.ok ? text : message, c.out) << c.in;
  }
  std::vector<ScheduleRule> rules;
  ScheduleRule night = Every(9, 0, "22:00", "06:00");
  EXPECT_EQ(CheckAddRule(rules, night), "Period may not pass midnight!");
  // "8:0" and "08:00" are found equal because the times are normalised before they are compared.
  ScheduleRule same = Every(9, 0, "8:0", "08:00");
  EXPECT_EQ(CheckAddRule(rules, same), "Start and end-time cannot be the same!");
  ScheduleRule day = Every(9, 0, "8:0", "17:00");
  EXPECT_EQ(CheckAddRule(rules, day), "");
  EXPECT_EQ(day.WindowStart, "08:00");
  // CheckAddRule tidies the rule it is given but does not add it; the test does that, and the same
  // rule is then refused.
  rules.push_back(day);
  ScheduleRule again = Every(9, 0, "08:00", "17:00");
  EXPECT_EQ(CheckAddRule(rules, again), "This setting already exist!");
}

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings().ScheduleActive = true;
    ScheduleTable().clear();
    task.Hooks.SortInternalMail = [this] { ++sorts; };
    task.Hooks.UUCPTransport = [this] {
      ++runs;
      task.TransportDue = task.PriorityRun = false;
    };
  }
  // One second of both timers.
  void Tick(const std::tm& now) {
    // The schedule goes first, so a rule that comes due starts its transport within the same tick.
    task.ScheduleTimer(now);
    task.MainTaskTimer();
  }
  test::Installation inst;
  MainTask task;
  int sorts = 0, runs = 0;
};

TEST_F(Timers, SortingEverySixtyOneTicksEvenWithoutSchedule) {
  Settings().ScheduleActive = false;
  // 183 ticks give three sortings: ticks are counted, not minutes of the clock.
  for (int s = 0; s < 61 * 3; ++s) Tick(At(1, 10, s / 60, s % 60));
  EXPECT_EQ(sorts, 3);
  EXPECT_EQ(runs, 0);
}

TEST_F(Timers, TimedRuleFiresOnceInItsMinute) {
  ScheduleTable() = {Timed(9, "14:30")};
  Tick(At(3, 14, 30, 0));  // the first tick only takes the time
  EXPECT_EQ(runs, 0);
  for (int s = 1; s < 60; ++s) Tick(At(3, 14, 30, s));
  EXPECT_EQ(runs, 0);
  Tick(At(3, 14, 31, 0));
  ScheduleTable() = {Timed(9, "14:32")};
  // These ticks run from 14:31:00 to 14:32:59. The rule fires on entering 14:32 and stays quiet
  // for the other 59 seconds.
  for (int s = 0; s < 120; ++s) Tick(At(3, 14, 31 + s / 60, s % 60));
  EXPECT_EQ(runs, 1);
}

TEST_F(Timers, IntervalRuleInsideAndOutsideItsWindow) {
  ScheduleTable() = {Every(9, 2, "08:00", "17:00")};  // 15 min
  std::vector<std::string> fired;
  // This tick only takes the time, so that 7:45 is seen as a change. It falls on a quarter hour
  // but lies before the window.
  Tick(At(2, 7, 44, 59));
  for (int m = 7 * 60 + 45; m <= 17 * 60 + 30; ++m) {
    int before = runs;
    Tick(At(2, m / 60, m % 60));
    if (runs != before) fired.push_back(std::to_string(m / 60) + ":" + std::to_string(m % 60));
  }
  ASSERT_FALSE(fired.empty());
  EXPECT_EQ(fired.front(), "8:0");
  // Both ends of the window belong to it, while 17:15 and 17:30 fall outside.
  EXPECT_EQ(fired.back(), "17:0");
  EXPECT_EQ(fired.size(), 37u);  // 08:00 .. 17:00 every 15 minutes
}

TEST_F(Timers, OnlyTheFirstApplyingRuleUsesAPeriodChange) {
  // Both rules want "5 min"; the Monday rule does not apply on a Tuesday,
  // so the every-day rule takes the change; a window that excludes the
  // time still uses it up for the third rule.
  ScheduleTable() = {Every(0, 0, "00:00", "23:59"), Every(9, 0, "00:00", "01:00"), Every(9, 0, "00:00", "23:59")};
  Tick(At(2, 12, 4, 59));
  // Going from 12:04 to 12:05 passes a five-minute mark, which the second rule uses up although
  // its window ended at 01:00.
  Tick(At(2, 12, 5, 0));
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(task.TransportDue);
}

TEST_F(Timers, StoredMailSortsAtTheNextRunAndLeavesTheMinuteRhythm) {
  Settings().ScheduleActive = false;
  // A message stored while the sorting runs asks for one more.
  task.Hooks.SortInternalMail = [this] {
    // The flag is set again from within the first sorting, so it must outlast that run and cause
    // the second one.
    if (++sorts == 1) task.StoredMail = true;
  };
  task.StoredMail = true;
  task.MainTaskTimer();
  EXPECT_EQ(sorts, 1);
  task.MainTaskTimer();
  EXPECT_EQ(sorts, 2);
  task.MainTaskTimer();
  EXPECT_EQ(sorts, 2);
  EXPECT_FALSE(task.SortDue);
  // The three direct calls above do not count towards the 61, so sixty more ticks bring no
  // sorting.
  for (int s = 0; s < 60; ++s) Tick(At(1, 10, 0, s));
  EXPECT_EQ(sorts, 2);
  Tick(At(1, 10, 1, 0));  // the 61st tick, as without the stored mail
  EXPECT_EQ(sorts, 3);
}

TEST_F(Timers, PriorityStartsATransportAtOnceAndAdminOnlyDoesNothing) {
  // A priority run needs neither a rule nor a tick of the schedule.
  task.PriorityRun = true;
  task.MainTaskTimer();
  EXPECT_EQ(runs, 1);
  task.AdminOnlyMode = true;
  task.PriorityRun = true;
  // 200 ticks would bring three sortings in normal mode; here even the pending priority run is
  // left alone.
  for (int s = 0; s < 200; ++s) Tick(At(1, 9, s / 60, s % 60));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sorts, 0);
}

}  // namespace
}  // namespace ravenpost
