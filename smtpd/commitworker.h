// The commit threads of Dropgate: each syncs, renames and folder-syncs a
// batch of finished messages while the event loop goes on reading the
// sockets, and hands the batch back to the event loop, where the replies
// are sent. A thread touches only the jobs of its batch and logs nothing.
// A failure inside the commit comes back as the batch's exception (every
// job then counts as failed); when no thread can be started, batches are
// committed on the event loop instead.
#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "smtpd/smtpmail.h"

namespace ravenpost {

// The reply to a final "." sent by the commit thread itself as soon as
// the commit ends, instead of after the hand-back to the event loop. Only
// for a plain connection with nothing else queued, whose session sends
// nothing else until this reply: its order stays. The descriptor is a
// duplicate of the connection's; the event loop cancels the reply (and
// closes the duplicate) before it lets the connection go, so the reply
// never reaches a later connection and never keeps one open.
struct DirectReply {
  std::mutex mutex;
  int fd = -1;             // guarded by mutex; closed once used or cancelled
  bool cancelled = false;  // guarded by mutex
  std::size_t sent = 0;    // bytes of the reply that went out (read after the hand-back)
  // Cancels the reply; the event loop, before the connection goes.
  void Cancel();
  ~DirectReply() { Cancel(); }
};

// A message whose final "." came, waiting for its commit and reply.
struct StoredJob {
  int slot = 0;
  std::uint64_t serial = 0;  // the session of the slot that sent it
  std::unique_ptr<SmtpMailJob> job;
  bool priority = false;
  int result = 0;                      // 0 when committed, else the error number
  std::shared_ptr<DirectReply> reply;  // null: the event loop replies
};

struct CommitBatch {
  std::vector<StoredJob> jobs;
  std::exception_ptr failure;  // the commit itself failed
};

// Batches are independent (each holds at most one message of a session),
// so several are committed at once. Since a batch's files are synced side
// by side and made ahead of need, a commit is mostly waiting for the disk,
// and three batches under way measured best here (against one and six),
// at 10 and 50 clients alike.
inline constexpr int kCommitThreads = 3;

class CommitWorker {
 public:
  // `committed` runs on the thread that made the worker (the event loop),
  // once for every batch given to Start.
  explicit CommitWorker(std::function<void(CommitBatch)> committed, int threads = kCommitThreads);
  // Waits for the batches under way; their results are dropped.
  ~CommitWorker();
  CommitWorker(const CommitWorker&) = delete;
  CommitWorker& operator=(const CommitWorker&) = delete;

  // Batches given to Start and not yet handed back.
  int InFlight() const { return inFlight_; }
  // True when every commit thread has a batch.
  bool Busy() const { return inFlight_ >= threadCount_; }
  // Commits `batch` on a free thread (not while Busy).
  void Start(CommitBatch batch);
  // Waits until a batch under way is done and hands back every finished
  // one now, not later from the event loop.
  void Wait();
  // Ends the threads after the batches under way (results dropped).
  void Stop();
  // Runs on a commit thread before each of its batches (tests hold
  // batches there). Set before the first Start.
  std::function<void()> BeforeCommit;

 private:
  static void Commit(CommitBatch& batch);
  static void SendReplies(CommitBatch& batch);
  void StartThreads();
  void Run();
  void Finished(CommitBatch batch);
  void HandBack();

  std::function<void(CommitBatch)> committed_;
  int threadCount_;
  QObject context_;  // queued hand-backs die with it
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, doneWake_;
  std::deque<CommitBatch> todo_, done_;  // guarded by mutex_
  bool stopping_ = false;                // guarded by mutex_
  int inFlight_ = 0;                     // event loop only
  bool started_ = false;                 // event loop only
};

}  // namespace ravenpost
