// The instance lock: flock on a file of the private run folder.
#include "common/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/config.h"
#include "common/fileio.h"

namespace ravenpost {

InstanceLock::InstanceLock(const std::string& name) {
  std::string path = JoinPath(PrivateRunFolder(), name + ".lock");
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  // LOCK_NB makes a held lock fail at once instead of waiting. The lock belongs to this open
  // descriptor, so fd_ stays open for the object's life.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    another_ = true;
    ::close(fd_);
    fd_ = -1;
  }
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool InstanceRunning(const std::string& name) {
  std::string path = JoinPath(PrivateRunFolder(), name + ".lock");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A free lock is taken for a moment by this trial and dropped by the close below.
  bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return busy;
}

}  // namespace ravenpost
