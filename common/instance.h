// "as instance": whether another copy of a program runs on this
// installation, told by a lock file in the installation's private run
// folder; the lock is held while the InstanceLock lives and goes with the
// process, however it ends.
#pragma once

#include <string>

namespace ravenpost {

// Takes the lock "<name>.lock"; AnotherInstanceRuns() when it was held.
class InstanceLock {
 public:
  explicit InstanceLock(const std::string& name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool AnotherInstanceRuns() const { return another_; }

 private:
  int fd_ = -1;
  bool another_ = false;
};
// True while a program holding InstanceLock(name) runs on this installation.
bool InstanceRunning(const std::string& name);

}  // namespace ravenpost
