// Storing the system setup and the transport schedule as their windows do
// it: the address check, the reserved names, every setting with the
// reload signal; the schedule's rules with the schedule switch.
#pragma once

#include <string>
#include <vector>

#include "common/settings.h"
#include "common/schedule.h"

namespace ravenpost {

// Exactly three "." and four parts of value below 256 (a part without
// digits counts as 0); empty text when valid.
std::string CheckIpAddress(const std::string& address);

// The system setup's "&Ok": the address check, then the reserved names
// (stored and reloaded), then `values` become the settings and are saved
// (which signals the servers). Returns the refusal, or empty text.
std::string StoreSystemSetup(const SettingsValues& values, const std::vector<std::string>& reservedNames);

// The schedule's "&Ok": the rules (stored and loaded again), then the
// schedule switch with the settings. Returns what was not stored (the
// settings named), or empty text.
std::string StoreSchedule(const std::vector<ScheduleRule>& rules, bool active);

}  // namespace ravenpost
