// SCHEDULE.DB2 and the rule checks.
#include "common/schedule.h"

#include "common/config.h"
#include "common/fileio.h"
#include "common/logs.h"
#include "common/records.h"

namespace ravenpost {

// Moves schedule rules between fixed-length records and a table shared by the process, and holds
// the checks and arithmetic around them. CheckAddRule normalises and compares a candidate;
// SaveSchedule writes a given list to disk without touching the table, which LoadSchedule refills.
// Day and interval are stored as positions in kDayChoices and kIntervals, so the day switch and
// the divisor tables below must keep that order.
std::string ScheduleRule::Encode() const { return EncodeFields(kScheduleRuleFields, *this); }
ScheduleRule ScheduleRule::Decode(const std::string& bytes) { return DecodeFields(kScheduleRuleFields, bytes); }

// InUse is left out and times are trimmed, so a cleared time equals one read back as blanks; the
// defaulted operator== would tell them apart.
bool ScheduleRule::SameAs(const ScheduleRule& o) const {
  return DayChoice == o.DayChoice && Kind == o.Kind && Interval == o.Interval && Trim(Time) == Trim(o.Time) &&
         Trim(WindowStart) == Trim(o.WindowStart) && Trim(WindowEnd) == Trim(o.WindowEnd);
}

std::vector<ScheduleRule>& ScheduleTable() {
  static std::vector<ScheduleRule> table;
  return table;
}

void LoadSchedule() {
  // Cleared before the file is opened, so a missing file leaves no rules instead of stale ones.
  ScheduleTable().clear();
  GuardedVoid("Proc:LoadSchedule", [] {
    std::optional<RecordFile> file = OpenForLookup(DataFilePath(kScheduleFile), ScheduleRule::kLength);
    if (!file) return;
    std::int32_t count = std::min<std::int32_t>(file->Count(), kMaxScheduleRules);
    for (std::int32_t i = 1; i <= count; ++i) {
      ScheduleRule r = ScheduleRule::Decode(file->Read(i));
      if (Trim(r.WindowStart).empty()) r.WindowStart = "00:00";
      if (Trim(r.WindowEnd).empty()) r.WindowEnd = "23:59";
      ScheduleTable().push_back(r);
    }
  });
}

bool SaveSchedule(const std::vector<ScheduleRule>& rules) {
  // Replaced in one step: a write that fails leaves the old rules.
  return Guarded("Proc:SaveSchedule", false, [&] {
    std::string bytes;
    for (const ScheduleRule& r : rules) bytes += r.Encode();
    WriteFileAtomic(DataFilePath(kScheduleFile), bytes);
    return true;
  });
}

bool ValidTime(std::string& text, std::string* message) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *message = "Invalid time, colon missing!";
    return false;
  }
  if (colon == 0) {
    *message = "Time cannot start with colon!";
    return false;
  }
  std::string hourPart = text.substr(0, colon), minutePart = text.substr(colon + 1);
  long long hours = LeadingNumber(hourPart), minutes = LeadingNumber(minutePart);
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
    *message = "Invalid time!";
    return false;
  }
  // Padding gives AsNumber its fixed positions: "9:30" splits into "9" and "30" and becomes
  // "09:30". The caller's text changes only on success.
  if (hourPart.size() == 1) hourPart = "0" + hourPart;
  if (minutePart.size() == 1) minutePart = "0" + minutePart;
  text = hourPart + ":" + minutePart;
  return true;
}

namespace {

// Needs the padded hh:mm form, as it reads at offsets 0 and 3: "07:05" gives 705, and a later time
// always gives a larger number.
int AsNumber(const std::string& hhmm) {
  return static_cast<int>(LeadingNumber(hhmm.substr(0, 2)) * 100 + LeadingNumber(hhmm.substr(3, 2)));
}

}  // namespace

std::string CheckAddRule(const std::vector<ScheduleRule>& rules, ScheduleRule& rule) {
  std::string message;
  if (rule.DayChoice < 0 || rule.DayChoice >= static_cast<int>(kDayChoices.size()) || rule.Interval < 0 ||
      rule.Interval >= static_cast<int>(kIntervals.size()))
    return "Illegal day or interval!";
  if (rule.Kind == kTimedRule) {
    if (!ValidTime(rule.Time, &message)) return message;
  } else {
    // A time left over from a timed choice would otherwise make two equal interval rules look
    // different.
    rule.Time.clear();
    if (!ValidTime(rule.WindowStart, &message) || !ValidTime(rule.WindowEnd, &message)) return message;
    if (rule.WindowStart == rule.WindowEnd) return "Start and end-time cannot be the same!";
    if (AsNumber(rule.WindowEnd) < AsNumber(rule.WindowStart)) return "Period may not pass midnight!";
  }
  // Compared after the times are normalised, so "7:00" is recognised as an existing "07:00".
  for (const ScheduleRule& r : rules)
    if (r.SameAs(rule)) return "This setting already exist!";
  if (static_cast<int>(rules.size()) >= kMaxScheduleRules) return "The schedule is full!";
  return {};
}

namespace {

std::string Column(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

}  // namespace

std::string ScheduleLine(const ScheduleRule& r) {
  bool timed = r.Kind == kTimedRule;
  std::string day = r.DayChoice >= 0 && r.DayChoice < 10 ? std::string(kDayChoices[r.DayChoice]) : "?";
  std::string when = timed ? r.Time : (r.Interval >= 0 && r.Interval < 10 ? std::string(kIntervals[r.Interval]) : "?");
  std::string line = Column(day, 10) + "  " + Column(timed ? "At:" : "Every:", 6) + "  " + Column(when, 8) + "  ";
  if (!timed) line += r.WindowStart + " - " + r.WindowEnd;
  return line;
}

bool RuleAppliesToday(const ScheduleRule& r, int weekday) {
  switch (r.DayChoice) {
    case 9: return true;
    case 7: return weekday >= 1 && weekday <= 5;
    case 8: return weekday == 0 || weekday == 6;
    // The list starts at Monday but weekday at Sunday: Monday is 0 and gives 1, Sunday is 6 and
    // gives 7 % 7 = 0.
    default: return r.DayChoice >= 0 && r.DayChoice <= 6 && (r.DayChoice + 1) % 7 == weekday;
  }
}

// At 10:47, k = 2 (15 min) gives 47 / 15 = 3 and k = 7 (3 hour) gives 10 / 3 = 3. Minute periods
// restart every hour and hour periods every day, so equal numbers need not mean the same period.
int IntervalPeriod(int k, int hour, int minute) {
  static const int kMinuteDivisors[] = {5, 10, 15, 20, 30};
  static const int kHourDivisors[] = {1, 2, 3, 6, 12};
  if (k >= 0 && k < 5) return minute / kMinuteDivisors[k];
  if (k >= 5 && k < 10) return hour / kHourDivisors[k - 5];
  return 0;
}

}  // namespace ravenpost
