// Dropgate, the SMTP receiving server: its start, the session table, the
// socket events, WorkTimer and TimeoutTimer, and its side of the signalling
// link. A start condition it cannot meet (port in use, address not found,
// no main program answering) ends it with a report; everything else is
// reported and the server goes on. Messages whose final "." arrives in the
// same pass of the event loop are committed together on a commit thread
// while the loop goes on reading; when every commit thread is busy, those
// that end meanwhile form the next batch. Each is answered only when its
// batch is back.
#pragma once

#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/logs.h"
#include "common/serverview.h"
#include "components/components.h"
#include "servercore/servercore.h"
#include "servercore/slottable.h"
#include "smtpd/commitworker.h"
#include "smtpd/relay.h"
#include "smtpd/smtpsession.h"
#include "smtpd/workfilestock.h"

namespace ravenpost {

inline constexpr int kStartOk = 0;
inline constexpr int kStartFatal = 1;

class DropgateServer : public SmtpSessionHost {
 public:
  struct Options {
    int sessionCount = 100;
    int idleLimit = 0;   // seconds; 0: the ServerIdleTimeout setting (600)
    int timerMs = 1000;  // the tick: TimeoutTimer, then WorkTimer
    int commitThreads = kCommitThreads;
    // Runs on a commit thread before each batch (tests hold batches).
    std::function<void()> beforeCommit;
  };
  explicit DropgateServer(Options options);
  DropgateServer() : DropgateServer(Options{}) {}
  ~DropgateServer() override;

  // `Main`: steps of the start with the joined argument text. kStartOk
  // when the server runs, kStartFatal after a fatal report.
  int Main(const std::string& arguments);
  // Called when the server must end (the "100" value); the program quits.
  std::function<void(int code)> Ended;

  // The port the listener got (tests listen on port 0).
  std::uint16_t ListeningPort() const { return core_.Sockets().ListeningPort(); }
  int SessionsInUse() const { return slots_.Taken(); }
  // The window that shows the sessions in use; none without a window.
  void SetView(ServerView* view);
  bool PriorityPending() const { return priorityPending_; }
  const SmtpSession* Session(int slot) const;
  // Runs one tick now (tests).
  void TickTimers();

  // SmtpSessionHost
  void SendReply(int slot, const std::string& text) override;
  void EndSession(int slot) override;
  void StoreMessage(int slot, std::unique_ptr<SmtpMailJob> job, bool priority) override;

 private:
  struct Slot : SessionSlot {
    std::unique_ptr<SmtpSession> session;
    std::uint64_t serial = 0;            // tells a later session of the slot apart
    bool releaseAfterInput = false;      // QUIT, or a client that reads nothing
    int stalledSeconds = 0;              // seconds its queued output has not moved
    std::uint64_t sentBytes = 0;         // replies handed to the socket
    std::uint64_t movedBefore = 0;       // of them taken by the client, a tick ago
    std::string replyOut;                // replies of this pass, sent together at its end
    std::size_t skipReply = 0;           // bytes of the next reply the commit thread sent
    std::shared_ptr<DirectReply> reply;  // the "." reply a commit thread may send
  };

  void CleanSpool();
  void OnAccept(SocketId id);
  void OnReceive(int slot, std::string_view data);
  void OnClose(int slot);
  void EndServer(int code);
  void StartBatch();
  void Committed(CommitBatch batch);
  void AnswerStored(StoredJob& stored);
  void CommitAll();
  void WorkTimer();
  void TimeoutTimer();
  void ReleaseSession(int slot, bool closeSocket);
  void FlushReplies(int slot);
  bool InUse(int slot) const;
  void Log(int slot, const std::string& text) const;

  Options options_;
  WorkFileStock stock_;  // the job files of the next DATAs, made ahead
  SlotTable<Slot> slots_;
  ServerCore core_;
  SocketArray& sockets_;
  std::vector<StoredJob> finished_;  // jobs waiting for the next batch
  QTimer storeTimer_;                // zero time: the end of the pass
  CommitWorker worker_;
  AllowedNetworks allowed_;  // who may send mail for remote hosts
  LinkTopic serverForm_;     // "DROPGATE|ServerForm", item DDEtoRavenpost
  std::string replyDomain_;
  RefusalReport refusals_{"Dropgate_Accept"};  // connections turned away while full
  std::uint64_t sessionSerial_ = 0;
  bool priorityPending_ = false;
};

}  // namespace ravenpost
