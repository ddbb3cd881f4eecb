// Storing the system setup and the transport schedule as their windows do
// it: the address check, the reserved names, every setting with the
// reload signal; the schedule's rules with the schedule switch.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/settings.h"
#include "common/schedule.h"

namespace ravenpost {

// Exactly three "." and four parts of value below 256 (a part without
// digits counts as 0); empty text when valid.
std::string CheckIpAddress(const std::string& address);
// The address the servers listen on: empty (every address of the
// machine), or the format above and one of the machine's own addresses.
std::string CheckMachineAddress(const std::string& address);
inline constexpr const char* kNotOwnAddress = " is not an address of this machine! (Leave it empty for all.)";

// Every check of the system setup's values that the window does not
// already hold to: the address, then each setting's text as typed
// (`typed`: "SettingName" and its text, the ports). The refusal, or empty.
std::string CheckSystemSetup(const SettingsValues& values,
                             const std::vector<std::pair<std::string, std::string>>& typed = {});

// The system setup's "&Ok": CheckSystemSetup, then the reserved names
// (stored and reloaded), then `values` become the settings and are saved
// (which signals the servers). Returns the refusal, or empty text.
std::string StoreSystemSetup(const SettingsValues& values, const std::vector<std::string>& reservedNames,
                             const std::vector<std::pair<std::string, std::string>>& typed = {});

// The schedule's "&Ok": the rules (stored and loaded again), then the
// schedule switch with the settings. Returns what was not stored (the
// settings named), or empty text.
std::string StoreSchedule(const std::vector<ScheduleRule>& rules, bool active);

}  // namespace ravenpost
