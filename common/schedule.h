// The transport schedule: rules in SCHEDULE.DB2 (77-byte records), the
// checks of the schedule window (ValidTime, same start and end, passing
// midnight, duplicates), and the list line of a rule.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"

namespace ravenpost {

inline constexpr const char* kScheduleFile = "SCHEDULE.DB2";
inline constexpr int kMaxScheduleRules = 101;

// One rule; its record in SCHEDULE.DB2 is kScheduleRuleFields.
struct ScheduleRule {
  static constexpr std::size_t kLength = 77;
  std::int16_t InUse = -1;     // -1 in use, 1 removed
  std::int16_t DayChoice = 0;  // index into kDayChoices
  std::int16_t Kind = 0;       // 1 timed, 0 interval
  std::int16_t Interval = 0;   // index into kIntervals
  std::string Time;            // hh:mm (timed), blanks (interval)
  std::string WindowStart;     // hh:mm
  std::string WindowEnd;       // hh:mm
  std::string Encode() const;
  static ScheduleRule Decode(const std::string& bytes);
  bool SameAs(const ScheduleRule& o) const;
  bool operator==(const ScheduleRule&) const = default;
};

inline constexpr auto kScheduleRuleFields = std::to_array<RecordField<ScheduleRule>>({
    Int16Field(0, &ScheduleRule::InUse),
    ZerosField<ScheduleRule>(2, 2),
    Int16Field(4, &ScheduleRule::DayChoice),
    Int16Field(6, &ScheduleRule::Kind),
    Int16Field(8, &ScheduleRule::Interval),
    TextField(10, 5, &ScheduleRule::Time),
    ZerosField<ScheduleRule>(15, 2),
    TextField(17, 5, &ScheduleRule::WindowStart),
    TextField(22, 5, &ScheduleRule::WindowEnd),
    ZerosField<ScheduleRule>(27, 50),
});
static_assert(FieldsCoverRecord(kScheduleRuleFields, ScheduleRule::kLength));

inline constexpr std::int16_t kTimedRule = 1;
inline constexpr std::int16_t kIntervalRule = 0;

inline constexpr std::array<std::string_view, 10> kDayChoices = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday", "Weekdays", "Weekends", "Every day"};
inline constexpr std::array<std::string_view, 10> kIntervals = {"5 min",  "10 min", "15 min", "20 min", "30 min",
                                                                "1 hour", "2 hour", "3 hour", "6 hour", "12 hour"};

// The schedule table of the process.
std::vector<ScheduleRule>& ScheduleTable();
// `LoadSchedule`: SCHEDULE.DB2 into the table (empty file deleted; blank
// window start 00:00, blank end 23:59).
void LoadSchedule();
// `SaveSchedule`: the rules as records 1..n; false (reported) when the file
// could not be written.
bool SaveSchedule(const std::vector<ScheduleRule>& rules);

// `ValidTime`: normalises "7:5" to "07:05"; false with the message.
bool ValidTime(std::string& text, std::string* message);
// The checks of "&Add=>" on the working copy; empty text when the rule
// may be added (its times normalised in place).
std::string CheckAddRule(const std::vector<ScheduleRule>& rules, ScheduleRule& rule);
// The list line of the schedule window.
std::string ScheduleLine(const ScheduleRule& rule);

// Whether a rule applies on a weekday (0 Sunday .. 6 Saturday).
bool RuleAppliesToday(const ScheduleRule& rule, int weekday);
// The period number of interval k at hour:minute.
int IntervalPeriod(int k, int hour, int minute);

}  // namespace ravenpost
