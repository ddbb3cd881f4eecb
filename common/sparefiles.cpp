// The kept files are known to this process by name; another process may
// take or remove one at any time, which a rename that fails shows.
#include "common/sparefiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "common/fileio.h"
#include "common/settings.h"

namespace ravenpost {

namespace {

class SpareFolder {
 public:
  // The settings are read only here, on the thread of the commit, never
  // on the helper threads that keep its files.
  void Follow(const std::string& root) {
    std::lock_guard lock(mutex_);
    Ready(root);
  }

  bool Keep(const std::string& path) {
    std::string name;
    dev_t device = 0;
    {
      // The checks and the rename run outside the lock: the commit keeps
      // files from several threads at once.
      std::lock_guard lock(mutex_);
      if (folder_.empty() || names_.size() + keeping_ >= kSpareFilesKept) return false;
      if (path.compare(0, root_.size(), root_) != 0 || path.size() <= root_.size() || path[root_.size()] != '/')
        return false;  // only files of the spool
      name = folder_ + "/" + std::to_string(::getpid()) + "." + std::to_string(++serial_);
      device = device_;
      ++keeping_;
    }
    struct stat st {};
    bool kept = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                st.st_dev == device && st.st_uid == ::geteuid() && st.st_size <= kSpareFileMaxBytes &&
                ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0;
    std::lock_guard lock(mutex_);
    --keeping_;
    // A folder followed meanwhile to another root forgets it; it is used
    // again when that root comes back.
    if (kept && !folder_.empty() && name.compare(0, folder_.size() + 1, folder_ + "/") == 0)
      names_.push_back(std::move(name));
    return kept;
  }

  int Take(const std::string& root, const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!Ready(root)) return -1;
    while (!names_.empty()) {
      if (::renameat2(AT_FDCWD, names_.back().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // `path` exists, its folder is missing, or it is on another file
        // system: the file stays kept. Only one that is gone is forgotten
        // (another process took it).
        if (errno != ENOENT || ::access(names_.back().c_str(), F_OK) == 0) return -1;
        names_.pop_back();
        continue;
      }
      names_.pop_back();
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      struct stat st {};
      // Overwritten in place, so only a file with this one name and no
      // other owner will do.
      if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
          st.st_uid == ::geteuid() && ((st.st_mode & 07777) == 0644 || ::fchmod(fd, 0644) == 0))
        return fd;
      if (fd >= 0) ::close(fd);
      ::unlink(path.c_str());
    }
    return -1;
  }

 private:
  // Follows the spool root; false without one.
  bool Ready(const std::string& root) {
    if (root.empty()) {
      root_.clear();
      folder_.clear();
      names_.clear();
      return false;
    }
    if (root == root_) return !folder_.empty();
    root_ = root;
    folder_.clear();
    names_.clear();
    std::string folder = JoinPath(root, "~ravenpost.spare");
    struct stat st {};
    if ((::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || ::lstat(folder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      return false;
    device_ = st.st_dev;
    folder_ = folder;
    // Files kept by an earlier run are used again; whatever else lies
    // there is only ever renamed over nothing or removed.
    if (DIR* d = ::opendir(folder.c_str())) {
      std::vector<std::string> extra;
      while (dirent* e = ::readdir(d)) {
        struct stat f {};
        // Only plain files are given out; anything else is left alone.
        if (e->d_name[0] == '.' || ::fstatat(::dirfd(d), e->d_name, &f, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(f.st_mode))
          continue;
        (names_.size() < kSpareFilesKept ? names_ : extra).push_back(folder + "/" + e->d_name);
      }
      ::closedir(d);
      for (const std::string& name : extra) ::unlink(name.c_str());  // the bound holds on disk too
    }
    return true;
  }

  std::mutex mutex_;
  std::string root_, folder_;
  dev_t device_ = 0;
  std::vector<std::string> names_;
  unsigned long serial_ = 0;
  std::size_t keeping_ = 0;  // renames under way
};

SpareFolder& Spares() {
  static SpareFolder* spares = new SpareFolder;  // used by helper threads up to the end
  return *spares;
}

}  // namespace

void FollowSpoolRoot() { Spares().Follow(Settings().HostSpoolDir); }

bool KeepAsSpare(const std::string& path) { return Spares().Keep(path); }

int TakeSpareFile(const std::string& path) { return Spares().Take(Settings().HostSpoolDir, path); }

}  // namespace ravenpost
