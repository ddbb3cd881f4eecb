// The installation's folders and the main program's pid file.
#include "common/setup.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/config.h"
#include "common/fileio.h"
#include "common/instance.h"
#include "common/logs.h"
#include "common/settings.h"

namespace ravenpost {

// Points the settings at an installation folder with its clients and spool folders, and keeps the
// pid file through which the main program is signalled. SetupDirectories tries the given folder,
// then the one under HOME, and calls SaveSettings only once one of them worked. Writing, removing
// and signalling share PidPath, so they agree on the file.
std::string FallbackInstallFolder() {
  const char* home = std::getenv("HOME");
  return JoinPath(home != nullptr ? home : ".", "Ravenpost");
}

namespace {

// The installation's folders hold mail, the users' passwords and the
// store: made 0750 at most, even where they existed before.
void KeepFromOthers(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & ~kInstallationModeBits & 0777) != 0)
    ::chmod(path.c_str(), st.st_mode & kInstallationModeBits);
}

}  // namespace

DirectoriesSetUp SetupDirectories(const std::string& currentFolder) {
  SettingsValues& s = Settings();
  DirectoriesSetUp result;
  if (!WriteSetting(kApplication, "Application", "MaxMailFilesInBox", "100"))
    result.Saved.NotStored.push_back("Application/MaxMailFilesInBox");
  auto useFolder = [&](const std::string& folder) {
    s.InstallDir = folder;
    s.ClientsDir = JoinPath(folder, "clients");
    s.HostSpoolDir = JoinPath(folder, "spool");
    CreateFolders(s.ClientsDir);
    CreateFolders(s.HostSpoolDir);
    for (const std::string& made : {folder, s.ClientsDir, s.HostSpoolDir}) KeepFromOthers(made);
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
      return result;
    }
  }
  result.FoldersMade = true;
  SettingsSaved saved = SaveSettings();
  std::string store = RegistryPath();
  if (std::size_t slash = store.rfind('/'); slash != std::string::npos && slash > 0)
    KeepFromOthers(store.substr(0, slash));
  result.Saved.NotStored.insert(result.Saved.NotStored.end(), saved.NotStored.begin(), saved.NotStored.end());
  return result;
}

void RestrictUmask() {
  mode_t given = ::umask(kProgramUmask);
  ::umask(given | kProgramUmask);
}

std::string RunFolder() { return PrivateRunFolder(); }

namespace {

std::string PidPath(const char* lock) { return JoinPath(RunFolder(), std::string(lock) + ".pid"); }

}  // namespace

void WriteMainPidFile(const char* lock) {
  try {
    WriteFileAtomic(PidPath(lock), std::to_string(::getpid()) + "\n");
  } catch (const FileError&) {
    // Without the file ravenpostctl cannot reach the program; it still runs.
  }
}

void RemoveMainPidFile(const char* lock) { ::unlink(PidPath(lock).c_str()); }

bool SignalMainProgram(int signal, const char* lock) {
  if (!InstanceRunning(lock)) return false;
  try {
    long long pid = LeadingNumber(ReadFile(PidPath(lock)));
    return pid > 1 && ::kill(static_cast<pid_t>(pid), signal) == 0;
  } catch (const FileError&) {
    return false;
  }
}

}  // namespace ravenpost
