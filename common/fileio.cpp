// File and folder primitives over POSIX calls, with the case-insensitive
// name resolution and the errno mapping that every other module uses.
// Every failure throws FileError with a mapped number; callers turn it into
// their error report.
#include "common/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/logs.h"

namespace ravenpost {

// Wraps POSIX file calls in free functions for names, folders and whole files, and in File, which
// owns one descriptor and closes it when destroyed. Failed system calls mostly go through
// ThrowErrno, which turns errno into a FileError by way of MapErrno and ErrorText, while questions
// such as StampOf, FileExists and FileLength answer with an empty stamp, false or -1.
// WriteFileAtomic fills a file from CreateUniqueFile and renames it into place. After
// TreatAsReused a File measures itself by written_ instead of the size on disk, until CutToWritten
// truncates it.
FileStamp StampOf(const std::string& path) {
  struct stat st {};
  FileStamp s;
  if (::stat(path.c_str(), &st) != 0) return s;
  // Seconds and nanoseconds become one number, so 2 s and 5 ns give 2000000005, and two changes
  // within one second can still differ.
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  s.Exists = true;
  s.Device = st.st_dev;
  s.Inode = st.st_ino;
  s.Size = st.st_size;
  s.ModifiedNs = ns(st.st_mtim);
  s.ChangedNs = ns(st.st_ctim);
  return s;
}

// Several causes share a number, so a caller cannot tell them apart by it: a held lock
// (EWOULDBLOCK) and missing rights (EACCES) both give 70. Unlisted values, such as ENOTEMPTY or
// EXDEV, give 75.
int MapErrno(int err) {
  switch (err) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:
    case EROFS:
    case EBUSY:
    case ETXTBSY: return kErrPermissionDenied;
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case ENOMEM: return kErrOutOfMemory;
    case EEXIST: return kErrFileExists;
    case ENAMETOOLONG:
    case EINVAL: return kErrBadFileName;
    case EIO: return kErrDeviceIo;
    case EOVERFLOW:
    case ERANGE: return kErrOverflow;
    default: return kErrPathAccess;
  }
}

std::string ErrorText(int number) {
  switch (number) {
    case kErrOverflow: return "Overflow";
    case kErrOutOfMemory: return "Out of memory";
    case kErrBadFileName: return "Bad file name or number";
    case kErrFileNotFound: return "File not found";
    case kErrDeviceIo: return "Device I/O error";
    case kErrFileExists: return "File already exists";
    case kErrDiskFull: return "Disk full";
    case kErrPermissionDenied: return "Permission denied";
    case kErrPathAccess: return "Path/File access error";
    case kErrPathNotFound: return "Path not found";
    default: return "Application-defined or object-defined error";
  }
}

void ThrowErrno(const std::string& what) {
  // Saved first, because the string building below may change errno.
  int err = errno;
  int number = MapErrno(err);
  throw FileError(number, ErrorText(number) + " (" + what + ": " + std::strerror(err) + ")");
}

namespace {

// `want` sees the name first (cheap), then `keep` the entry's kind; the
// kind comes from the directory entry and costs a stat only when the file
// system does not say.
template <typename Want, typename Keep>
std::vector<std::string> ListEntries(std::string_view folder, Want want, Keep keep) {
  std::vector<std::string> names;
  std::string dir(folder);
  DIR* d = opendir(dir.c_str());
  // A folder that cannot be opened yields an empty list, not an error.
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !want(name)) continue;
    bool regular = e->d_type == DT_REG, folderEntry = e->d_type == DT_DIR;
    // A link is neither, wherever it points: listings feed readers and
    // writers that must stay inside the folder.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      // An entry deleted since readdir returned it is left out.
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      regular = S_ISREG(st.st_mode);
      folderEntry = S_ISDIR(st.st_mode);
    }
    if (keep(regular, folderEntry)) names.push_back(std::move(name));
  }
  closedir(d);
  // readdir promises no order. The sort compares bytes, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string ResolveName(std::string_view folder, std::string_view name) {
  std::string exact = JoinPath(folder, name);
  struct stat st {};
  // An exact match wins without reading the folder. lstat also finds a link whose target is gone,
  // since the name itself is taken.
  if (lstat(exact.c_str(), &st) == 0) return exact;
  std::string dir(folder);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return exact;
  std::string found;
  while (dirent* e = readdir(d)) {
    if (EqualsNoCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found.empty() ? exact : JoinPath(folder, found);
}

std::vector<std::string> ListFolder(std::string_view folder, std::string_view pattern) {
  return ListEntries(
      folder, [&](const std::string& name) { return WildcardMatch(pattern, name); },
      [](bool regular, bool) { return regular; });
}

std::vector<std::string> ListSubFolders(std::string_view folder) {
  return ListEntries(
      folder, [](const std::string&) { return true; }, [](bool, bool folderEntry) { return folderEntry; });
}

// stat follows links, so a link to a plain file counts here although ListFolder leaves it out.
bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t FileLength(const std::string& path) {
  struct stat st {};
  // Any failure of stat gives -1, not only a missing file.
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

std::string ReadFile(const std::string& path) {
  File f(path, File::Mode::Read);
  // The length is taken once: bytes added after that are not read, and a file that shrinks
  // meanwhile gives a shorter string.
  return f.ReadAt(0, static_cast<std::size_t>(f.Length()));
}

void AppendFile(const std::string& path, std::string_view bytes) {
  File f(path, File::Mode::Append);
  f.Append(bytes);
}

namespace {

// The owner new files get: the folder's when root writes into a folder of
// another user, else nobody's choice (-1 leaves the file as created).
void FolderOwner(const std::string& path, int* uid, int* gid) {
  // Only root may give files away; for other users both ids stay -1 and the callers skip fchown.
  if (::geteuid() != 0) return;
  std::size_t slash = path.rfind('/');
  // "a.lck" gives ".", "/a.lck" gives "/", and "/x/y/a.lck" gives "/x/y".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || st.st_uid == 0) return;
  *uid = static_cast<int>(st.st_uid);
  *gid = static_cast<int>(st.st_gid);
}

}  // namespace

File CreateUniqueFile(const std::string& prefix, int mode, std::string* path) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getentropy(random, sizeof random) != 0) ThrowErrno(prefix);
    std::string name = prefix;
    // sizeof counts the closing zero byte, hence the - 1 that leaves 62 letters. A random byte of
    // 200 picks index 200 % 62 = 14, the letter O.
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      *path = name;
      return File(name, fd);
    }
    // Only a name already taken is worth another try; other errors would come back with each new
    // name.
    if (errno != EEXIST) ThrowErrno(name);
  }
  // ThrowErrno reads errno, so it is set here to report that the file exists after a hundred taken
  // names.
  errno = EEXIST;
  ThrowErrno(prefix);
}

File OpenLockFile(const std::string& path) {
  // O_EXCL tells the process that creates the file from those that find it, so only the creator
  // sets the owner.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // From here File owns the descriptor, so a throw below closes it.
    File made(path, fd);
    int uid = -1, gid = -1;
    FolderOwner(path, &uid, &gid);
    if (uid >= 0 && ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) ThrowErrno(path);
    return made;
  }
  if (errno != EEXIST) ThrowErrno(path);
  fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ThrowErrno(path);
  File existing(path, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) ThrowErrno(path);
  if (!S_ISREG(st.st_mode)) {
    // fstat succeeded and left no error behind, so one is chosen for ThrowErrno; it is reported as
    // permission denied.
    errno = EACCES;
    ThrowErrno(path);
  }
  return existing;
}

void WriteFileAtomic(const std::string& path, std::string_view bytes, bool sync, const NewFileAccess& access) {
  // Like the file replaced; a link there is replaced, never followed.
  struct stat old {};
  bool replacing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  int mode = access.mode, uid = access.uid, gid = access.gid;
  if (replacing) {
    // The mask keeps the permission, set-id and sticky bits and drops the file type. A mode given
    // by the caller goes first.
    if (mode < 0) mode = static_cast<int>(old.st_mode & 07777);
    // Without root the old owner cannot be restored, so the new file belongs to whoever writes it.
    if (uid < 0 && ::geteuid() == 0) {
      uid = static_cast<int>(old.st_uid);
      gid = static_cast<int>(old.st_gid);
    }
  } else if (uid < 0) {
    FolderOwner(path, &uid, &gid);
  }
  std::string tmp;
  // With a known mode the file starts closed to group and others and gets its final mode before
  // the first byte is written. Without one, kMailFileMode under the umask stays. The work file
  // must lie beside the target, since rename cannot cross file systems.
  File out = CreateUniqueFile(path + ".~tmp", mode < 0 ? kMailFileMode : 0600, &tmp);
  try {
    if (uid >= 0 && ::fchown(out.fd(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) ThrowErrno(path);
    // After the owner: fchown drops set-id bits.
    if (mode >= 0 && ::fchmod(out.fd(), static_cast<mode_t>(mode)) != 0) ThrowErrno(path);
    out.WriteAt(0, bytes);
    // Before the rename, so that the name does not come to point at bytes not yet on disk. The
    // folder entry is not synced here; SyncFolder does that.
    if (sync) out.Sync();
    if (::rename(tmp.c_str(), path.c_str()) != 0) ThrowErrno(path);
  } catch (...) {
    ::unlink(tmp.c_str());
    // Whatever stood at the path is untouched when a step before the rename fails.
    throw;
  }
}

void DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowErrno(path);
}

void RenameFile(const std::string& from, const std::string& to) {
  // An existing file at the new name is replaced without an error.
  if (::rename(from.c_str(), to.c_str()) != 0) ThrowErrno(from);
}

void CopyFile(const std::string& from, const std::string& to) {
  File in(from, File::Mode::Read);
  File out(to, File::Mode::Create);
  std::int64_t offset = 0;
  for (;;) {
    std::string block = in.Read(1 << 16);
    // An empty block means the end of the file; a short one is normal, so the offset advances by
    // the bytes actually read.
    if (block.empty()) break;
    out.WriteAt(offset, block);
    offset += static_cast<std::int64_t>(block.size());
  }
}

void CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) ThrowErrno(path);
}

void CreateFolders(const std::string& path) {
  std::string partial;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // Stops at each slash and at the end: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4. The
    // leading slash is passed over, as it would give an empty name.
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      partial = path.substr(0, i);
      // EEXIST is accepted because another process may make the folder between the test and mkdir.
      if (!FolderExists(partial) && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) ThrowErrno(partial);
    }
  }
}

void RemoveFolderWithFiles(const std::string& path) {
  // ListFolder names plain files only, so a link or sub-folder stays and makes the rmdir below
  // fail.
  for (const std::string& name : ListFolder(path, "*")) DeleteFile(JoinPath(path, name));
  if (::rmdir(path.c_str()) != 0) ThrowErrno(path);
}

void SyncFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowErrno(path);
  // The names of new files live in the folder: its sync failing is a failure.
  int rc = ::fsync(fd);
  // Kept because close may overwrite the errno of fsync.
  int err = errno;
  ::close(fd);
  if (rc != 0) {
    errno = err;
    ThrowErrno(path);
  }
}

namespace {

constexpr const char* kLinkRefused = "a symbolic link, not followed";

[[noreturn]] void ThrowLinkRefused(const std::string& path) {
  throw FileError(kErrPathAccess, ErrorText(kErrPathAccess) + " (" + path + ": " + kLinkRefused + ")");
}

}  // namespace

File::File(const std::string& path, Mode mode) : path_(path) {
  // O_NONBLOCK only so that a FIFO cannot hold the open; it is refused below.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadThroughLink: flags = (flags & ~O_NOFOLLOW) | O_RDONLY; break;
    // Creates a missing file but keeps the contents of an existing one, unlike Create.
    case Mode::ReadWrite: flags |= O_RDWR | O_CREAT; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::New: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case Mode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  fd_ = ::open(path.c_str(), flags, kMailFileMode);
  // With O_NOFOLLOW, ELOOP is how open reports a link in the last name. ReadThroughLink lacks the
  // flag, so its ELOOP goes to the general error.
  if (fd_ < 0 && errno == ELOOP && (flags & O_NOFOLLOW) != 0) ThrowLinkRefused(path);
  if (fd_ < 0) ThrowErrno(path);
  struct stat st {};
  // Tests the open descriptor, not the path, so the file tested is the file used. The descriptor
  // is closed by hand because no destructor runs for an object whose constructor throws.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw FileError(kErrPathAccess, ErrorText(kErrPathAccess) + " (" + path + ": not a plain file)");
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

File CreateNewFile(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    try {
      return File(path, File::Mode::New);
    } catch (const FileError& e) {
      struct stat st {};
      // Only the first attempt may clear the name, and only when something still stands there; a
      // name taken again after that is passed on as the error.
      if (attempt > 0 || e.number() != kErrFileExists || ::lstat(path.c_str(), &st) != 0) throw;
      // Left by a writer that was killed, or planted: the name goes (a
      // link itself, never what it points to), the file is made anew.
      if (S_ISLNK(st.st_mode))
        ReportError(kErrPathAccess, "Proc:CreateNewFile", path + ": " + kLinkRefused + ", removed", "");
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowErrno(path);
    }
  }
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), reused_(other.reused_), written_(other.written_) {
  // Keeps the moved-from object's destructor from closing the descriptor that now belongs to this
  // one.
  other.fd_ = -1;
}

void File::TreatAsReused() {
  // Nothing changes on disk yet; Length answers 0 until something is written.
  reused_ = true;
  written_ = 0;
}

void File::CutToWritten() {
  if (!reused_) return;
  // With 100 old bytes and 30 written, the file is cut to 30. If this fails, reused_ stays set, so
  // Length still hides the old bytes.
  if (::ftruncate(fd_, written_) != 0) ThrowErrno(path_);
  reused_ = false;
}

std::int64_t File::Length() const {
  if (reused_) return written_;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) ThrowErrno(path_);
  return st.st_size;
}

std::string File::ReadAt(std::int64_t offset, std::size_t size) const {
  // A bound far above the file (an execute file read "up to 4 MiB") costs
  // no zero-filled buffer of that size.
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    if (reused_) st.st_size = written_;  // what lies beyond is old
    // At offset 90 of a 100-byte file, 10 bytes are left, and a request for 50 shrinks to 10. An
    // offset past the end leaves 0.
    std::int64_t left = st.st_size > offset ? st.st_size - offset : 0;
    if (static_cast<std::uint64_t>(left) < size) size = static_cast<std::size_t>(left);
  }
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, out.data() + done, size - done, offset + static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(path_);
    }
    // The file became shorter since fstat; the caller gets what was read, without an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

// pwrite may take only part of the bytes, so the loop goes on from there. It does not move the
// position that Read and Append use.
void File::WriteAt(std::int64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, offset + static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(path_);
    }
    done += static_cast<std::size_t>(n);
  }
  // The maximum, because a write may go back: after 30 bytes, rewriting bytes 5 to 10 leaves the
  // end at 30.
  if (reused_) written_ = std::max(written_, offset + static_cast<std::int64_t>(bytes.size()));
}

// Writes at the descriptor's position, which is the end of the file only in Append mode.
void File::Append(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(path_);
    }
    done += static_cast<std::size_t>(n);
  }
  if (reused_ && !bytes.empty()) {
    // After the write the position is the end of the new bytes, which Append could not otherwise
    // know.
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) ThrowErrno(path_);
    written_ = std::max<std::int64_t>(written_, at);
  }
}

// Makes one successful read call, which may return fewer bytes than asked before the end, so only
// an empty result means the end. A size of 0 also gives an empty string.
std::string File::Read(std::size_t size) {
  std::string out(size, '\0');
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(path_);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

void File::Sync() {
  if (::fsync(fd_) != 0) ThrowErrno(path_);
}

void File::StartWriteBack(std::uint64_t offset, std::uint64_t length) {
  // Only a hint: the Sync that follows is what makes the bytes durable.
  ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool File::TryLock() {
  // The lock belongs to this open of the file, so a second open in the same process is refused
  // too. It goes when the last descriptor for this open is closed.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  ThrowErrno(path_);
}

void File::Lock() {
  while (::flock(fd_, LOCK_EX) != 0) {
    // A signal may interrupt the wait, which then starts again.
    if (errno != EINTR) ThrowErrno(path_);
  }
}

bool FileInUse(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A missing file counts as not in use, and so does a link, which O_NOFOLLOW refuses.
  if (fd < 0) return false;
  // When the file is free this test takes the lock itself for a moment; the close below gives it
  // back.
  bool busy = FileInUse(fd);
  ::close(fd);
  return busy;
}

bool FileInUse(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; }

}  // namespace ravenpost
