// Switches, first-installation folders, the banner and the instance lock.
#include "main/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "common/config.h"
#include "common/fileio.h"
#include "common/logs.h"
#include "common/settings.h"

namespace ravenpost {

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

std::string FallbackInstallFolder() {
  const char* home = std::getenv("HOME");
  return JoinPath(home != nullptr ? home : ".", "Ravenpost");
}

bool SetupDirectories(const std::string& currentFolder) {
  SettingsValues& s = Settings();
  WriteSetting(kApplication, "Application", "MaxMailFilesInBox", "100");
  auto useFolder = [&](const std::string& folder) {
    s.InstallDir = folder;
    s.ClientsDir = JoinPath(folder, "clients");
    s.HostSpoolDir = JoinPath(folder, "spool");
    CreateFolders(s.ClientsDir);
    CreateFolders(s.HostSpoolDir);
    if (::chdir(folder.c_str()) != 0) ThrowErrno(folder);
  };
  try {
    useFolder(currentFolder);
  } catch (const FileError&) {
    std::string fallback = FallbackInstallFolder();
    if (!FolderExists(fallback)) {
      Beep();
      ShowMessage(Process().ProgramTitle + " home and spool-folders are not defined\r\n" + fallback + " and " +
                      JoinPath(fallback, "spool") + " will be created.",
                  MessageIcon::Exclamation);
    }
    try {
      useFolder(fallback);
    } catch (const FileError&) {
      return false;
    }
  }
  SaveSettings();
  return true;
}

void WriteStartBanner(const std::string& executableName, const std::string& programFolder, bool asInstance) {
  const std::string rule(76, '-');
  LogEvent(rule);
  LogEvent("Ravenpost V2.00 started. (EXE name=" + executableName + ") as instance: " +
           (asInstance ? "True" : "False"));
  LogEvent("Started in path: " + programFolder);
  LogEvent("Version (Major/Minor/Revision): 2:0:288");
  LogEvent("Comments: Ravenpost 2.0a");
  LogEvent(rule);
}

std::string RunFolder() { return PrivateRunFolder(); }

namespace {

std::string PidPath() { return JoinPath(RunFolder(), "ravenpost.pid"); }

}  // namespace

void WriteMainPidFile() {
  try {
    WriteFileAtomic(PidPath(), std::to_string(::getpid()) + "\n");
  } catch (const FileError&) {
    // Without the file ravenpostctl cannot reach the program; it still runs.
  }
}

void RemoveMainPidFile() { ::unlink(PidPath().c_str()); }

bool SignalMainProgram(int signal) {
  if (!InstanceRunning("ravenpost")) return false;
  try {
    long long pid = LeadingNumber(ReadFile(PidPath()));
    return pid > 1 && ::kill(static_cast<pid_t>(pid), signal) == 0;
  } catch (const FileError&) {
    return false;
  }
}

}  // namespace ravenpost
