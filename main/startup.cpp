// Switches and the start banner.
#include "main/startup.h"

#include "common/logs.h"
#include "common/version.h"

namespace ravenpost {

// Turns the argument text into switches by plain substring search, so order and separators don't
// matter, and writes the banner that marks a start in the log.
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

float OsVersionLevel(const Switches&) { return 3.51f; }

void WriteStartBanner(const std::string& executableName, const std::string& programFolder, bool asInstance) {
  // Parentheses matter: they give 76 dashes, while braces would build a two-character string from
  // the values 76 and '-'.
  const std::string rule(76, '-');
  LogEvent(rule);
  LogEvent(std::string(kMainBannerName) + " started. (EXE name=" + executableName +
           ") as instance: " + (asInstance ? "True" : "False"));
  LogEvent("Started in path: " + programFolder);
  LogEvent(std::string("Version (Major/Minor/Revision): ") + kMainVersionNumbers);
  LogEvent(std::string("Comments: ") + kMainComment);
  LogEvent(rule);
}

}  // namespace ravenpost
