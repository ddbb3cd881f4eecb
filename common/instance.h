// "as instance": whether another copy of a program runs on this
// installation, told by a lock file in the installation's private run
// folder; the lock is held while the InstanceLock lives and goes with the
// process, however it ends. A lock that cannot be made (no run folder)
// counts as free: the program runs, it only cannot tell.
#pragma once

#include <string>

namespace ravenpost {

// The main program's two locks. Only one program handles the mail of an
// installation: the main program without "/A", or ravenpostctl sort and
// transport while they work; all of them hold kMailHandlerLock. A main
// program with "/A" sorts nothing and holds kAdminOnlyLock instead.
inline constexpr const char* kMailHandlerLock = "ravenpost";
inline constexpr const char* kAdminOnlyLock = "ravenpost-admin";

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
// True while a program holding InstanceLock(name) runs on this
// installation. Only looks: a program taking the lock at the same moment
// still gets it.
bool InstanceRunning(const std::string& name);

}  // namespace ravenpost
