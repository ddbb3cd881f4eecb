// The stock threads: refill every folder's stock while the event loop
// takes from it. Only the deques cross between the threads, under one
// mutex; the threads never log. A folder it cannot create in is left
// alone until the next Take asks again.
#include "smtpd/workfilestock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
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

WorkFile WorkFileStock::Make(const std::string& folder) {
  std::size_t n;
  {
    std::lock_guard lock(mutex_);
    n = ++made_;
  }
  // Named after the process, so a second Dropgate never meets its names.
  std::string path = JoinPath(folder, "~" + std::to_string(::getpid()) + "-" + std::to_string(n) + kSpareEnding);
  // Made without a name first: the search for a free inode then runs
  // outside the folder's lock, so the stock threads make files side by
  // side; the name is given after. Held from the start, so the cleaner of
  // a starting Dropgate leaves it alone. The file's link count reaches the
  // disk with the sync of its commit, long after it got its name.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0) {
    File file(path, fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ThrowErrno(path);
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) ThrowErrno(path);
    return WorkFile{std::move(file), path};
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) ThrowErrno(folder);
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);  // no anonymous files here
  if (fd < 0) ThrowErrno(path);
  File file(path, fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ThrowErrno(path);
  return WorkFile{std::move(file), path};
}

WorkFile WorkFileStock::Take(const std::string& folder) {
  {
    std::lock_guard lock(mutex_);
    std::deque<WorkFile>& files = stock_[folder];
    if (!files.empty()) {
      WorkFile w = std::move(files.front());
      files.pop_front();
      wake_.notify_all();
      return w;
    }
  }
  WorkFile w = Make(folder);  // made here the first time: the limit of open files is raised then
  if (threads_.empty()) {
    try {
      for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: then every file is made when it is needed.
    }
  }
  wake_.notify_all();
  return w;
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
