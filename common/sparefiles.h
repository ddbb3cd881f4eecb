// Small files removed from the spool are kept for reuse instead of being
// freed. On this kind of disk a removal that frees blocks waits for their
// discard, and a new file's first sync writes its block allocation and its
// folder entry as well; a kept file overwritten in place needs neither.
// The kept files wait, nameless to everyone else, in "~ravenpost.spare" of
// the spool root (HostSpoolDir); a file taken from there is cut to what
// its new writer wrote before it is synced (File::CutToWritten).
#pragma once

#include <cstddef>
#include <string>

namespace ravenpost {

// Files kept at most, and the largest kept.
inline constexpr std::size_t kSpareFilesKept = 4096;
inline constexpr long long kSpareFileMaxBytes = 16 * 1024;
// Beyond the kept ones, files moved there too and freed later by a thread
// of their own at the disk's idle priority, so that a commit's removal
// does not wait for the discard of their blocks; past this many waiting
// (64 MiB at most) a removal frees its file itself.
inline constexpr std::size_t kSpareFilesFreedLater = 4096;

// Takes the spool root from the settings; called on the thread that owns
// them before KeepAsSpare runs on others.
void FollowSpoolRoot();

// Moves a spool file that is no longer needed into the spare folder; false
// when it is not kept there (too big, other names, another owner or file
// system, the folder full), and the caller removes it as before.
bool KeepAsSpare(const std::string& path);

// A kept file given the name `path`, which must not exist yet, open for
// reading and writing; -1 when none could be had. Its old bytes are still
// in it.
int TakeSpareFile(const std::string& path);

}  // namespace ravenpost
