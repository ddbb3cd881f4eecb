// Files, folders and names as the whole system sees them.
//
// Spool and data file names are matched ignoring case, so every look-up of
// an existing file goes through ResolveName; new files are created with the
// name as written. Failures surface as FileError carrying the system's own
// error numbers (53 not found, 70 in use, 75 access, 61 disk full, ...),
// mapped from errno in exactly one place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace ravenpost {

// Error numbers the reports and callers rely on.
inline constexpr int kErrOverflow = 6;
inline constexpr int kErrOutOfMemory = 7;
inline constexpr int kErrBadFileName = 52;
inline constexpr int kErrFileNotFound = 53;
inline constexpr int kErrFileExists = 58;
inline constexpr int kErrDiskFull = 61;
inline constexpr int kErrPermissionDenied = 70;  // also "file in use"
inline constexpr int kErrPathAccess = 75;
inline constexpr int kErrPathNotFound = 76;
inline constexpr int kErrDeviceIo = 57;

// An unexpected failure with the number and text the error reports show.
class FileError : public std::runtime_error {
 public:
  FileError(int number, const std::string& text) : std::runtime_error(text), number_(number) {}
  int number() const { return number_; }

 private:
  int number_;
};

// The one errno mapping.
int MapErrno(int err);
// The message text of an error number ("File not found", ...).
std::string ErrorText(int number);
// Throws FileError for the current errno, naming `what` in the text.
[[noreturn]] void ThrowErrno(const std::string& what);

// Mail, spool and data files are made readable by their owner and group
// only: a mailbox folder may be open to local users, its files never.
inline constexpr unsigned kMailFileMode = 0640;

// The path of the entry of `folder` whose name equals `name` ignoring
// case; JoinPath(folder, name) when there is none (so it can be created).
std::string ResolveName(std::string_view folder, std::string_view name);
// Names (not paths) of the regular files in `folder` whose names match
// the wildcard `pattern` ("*" and "?", ignoring case), in name order. A
// symbolic link is never listed, whatever it points to; nor is a link to a
// folder by ListSubFolders.
std::vector<std::string> ListFolder(std::string_view folder, std::string_view pattern);
// Names of the sub-folders of `folder`, in name order.
std::vector<std::string> ListSubFolders(std::string_view folder);

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Length in bytes, -1 when missing.
std::int64_t FileLength(const std::string& path);
// What tells one state of a file from the next: identity, size and times.
// A file that is not there has the empty stamp.
struct FileStamp {
  bool Exists = false;
  std::uint64_t Device = 0, Inode = 0;
  std::int64_t Size = 0, ModifiedNs = 0, ChangedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

// Whole-file helpers; all throw FileError.
std::string ReadFile(const std::string& path);
void AppendFile(const std::string& path, std::string_view bytes);
// Owner and mode of a file written whole; -1 takes the replaced file's
// (a new file: kMailFileMode under the umask, and when root writes, the owner of
// its folder, so files root writes for a service stay the service's).
struct NewFileAccess {
  int mode = -1;
  int uid = -1, gid = -1;
};
// Writes under a fresh unique name beside `path` (never an existing file or
// a planted link), flushes and renames over it; the work file is removed
// on failure.
void WriteFileAtomic(const std::string& path, std::string_view bytes, bool sync = false,
                     const NewFileAccess& access = {});
void DeleteFile(const std::string& path);  // missing is no error
void RenameFile(const std::string& from, const std::string& to);
void CopyFile(const std::string& from, const std::string& to);
void CreateFolder(const std::string& path);   // throws if it exists
void CreateFolders(const std::string& path);  // like mkdir -p, existing is fine
// Deletes every file in the folder, then the folder.
void RemoveFolderWithFiles(const std::string& path);
void SyncFolder(const std::string& path);

// A file handle owned for one operation; throws FileError on failure.
// Only a plain file is opened, and never through a symbolic link in its
// last name: a local user who can write a mailbox or spool folder must not
// steer a reader or a writer (running as root) to another file. A link is
// refused with kErrPathAccess and "a symbolic link, not followed"; a FIFO
// or a device is refused without waiting for a peer. New files get
// kMailFileMode.
class File {
 public:
  enum class Mode {
    Read,
    ReadWrite,
    Append,
    Create,  // truncates
    New,     // O_EXCL: fails when the name exists in any form
    // The one open that follows a link, for reading files no local user
    // places: the data files the package links into the installation
    // (MODEMS.DAT, Note.txt) and a file the administrator names (a script).
    ReadThroughLink,
  };
  File(const std::string& path, Mode mode);
  // Takes over a descriptor that is open on `path`.
  File(const std::string& path, int openFd) : path_(path), fd_(openFd) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;

  std::int64_t Length() const;
  std::string ReadAt(std::int64_t offset, std::size_t size) const;
  void WriteAt(std::int64_t offset, std::string_view bytes);
  void Append(std::string_view bytes);
  // Reads up to `size` bytes from the current position; empty at the end.
  std::string Read(std::size_t size);
  void Sync();
  // Hands the bytes at [offset, offset + length) to write-back and waits
  // for nothing, so a later Sync waits only for what came after.
  void StartWriteBack(std::uint64_t offset, std::uint64_t length);
  // flock: false when another process holds the lock (non-blocking).
  bool TryLock();
  void Lock();  // blocks
  int fd() const { return fd_; }

  // A file taken for reuse still holds its old bytes: from here on its
  // length is what was written since, and CutToWritten drops the rest.
  void TreatAsReused();
  void CutToWritten();

 private:
  std::string path_;
  int fd_ = -1;
  bool reused_ = false;
  std::int64_t written_ = 0;  // end of what was written, while reused_
};

// Creates a new file named `prefix` and six random characters, with
// O_EXCL|O_NOFOLLOW; `*path` gets its name.
File CreateUniqueFile(const std::string& prefix, int mode, std::string* path);
// Opens a lock file, never through a link and only a plain file; one that
// root creates is given the folder's owner.
File OpenLockFile(const std::string& path);
// A work file (".tmp" and the like, no lock) made new under `path`: a
// name left there (by a crash, or planted as a link) is removed and the
// file made again with O_EXCL, so nothing is ever written through it; a
// link found there is reported.
File CreateNewFile(const std::string& path);

// True when another process holds an exclusive lock on the file: the
// "file in use" test of the sorting and delivery routines.
bool FileInUse(const std::string& path);
// The same test on an open descriptor; the lock it takes when the file is
// free stays with the descriptor.
bool FileInUse(int fd);

}  // namespace ravenpost
