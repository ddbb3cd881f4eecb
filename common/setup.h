// What the main program and ravenpostctl both need of an installation:
// setting up its folders, and the running main program's pid file through
// which ravenpostctl signals it.
#pragma once

#include <string>

#include "common/instance.h"
#include "common/settings.h"

namespace ravenpost {

// What SetupDirectories did: FoldersMade is false when even the fallback
// failed (nothing stored then); Saved names what the store did not take.
struct DirectoriesSetUp {
  bool FoldersMade = false;
  SettingsSaved Saved;
  explicit operator bool() const { return FoldersMade && Saved; }
};

// `SetupDirectories`: InstallDir := `currentFolder` with clients and spool
// in it (existing folders are fine); the fixed fallback ~/Ravenpost when
// they cannot be made. Stores MaxMailFilesInBox "100" and the settings.
// These folders and the store's folder, when ours, keep at most
// kInstallationModeBits (0750): nothing in them is for other users.
inline constexpr unsigned kInstallationModeBits = 0750;
DirectoriesSetUp SetupDirectories(const std::string& currentFolder);
std::string FallbackInstallFolder();

// Every program's first act: mail, the users' records and the store are
// never made readable by others, whatever umask the program was given
// (a stricter one is kept).
inline constexpr unsigned kProgramUmask = 027;
void RestrictUmask();

// The private run folder (0700) of this installation.
std::string RunFolder();

// The running main program's pid file in the run folder, named after the
// lock it holds (instance.h): "ravenpost.pid" for the one that handles the
// mail, "ravenpost-admin.pid" for one with "/A". Written at start, removed
// at the end. SIGHUP makes the program read its settings and data again
// and tell the servers to reload; SIGUSR1 asks for a transport run.
void WriteMainPidFile(const char* lock);
void RemoveMainPidFile(const char* lock);
// Sends `signal` to the main program holding `lock`; false when none runs.
bool SignalMainProgram(int signal, const char* lock = kMailHandlerLock);

}  // namespace ravenpost
