// The start of the main program that needs no window: the switches and the
// start banner. The folders and the pid file are common/setup.h's.
#pragma once

#include <string>
#include <string_view>

#include "common/instance.h"
#include "common/setup.h"

namespace ravenpost {

// The five switches, found anywhere in the joined argument text, case
// counting ("/S/E" sets both; "/COMX" sets ComLogging).
struct Switches {
  bool AdminOnlyMode = false;           // "/A"
  bool SilentMode = false;              // "/S"
  bool NtSwitch = false;                // "/NT"
  bool ReloadScheduleAfterRun = false;  // "/E"
  bool ComLogging = false;              // "/COM"
};
Switches ParseSwitches(std::string_view argumentText);

// `OsVersionLevel`: this platform is not of the Windows 95 family, so the
// level is 3.51 (the serial-port modem method).
float OsVersionLevel(const Switches& switches);

// The start banner to events.log.
void WriteStartBanner(const std::string& executableName, const std::string& programFolder, bool asInstance);

}  // namespace ravenpost
