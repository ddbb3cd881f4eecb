// The instance lock: an open-file-description write lock on a file of the
// private run folder. Unlike flock, it can be tested (F_OFD_GETLK) without
// being taken, so a look by ravenpostctl never makes a starting program
// believe another one runs.
#include "common/instance.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/config.h"
#include "common/fileio.h"

namespace ravenpost {

namespace {

std::string LockPath(const std::string& name) { return JoinPath(PrivateRunFolder(), name + ".lock"); }

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file
  return lock;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& name) {
  fd_ = ::open(LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
    another_ = true;
    ::close(fd_);
    fd_ = -1;
  }
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool InstanceRunning(const std::string& name) {
  int fd = ::open(LockPath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock = WholeFile(F_WRLCK);
  bool busy = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return busy;
}

}  // namespace ravenpost
