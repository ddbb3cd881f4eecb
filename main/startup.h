// The start of the main program that needs no window: the switches, the
// first installation's folders, the start banner and the instance check.
#pragma once

#include <string>
#include <string_view>

#include "common/instance.h"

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

// `SetupDirectories`: InstallDir := `currentFolder` with clients and spool
// in it (existing folders are fine); the fixed fallback ~/Ravenpost when
// they cannot be made. Stores MaxMailFilesInBox "100" and the settings.
// Returns false when even the fallback failed (nothing stored then).
bool SetupDirectories(const std::string& currentFolder);
std::string FallbackInstallFolder();

// The start banner to events.log.
void WriteStartBanner(const std::string& executableName, const std::string& programFolder, bool asInstance);

// The private run folder (0700) of this installation.
std::string RunFolder();

// The running main program's pid file in the run folder: written at start,
// removed at the end. SIGHUP makes the program read its settings and data
// again and tell the servers to reload; SIGUSR1 asks for a transport run.
void WriteMainPidFile();
void RemoveMainPidFile();
// Sends `signal` to the main program of this installation; false when none
// runs.
bool SignalMainProgram(int signal);

}  // namespace ravenpost
