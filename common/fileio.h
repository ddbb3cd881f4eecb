// Files, folders and names as the whole system sees them.
//
// Spool and data file names are matched ignoring case, so every look-up of
// an existing file goes through ResolveName; new files are created with the
// name as written. Failures surface as FileError carrying the system's own
// error numbers (53 not found, 70 in use, 75 access, 61 disk full, ...),
// mapped from errno in exactly one place.
#pragma once

#include <cstdint>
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

// The path of the entry of `folder` whose name equals `name` ignoring
// case; JoinPath(folder, name) when there is none (so it can be created).
std::string ResolveName(std::string_view folder, std::string_view name);
// Names (not paths) of the regular files in `folder` whose names match
// the wildcard `pattern` ("*" and "?", ignoring case), in name order.
std::vector<std::string> ListFolder(std::string_view folder, std::string_view pattern);
// Names of the sub-folders of `folder`, in name order.
std::vector<std::string> ListSubFolders(std::string_view folder);
bool WildcardMatch(std::string_view pattern, std::string_view name);

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Length in bytes, -1 when missing.
std::int64_t FileLength(const std::string& path);

// Whole-file helpers; all throw FileError.
std::string ReadFile(const std::string& path);
void AppendFile(const std::string& path, std::string_view bytes);
// Writes under a temporary name beside `path`, flushes and renames over it.
void WriteFileAtomic(const std::string& path, std::string_view bytes, bool sync = false);
void DeleteFile(const std::string& path);           // missing is no error
void RenameFile(const std::string& from, const std::string& to);
void CopyFile(const std::string& from, const std::string& to);
void CreateFolder(const std::string& path);         // throws if it exists
void CreateFolders(const std::string& path);        // like mkdir -p, existing is fine
// Deletes every file in the folder, then the folder.
void RemoveFolderWithFiles(const std::string& path);
void SyncFolder(const std::string& path);

// A file handle owned for one operation; throws FileError on failure.
class File {
 public:
  enum class Mode { Read, ReadWrite, Append, Create /* truncates */ };
  File(const std::string& path, Mode mode);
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
  // flock: false when another process holds the lock (non-blocking).
  bool TryLock();
  void Lock();  // blocks
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// True when another process holds an exclusive lock on the file: the
// "file in use" test of the sorting and delivery routines.
bool FileInUse(const std::string& path);

}  // namespace ravenpost
