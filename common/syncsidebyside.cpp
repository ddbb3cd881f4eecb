// Rounds of tasks handed out one by one to the helpers and to the caller
// of each round under one mutex; a round ends when its last task has come
// back.
#include "common/syncsidebyside.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace ravenpost {

namespace {

class Helpers {
 public:
  void Run(std::size_t count, const std::function<void(std::size_t)>& task) {
    Round round{&task, count};
    std::unique_lock lock(mutex_);
    Start();
    rounds_.push_back(&round);
    wake_.notify_all();
    lock.unlock();
    Work(&round);
    lock.lock();
    done_.wait(lock, [&] { return round.left == 0; });
  }

 private:
  struct Round {
    const std::function<void(std::size_t)>* task;
    std::size_t count, next = 0, left;
    Round(const std::function<void(std::size_t)>* t, std::size_t n) : task(t), count(n), left(n) {}
  };

  void Start() {
    if (started_) return;
    started_ = true;
    try {
      for (std::size_t i = 1; i < kSideBySideThreads; ++i) std::thread([this] { Loop(); }).detach();
    } catch (const std::system_error&) {
      // Fewer helpers: the callers do the rest themselves.
    }
  }

  // Runs tasks of `only` (of any round when null) until none is left to
  // hand out.
  void Work(Round* only) {
    for (;;) {
      Round* round = nullptr;
      std::size_t i = 0;
      {
        std::lock_guard lock(mutex_);
        for (Round* r : rounds_)
          if ((only == nullptr || r == only) && r->next < r->count) {
            round = r;
            break;
          }
        if (round == nullptr) return;
        i = round->next++;
        if (round->next == round->count) rounds_.remove(round);
      }
      (*round->task)(i);
      std::lock_guard lock(mutex_);
      if (--round->left == 0) done_.notify_all();
    }
  }

  void Loop() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !rounds_.empty(); });
      }
      Work(nullptr);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::list<Round*> rounds_;  // rounds with tasks not yet handed out
  bool started_ = false;
};

}  // namespace

void RunSideBySide(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (count == 1) return task(0);
  static Helpers* helpers = new Helpers;  // lives as long as its threads
  helpers->Run(count, task);
}

std::vector<int> SyncSideBySide(const std::vector<int>& fds) {
  std::vector<int> errors(fds.size(), 0);
  for (int fd : fds) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  RunSideBySide(fds.size(), [&](std::size_t i) {
    if (::fsync(fds[i]) != 0) errors[i] = errno;
  });
  return errors;
}

}  // namespace ravenpost
