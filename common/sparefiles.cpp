// The kept files are known to this process by name; another process may
// take or remove one at any time, which a rename that fails shows.
#include "common/sparefiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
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
    bool toFree = false;
    {
      // The checks and the rename run outside the lock: the commit keeps
      // files from several threads at once.
      std::lock_guard lock(mutex_);
      if (folder_.empty()) return false;
      toFree = names_.size() + keeping_ >= kSpareFilesKept;
      if (toFree && (freeing_.size() + freeingSoon_ >= kSpareFilesFreedLater || !StartFreer())) return false;
      if (!Within(path, root_)) return false;  // only files of the spool
      name = folder_ + "/" + std::to_string(::getpid()) + "." + std::to_string(++serial_);
      device = device_;
      ++(toFree ? freeingSoon_ : keeping_);
    }
    struct stat st {};
    bool kept = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == device &&
                st.st_uid == ::geteuid() && st.st_size <= kSpareFileMaxBytes &&
                ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0;
    std::lock_guard lock(mutex_);
    if (toFree) {
      --freeingSoon_;
      if (kept) {
        freeing_.push_back(std::move(name));  // freed whatever root is followed by then
        freeWake_.notify_one();
      }
      return kept;
    }
    --keeping_;
    // A folder followed meanwhile to another root forgets it; it is used
    // again when that root comes back.
    if (kept && InFolder(name)) names_.push_back(std::move(name));
    return kept;
  }

  int Take(const std::string& root, const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!Ready(root)) return -1;
    for (;;) {
      // One waiting to be freed is as good, and then needs no freeing.
      bool waiting = names_.empty();
      if (waiting && (freeing_.empty() || !InFolder(freeing_.back()))) return -1;
      const std::string& name = waiting ? freeing_.back() : names_.back();
      bool renamed = ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
      // `path` exists, its folder is missing, or it is on another file
      // system: the file stays kept. Only one that is gone is forgotten
      // (another process took it).
      if (!renamed && (errno != ENOENT || ::access(name.c_str(), F_OK) == 0)) return -1;
      if (waiting) freeing_.pop_back();
      else names_.pop_back();
      if (!renamed) continue;
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      struct stat st {};
      // Overwritten in place, so only a file with this one name and no
      // other owner will do.
      if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
          ((st.st_mode & 07777) == kMailFileMode || ::fchmod(fd, kMailFileMode) == 0))
        return fd;
      if (fd >= 0) ::close(fd);
      ::unlink(path.c_str());
    }
  }

 private:
  // True for a path below `folder` (never for an empty folder).
  static bool Within(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
  }
  bool InFolder(const std::string& name) const { return Within(name, folder_); }

  // Under the lock; false when no thread can free files.
  bool StartFreer() {
    if (!freerTried_) {
      freerTried_ = true;
      try {
        std::thread([this] { Free(); }).detach();
        freer_ = true;
      } catch (const std::system_error&) {
        // Then removals free their files themselves.
      }
    }
    return freer_;
  }

  void Free() {
    // The disk's idle class (IOPRIO_CLASS_IDLE, for this thread only): the
    // discards of the freed blocks wait while others use the disk.
    ::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, 3 << 13);
    std::unique_lock lock(mutex_);
    for (;;) {
      freeWake_.wait(lock, [this] { return !freeing_.empty(); });
      std::string name = std::move(freeing_.front());
      freeing_.pop_front();
      lock.unlock();
      ::unlink(name.c_str());
      lock.lock();
    }
  }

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
      // The bounds hold on disk too.
      for (std::string& name : extra) {
        if (freeing_.size() < kSpareFilesFreedLater && StartFreer()) freeing_.push_back(std::move(name));
        else ::unlink(name.c_str());
      }
      freeWake_.notify_one();
    }
    return true;
  }

  std::mutex mutex_;
  std::condition_variable freeWake_;
  std::string root_, folder_;
  dev_t device_ = 0;
  std::vector<std::string> names_;
  std::deque<std::string> freeing_;  // beyond the kept ones, oldest first
  unsigned long serial_ = 0;
  std::size_t keeping_ = 0, freeingSoon_ = 0;  // renames under way
  bool freerTried_ = false, freer_ = false;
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
