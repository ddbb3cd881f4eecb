// Switches and the start banner.
#include "main/startup.h"

#include "common/logs.h"

namespace ravenpost {

// Plain substring tests with no word boundary, so a new switch must not begin with an existing
// one: "/SX" would also set SilentMode.
Switches ParseSwitches(std::string_view text) {
  auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
  Switches s;
  s.AdminOnlyMode = has("/A");
  s.SilentMode = has("/S");
  s.NtSwitch = has("/NT");
  s.ReloadScheduleAfterRun = has("/E");
  s.ComLogging = has("/COM");
  return s;
}

// The argument is ignored, so NtSwitch does not alter the level.
float OsVersionLevel(const Switches&) { return 3.51f; }

void WriteStartBanner(const std::string& executableName, const std::string& programFolder, bool asInstance) {
  const std::string rule(76, '-');
  LogEvent(rule);
  LogEvent("Ravenpost V2.00 started. (EXE name=" + executableName + ") as instance: " +
           (asInstance ? "True" : "False"));
  LogEvent("Started in path: " + programFolder);
  // The version stands in three separate literals here, "V2.00", "2:0:288" and "2.0a"; change them
  // together.
  LogEvent("Version (Major/Minor/Revision): 2:0:288");
  LogEvent("Comments: Ravenpost 2.0a");
  LogEvent(rule);
}

}  // namespace ravenpost
