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

// `JoinPath`: folder + "/" + name, without doubling a trailing "/".
std::string JoinPath(std::string_view folder, std::string_view name);
// `TrimPadding`: drops trailing blanks and NUL characters.
std::string TrimPadding(std::string_view text);
// Blanks removed at both ends.
std::string Trim(std::string_view text);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Lines of a text: a line ends at CR LF or at a CR alone (a LF alone does
// not end a line); a last line without its end is kept.
std::vector<std::string> TextLines(std::string_view text);
// Lines of a text a person writes with any editor (distribution lists,
// reply texts): a LF alone ends a line as well.
std::vector<std::string> PersonTextLines(std::string_view text);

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
bool WildcardMatch(std::string_view pattern, std::string_view name);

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
void DeleteFile(const std::string& path);           // missing is no error
void RenameFile(const std::string& from, const std::string& to);
void CopyFile(const std::string& from, const std::string& to);
void CreateFolder(const std::string& path);         // throws if it exists
void CreateFolders(const std::string& path);        // like mkdir -p, existing is fine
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

// ---- Committing new files -----------------------------------------------
//
// The one way new files reach their names, for every writer: each file is
// written under its work name (final name + ".part") and held with flock
// until it is in place; then all files are synced, renamed in the order
// given, their folders synced, and only then are the files they replace
// removed (and those folders synced). With a journal, the renames and
// removals are written down first, so a commit cut short by a crash is
// finished by ReplayCommitJournal before anything else touches the files.

inline constexpr const char* kWorkEnding = ".part";

// The steps of a commit, named for the test seam below.
inline constexpr const char* kStepSync = "sync";              // before the files are synced
inline constexpr const char* kStepJournal = "journal";        // before the journal is written
inline constexpr const char* kStepRename = "rename";          // before each rename
inline constexpr const char* kStepSyncFolder = "syncfolder";  // before the folders are synced
inline constexpr const char* kStepRemove = "remove";          // before each removal
inline constexpr const char* kStepDone = "done";              // before the journal is dropped

// Test seam: called at every step. The environment variable
// RAVENPOST_COMMIT_KILL ("N" or "step:N") makes the process kill itself
// with SIGKILL at the N-th step (of that name), RAVENPOST_COMMIT_FAIL
// makes that step fail with error 57, RAVENPOST_COMMIT_STOP stops it there
// while the file RAVENPOST_COMMIT_STOP_FILE (made then) exists. A hook set
// by a test may throw.
void CommitStep(const char* step);
void SetCommitStepHook(std::function<void(const char* step)> hook);

// One group of files committed together: either every rename of the group
// is done and its removals follow, or the group fails (`result` != 0) and
// its work files are removed.
struct CommitGroup {
  struct Rename {
    int fd = -1;  // the held work file, synced before its rename; -1: an existing file
    std::string from, to;
    bool link = false;  // `to` made a second name of `from`, which stays
  };
  std::vector<Rename> renames;
  std::vector<std::string> removals;  // after every rename, in order
  int result = 0;
};

// Syncs the held work files of the groups still good, side by side; a
// group whose file did not sync fails. The commit's first step.
void SyncHeldFiles(const std::vector<CommitGroup*>& groups);
// Commits groups side by side, sharing the folder syncs (Dropgate's batch);
// `journal`, when not empty, is the path of the journal file. A failure of
// one group leaves the others going; a failure after the journal is written
// throws, and the replay finishes the commit.
void CommitGroups(const std::vector<CommitGroup*>& groups, const std::string& journal = {});
// Finishes a commit that a crash cut short; no journal, nothing done.
void ReplayCommitJournal(const std::string& journal);

// A new file under its work name, created and held with flock.
File CreateWorkFile(const std::string& finalPath);

// The files of one commit, gathered by their writers and committed at once.
// Dropped uncommitted, it removes the work files it holds.
class FileCommit {
 public:
  explicit FileCommit(std::string journal = {}) : journal_(std::move(journal)) {}
  ~FileCommit();
  FileCommit(const FileCommit&) = delete;
  FileCommit& operator=(const FileCommit&) = delete;

  // A new file that appears as `finalPath`; the caller writes it.
  File& Add(const std::string& finalPath);
  // The whole new file `finalPath` with these bytes.
  void AddText(const std::string& finalPath, std::string_view bytes);
  // An existing file renamed to `to` in its turn.
  void Move(const std::string& from, const std::string& to);
  // An existing file given the second name `to` in its turn (its first
  // name goes only if removed).
  void Link(const std::string& from, const std::string& to);
  // A file removed after every rename.
  void Remove(const std::string& path);
  // True when `finalPath` is a name this commit will give.
  bool Gives(const std::string& finalPath) const;
  bool Empty() const { return group_.renames.empty() && group_.removals.empty(); }

  // Undo: drops the steps added after `Mark()` returned `mark`.
  std::size_t Mark() const { return group_.renames.size(); }
  void RollBack(std::size_t mark);

  // Throws FileError when the files could not be committed (their work
  // files are then removed).
  void Commit();

  // While a commit is open as the current one, writers of whole jobs
  // (CreateMail, the mailbox copy) add their files to it, so they appear
  // together with the change that made them.
  static FileCommit* Current();
  class Open {
   public:
    explicit Open(FileCommit& commit);
    ~Open();
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;

   private:
    FileCommit* previous_;
  };

 private:
  std::string journal_;
  CommitGroup group_;
  std::vector<std::unique_ptr<File>> files_;  // parallel to the renames; null for Move
  bool done_ = false;
};

// Removes the work files (".part", or names with `ending`) of `folder` that
// nobody holds: left by a writer that was killed. Finished files are never
// touched.
void RemoveAbandonedWorkFiles(const std::string& folder, const char* ending = kWorkEnding);

}  // namespace ravenpost
