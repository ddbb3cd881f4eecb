// The stock threads: refill every folder's stock while the event loop
// takes from it. Only the deques cross between the threads, under one
// mutex; the threads never log. A folder it cannot create in is left
// alone until the next Take asks again.
#include "smtpd/workfilestock.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <vector>

namespace ravenpost {

WorkFileStock::WorkFileStock(std::size_t perFolder) : perFolder_(perFolder) {
  // The stock holds its files open beside those of every session.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

WorkFileStock::~WorkFileStock() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  for (auto& [folder, files] : stock_)
    for (WorkFile& w : files) ::unlink(w.path.c_str());
}

void WorkFileStock::SpreadBelow(const std::string& spoolRoot) {
  spread_.clear();
  std::string top = JoinPath(spoolRoot, "~dropgate.spread");
  struct stat st {};
  if (::mkdir(top.c_str(), 0755) != 0 && errno != EEXIST) return;
  if (::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  spreadDevice_ = st.st_dev;
  // Folders below one marked as a top folder are placed in block groups
  // of their own, as the file system does with the folders of its root.
  if (int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_TOPDIR_FL) == 0) {
      flags |= FS_TOPDIR_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);  // where it is refused, the files are merely not spread
    }
    ::close(fd);
  }
  for (int i = 0; i < kSpreadFolders; ++i) {
    std::string sub = JoinPath(top, std::to_string(i));
    if (::mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) continue;
    if (::stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == spreadDevice_) spread_.push_back(sub);
  }
}

WorkFile WorkFileStock::Make(const std::string& folder) {
  std::size_t n;
  {
    std::lock_guard lock(mutex_);
    n = ++made_;
  }
  // A spread folder when the spool folder is on its file system (a link
  // cannot cross file systems).
  std::string origin = folder;
  struct stat st {};
  if (!spread_.empty() && ::stat(folder.c_str(), &st) == 0 && st.st_dev == spreadDevice_)
    origin = spread_[n % spread_.size()];
  // Named after the process, so a second Dropgate never meets its names.
  std::string path = JoinPath(folder, "~" + std::to_string(::getpid()) + "-" + std::to_string(n) + kSpareEnding);
  // Made without a name first: the search for a free inode then runs
  // outside the folder's lock, so the stock threads make files side by
  // side; the name is given after. Held from the start, so the cleaner of
  // a starting Dropgate leaves it alone. The file's link count reaches the
  // disk with the sync of its commit, long after it got its name.
  auto nameless = [&](const std::string& in) -> std::optional<WorkFile> {
    int fd = ::open(in.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kMailFileMode);
    if (fd < 0) return std::nullopt;
    File file(path, fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ThrowErrno(path);
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EXDEV && in != folder) return std::nullopt;  // another mount of the file system
      ThrowErrno(path);
    }
    return WorkFile{std::move(file), path};
  };
  if (std::optional<WorkFile> made = nameless(origin)) return std::move(*made);
  if (origin != folder)
    if (std::optional<WorkFile> made = nameless(folder)) return std::move(*made);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) ThrowErrno(folder);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  kMailFileMode);  // no anonymous files here
  if (fd < 0) ThrowErrno(path);
  File file(path, fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ThrowErrno(path);
  return WorkFile{std::move(file), path};
}

WorkFile WorkFileStock::Take(const std::string& folder) { return std::move(Take(folder, 1).front()); }

std::vector<WorkFile> WorkFileStock::Take(const std::string& folder, std::size_t count) {
  std::vector<WorkFile> taken;
  taken.reserve(count);
  bool low;
  {
    std::lock_guard lock(mutex_);
    std::deque<WorkFile>& files = stock_[folder];
    while (taken.size() < count && !files.empty()) {
      taken.push_back(std::move(files.front()));
      files.pop_front();
    }
    low = files.size() < perFolder_ - perFolder_ / 4;
  }
  // The stock threads are woken once a quarter is used, not at every
  // take (each wake-up costs three switches of thread), and outside the
  // lock, so they do not hold it up.
  if (low) wake_.notify_all();
  if (taken.size() == count) return taken;
  // Made here the first time: the limit of open files is raised then.
  try {
    while (taken.size() < count) taken.push_back(Make(folder));
  } catch (const FileError&) {
    for (WorkFile& w : taken) ::unlink(w.path.c_str());
    throw;
  }
  if (threads_.empty()) {
    try {
      for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: then every file is made when it is needed.
    }
  }
  wake_.notify_all();
  return taken;
}

std::size_t WorkFileStock::InStock(const std::string& folder) {
  std::lock_guard lock(mutex_);
  auto it = stock_.find(folder);
  return it == stock_.end() ? 0 : it->second.size();
}

void WorkFileStock::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::vector<std::string> low;
    for (auto& [folder, files] : stock_)
      if (files.size() < perFolder_) low.push_back(folder);
    if (stopping_) return;
    if (low.empty()) {
      wake_.wait(lock);
      continue;
    }
    bool madeAny = false;
    for (const std::string& folder : low) {
      lock.unlock();
      std::optional<WorkFile> w;
      try {
        w.emplace(Make(folder));
      } catch (const FileError&) {
        // Full disk, a folder gone: the DATA that needs a file meets the
        // error itself.
      }
      lock.lock();
      if (stopping_) {
        if (w) ::unlink(w->path.c_str());
        return;
      }
      if (w) {
        stock_[folder].push_back(std::move(*w));
        madeAny = true;
      }
    }
    if (!madeAny) wake_.wait(lock);  // until a Take asks again
  }
}

}  // namespace ravenpost
