// ravenpostctl schedule, sort, inbox and outbox.
#include <cstdio>

#include "admin/ctl/ctl.h"
#include "admin/mailboxes.h"
#include "admin/systemadmin.h"
#include "common/config.h"
#include "common/fileio.h"
#include "common/instance.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "common/setup.h"
#include "routing/routing.h"

namespace ravenpost::ctl {

namespace {

// Prints and edits the transport schedule, runs one sorting pass, and lists the In and Out box.
// Changes to the rules are made on a copy of the table, which StoreSchedule receives as a whole,
// so a refused rule leaves the loaded table alone. FindChoice turns a typed day or interval, in
// any case, into its position in the choice list, or -1; that position is what a rule stores, so
// the order of those lists is part of the stored meaning. The sorting pass depends on a lock
// shared with the main program, while the two listings only read.
template <std::size_t N>
int FindChoice(const std::array<std::string_view, N>& list, const std::string& text) {
  for (std::size_t i = 0; i < N; ++i)
    if (EqualsNoCase(list[i], text)) return static_cast<int>(i);
  return -1;
}

}  // namespace

// "list" and "active" finish on their own; "remove" and "add" each change the copied rules and
// then meet at the store call at the end.
int CmdSchedule(const std::vector<std::string>& words) {
  Args a(words, {});
  const auto& p = a.Positional();
  std::string verb = p.empty() ? "" : p[0];
  bool shape = (verb == "list" && p.size() == 1) || (verb == "add" && p.size() == 1) ||
               (verb == "remove" && p.size() == 2) || (verb == "active" && p.size() == 2);
  if (a.HelpAsked() || !shape || !a.Error().empty()) {
    Print("usage: ravenpostctl schedule list\n"
          "       ravenpostctl schedule add --day DAY --at HH:MM\n"
          "       ravenpostctl schedule add --day DAY --every INTERVAL [--between HH:MM --and HH:MM]\n"
          "       ravenpostctl schedule remove N      (N as numbered by 'list')\n"
          "       ravenpostctl schedule active on|off\n"
          "DAY: Monday .. Sunday, Weekdays, Weekends, \"Every day\".\n"
          "INTERVAL: \"5 min\", \"10 min\", \"15 min\", \"20 min\", \"30 min\", \"1 hour\", \"2 hour\",\n"
          "          \"3 hour\", \"6 hour\", \"12 hour\".");
    return a.HelpAsked() ? kOk : kUsage;
  }
  if (!OpenInstallation()) return kRefused;
  // Has to run before ScheduleTable is read, since it brings in the stored rules.
  LoadSchedule();
  std::vector<ScheduleRule> rules = ScheduleTable();
  if (verb == "list") {
    Print(std::string("Schedule ") + (Settings().ScheduleActive ? "activated" : "not activated"));
    // Numbered from 1 in table order; "remove" takes these same numbers, which shift down after a
    // removal.
    for (std::size_t i = 0; i < rules.size(); ++i) Print(std::to_string(i + 1) + ". " + ScheduleLine(rules[i]));
    return kOk;
  }
  if (verb == "active") {
    // The switch is a setting and not a rule, so it goes out through StoreSettings and the rules
    // are not written.
    Settings().ScheduleActive = LowerCase(p[1]) == "on" || p[1] == "1";
    return StoreSettings();
  }
  if (verb == "remove") {
    long long n = LeadingNumber(p[1]);
    // Tested before the erase, which needs an existing position. With three rules, 3 removes the
    // one at index 2, while 0 and 4 are refused.
    if (n < 1 || n > static_cast<long long>(rules.size())) return Finish("No such schedule entry: " + p[1]);
    rules.erase(rules.begin() + (n - 1));
  } else {
    ScheduleRule rule;
    // Without --day the rule is for Monday.
    int day = FindChoice(kDayChoices, a.Get("day", "Monday"));
    if (day < 0) return Finish("Unknown day: " + a.Get("day"));
    rule.DayChoice = static_cast<std::int16_t>(day);
    // The two answers are equal when both options are given and when neither is, so one test
    // refuses both cases.
    if (a.Has("at") == a.Has("every")) return Finish("Give either --at or --every.");
    if (a.Has("at")) {
      rule.Kind = kTimedRule;
      // The times are taken as typed; CheckAddRule below judges them together with the rules
      // already there.
      rule.Time = a.Get("at");
      rule.WindowStart = a.Get("between", "00:00");
      rule.WindowEnd = a.Get("and", "23:59");
    } else {
      int interval = FindChoice(kIntervals, a.Get("every"));
      if (interval < 0) return Finish("Unknown interval: " + a.Get("every"));
      rule.Kind = kIntervalRule;
      rule.Interval = static_cast<std::int16_t>(interval);
      // Without --between and --and the window spans the day from 00:00 to 23:59.
      rule.WindowStart = a.Get("between", "00:00");
      rule.WindowEnd = a.Get("and", "23:59");
    }
    if (std::string refusal = CheckAddRule(rules, rule); !refusal.empty()) return Finish(refusal);
    // A new rule goes to the end and gets the highest number in the list.
    rules.push_back(rule);
  }
  // As the schedule window's "&Ok".
  return Finish(StoreSchedule(rules, Settings().ScheduleActive));
}

int CmdSort(const std::vector<std::string>& words) {
  Args a(words, {});
  if (a.HelpAsked() || !a.Positional().empty()) {
    Print("usage: ravenpostctl sort\n"
          "Runs one pass of internal sorting and incoming delivery now. Refused while the\n"
          "main program handles the mail of this installation, since only one sorter may work\n"
          "at a time; a main program started with /A (administration only) does not count.");
    return a.HelpAsked() ? kOk : kUsage;
  }
  if (!OpenInstallation()) return kRefused;
  // The object lives until the command returns, so it spans both passes below. A program for
  // administration only has a lock of its own, kAdminOnlyLock, and is therefore not noticed here.
  InstanceLock sorter(kMailHandlerLock);
  if (sorter.AnotherInstanceRuns())
    return Finish("Ravenpost is running on this installation; it sorts the mail itself.");
  SortInternalMail();
  SortIncommingMail();
  return kOk;
}

int CmdInbox(const std::vector<std::string>& words) {
  Args a(words, {});
  if (a.HelpAsked() || !a.Positional().empty()) {
    Print("usage: ravenpostctl inbox\nLists the messages in the users' mailboxes (From:, To local user:, Filename:).");
    return a.HelpAsked() ? kOk : kUsage;
  }
  if (!OpenInstallation()) return kRefused;
  // Sender, address and file name are cut to their columns; length and date follow without a fixed
  // width.
  for (const InboxEntry& e : LoadInComingMail())
    Print(Column(e.Sender, 32) + "  " + Column(e.Address, 30) + "  " + Column(e.FileName, 12) + "  " +
          std::to_string(e.Length) + " bytes  " + e.ReceivedDate);
  return kOk;
}

int CmdOutbox(const std::vector<std::string>& words) {
  Args a(words, {});
  if (a.HelpAsked() || !a.Positional().empty()) {
    Print("usage: ravenpostctl outbox\n"
          "Lists the queued outgoing jobs (From local user:, To:, Via remote host:, Filename:).");
    return a.HelpAsked() ? kOk : kUsage;
  }
  if (!OpenInstallation()) return kRefused;
  // The file name stands last and is not cut, so it can be used in full to find the job.
  for (const OutboxEntry& e : LoadOutgoingMail())
    Print(Column(e.Sender, 28) + "  " + Column(e.Recipients, 28) + "  " + Column(e.Host, 12) + "  " + e.FileName);
  return kOk;
}

}  // namespace ravenpost::ctl
