// The commit threads: batches handed over and back under one mutex.
// Nothing but the batches crosses between the threads; a commit thread
// never logs or reads settings, and when none can be started the worker
// commits on the caller's thread.
#include "smtpd/commitworker.h"

#include "components/socketarray.h"
#include <unistd.h>

#include <system_error>

#include "smtpd/smtpsession.h"

namespace ravenpost {

CommitWorker::CommitWorker(std::function<void(CommitBatch)> committed, int threads)
    : committed_(std::move(committed)), threadCount_(threads < 1 ? 1 : threads) {}

CommitWorker::~CommitWorker() { Stop(); }

void CommitWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();  // batches under way are finished, not cut
  threads_.clear();
  std::lock_guard lock(mutex_);
  todo_.clear();
  done_.clear();
  inFlight_ = 0;
}

void CommitWorker::Commit(CommitBatch& batch) {
  std::vector<SmtpMailJob*> jobs;
  for (StoredJob& s : batch.jobs) {
    s.result = s.job ? 0 : kErrFileNotFound;
    if (s.job) jobs.push_back(s.job.get());
  }
  bool replied = false;
  try {
    SmtpMailJob::CommitTogether(jobs, [&](const std::vector<int>& results) {
      std::size_t next = 0;
      for (StoredJob& s : batch.jobs)
        if (s.job) s.result = results[next++];
      SendReplies(batch);
      replied = true;
    });
  } catch (...) {
    batch.failure = std::current_exception();
    for (StoredJob& s : batch.jobs) s.result = kErrDeviceIo;
  }
  if (!replied) SendReplies(batch);
}

void DirectReply::Cancel() {
  std::lock_guard lock(mutex);
  cancelled = true;
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void CommitWorker::SendReplies(CommitBatch& batch) {
  // Never blocks: what the socket does not take now the event loop sends.
  for (StoredJob& s : batch.jobs) {
    if (!s.reply) continue;
    DirectReply& r = *s.reply;
    std::string text = std::string(StoreReplyText(s.result)) + "\r\n";
    std::lock_guard lock(r.mutex);
    if (!r.cancelled && r.fd >= 0) {
      r.sent = SocketArray::SendNowOn(r.fd, text);
    }
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
  }
}

void CommitWorker::StartThreads() {
  started_ = true;
  try {
    for (int i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    // Fewer threads, or none: then the commit runs here.
  }
}

void CommitWorker::Start(CommitBatch batch) {
  if (!started_) StartThreads();
  ++inFlight_;
  bool stopped;
  {
    std::lock_guard lock(mutex_);
    stopped = stopping_;
  }
  if (threads_.empty() || stopped) {
    Commit(batch);
    return Finished(std::move(batch));
  }
  {
    std::lock_guard lock(mutex_);
    todo_.push_back(std::move(batch));
  }
  wake_.notify_one();
}

void CommitWorker::Run() {
  for (;;) {
    CommitBatch batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !todo_.empty() || stopping_; });
      if (todo_.empty()) return;
      batch = std::move(todo_.front());
      todo_.pop_front();
    }
    if (BeforeCommit) BeforeCommit();
    Commit(batch);
    Finished(std::move(batch));
  }
}

void CommitWorker::Finished(CommitBatch batch) {
  {
    std::lock_guard lock(mutex_);
    done_.push_back(std::move(batch));
  }
  doneWake_.notify_all();
  QMetaObject::invokeMethod(
      &context_, [this] { HandBack(); }, Qt::QueuedConnection);
}

void CommitWorker::Wait() {
  if (inFlight_ == 0) return;
  {
    std::unique_lock lock(mutex_);
    doneWake_.wait(lock, [this] { return !done_.empty(); });
  }
  HandBack();
}

void CommitWorker::HandBack() {
  std::deque<CommitBatch> batches;
  {
    std::lock_guard lock(mutex_);
    batches.swap(done_);
  }
  // Wait may have handed them back already; then there is nothing here.
  inFlight_ -= static_cast<int>(batches.size());
  for (CommitBatch& batch : batches) committed_(std::move(batch));
}

}  // namespace ravenpost
