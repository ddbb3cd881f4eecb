// Dropgate's process: start, session table, socket events, timers and the
// link to the main program. Handlers run one after the other on the event
// loop; each runs inside the core's handler boundary (GuardHandler), so
// one bad session never stops the others.
#include "smtpd/dropgate.h"

#include <set>

#include "common/config.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/settings.h"
#include "common/version.h"

namespace ravenpost {

namespace {

// Error locations of this program.
constexpr int kLocMain = 601, kLocAccept = 610, kLocReceive = 620, kLocClose = 630, kLocWork = 640, kLocLink = 650,
              kLocStore = 660;

constexpr ServerIdentity kSmtpIdentity{
    .name = "SMTP",
    .program = "Dropgate",
    .versionNumbers = kDropgateVersionNumbers,
    .comment = "Ravenpost SMTP server",
    .errorProgram = "SMTP server",
    .readBy = kReadBySmtp,
    .linkItem = kToSmtpItem,
    .port = &SettingsValues::SmtpPort,
    .tlsPort = &SettingsValues::SmtpTlsPort,
    .settingsLocation = kLocMain,
    .listenLocation = kLocMain,
    .linkLocation = kLocMain,
    .linkChangeLocation = kLocLink,
    .linkHandler = "DDEfromRavenpost",
};

}  // namespace

DropgateServer::DropgateServer(Options options)
    : options_(options),
      core_(kSmtpIdentity),
      sockets_(core_.Sockets()),
      worker_([this](CommitBatch batch) { Committed(std::move(batch)); }, options_.commitThreads) {
  worker_.BeforeCommit = options_.beforeCommit;
  SetJobFileStock(&stock_);
  // SendReady needs nothing: replies are short and sent at once.
  core_.Serve({.accept = [this](SocketId id) { OnAccept(id); },
               .receive = [this](int slot, std::string_view data) { OnReceive(slot, data); },
               .close = [this](int slot) { OnClose(slot); },
               .sendReady = {},
               .tick =
                   [this] {
                     TimeoutTimer();
                     WorkTimer();
                   }});
  core_.hooks.beforeListen = [this](bool otherInstance) {
    replyDomain_ = Settings().MachineDomain;
    // The window's items exist before anybody is told to link to them.
    serverForm_.Publish(kDropgateTopic);
    serverForm_.SetItem(kFromDropgateItem, SignalText(ServerSignal::Idle));
    if (!otherInstance) CleanSpool();
    if (const std::string& root = Settings().HostSpoolDir; !root.empty() && FolderExists(root))
      stock_.SpreadBelow(root);
  };
  core_.hooks.signal = [this](MainSignal signal) {
    if (signal == MainSignal::PriorityTaken) serverForm_.SetItem(kFromDropgateItem, SignalText(ServerSignal::Idle));
  };
  core_.hooks.end = [this](int code) { EndServer(code); };
  storeTimer_.setSingleShot(true);
  storeTimer_.setInterval(0);
  QObject::connect(&storeTimer_, &QTimer::timeout, [this] { StartBatch(); });
}

DropgateServer::~DropgateServer() {
  core_.StopTicks();
  storeTimer_.stop();
  worker_.Stop();     // the batch under way is finished, its replies dropped
  slots_.Reset(0);    // unfinished jobs are removed by their sessions
  finished_.clear();  // and jobs never answered by their own ends
  SetJobFileStock(nullptr);
}

int DropgateServer::Main(const std::string& arguments) {
  slots_.Reset(options_.sessionCount);
  if (core_.Start(arguments) != 0) return kStartFatal;
  core_.StartTicks(options_.timerMs);
  return kStartOk;
}

void DropgateServer::CleanSpool() {
  // Job files of a Dropgate that was killed while a message arrived.
  std::set<std::string> folders;
  GuardHandler(0, "Main", [&] {
    const std::string& root = Settings().HostSpoolDir;
    if (root.empty() || !FolderExists(root)) return;
    folders.insert(root);
    for (const std::string& sub : ListSubFolders(root)) folders.insert(JoinPath(root, sub));
    if (LoadDomainTable() == 0)
      for (const DomainRow& row : DomainTable())
        if (!row.SpoolFolder.empty()) folders.insert(TrimPadding(row.SpoolFolder));
  });
  for (const std::string& folder : folders) {
    try {
      RemoveStaleJobFiles(folder);
    } catch (const FileError&) {
      // A folder that cannot be read holds nothing this program wrote.
    }
  }
}

bool DropgateServer::InUse(int slot) const { return slots_.InUse(slot); }

const SmtpSession* DropgateServer::Session(int slot) const {
  return InUse(slot) ? slots_[slot].session.get() : nullptr;
}

void DropgateServer::Log(int slot, const std::string& text) const {
  if (Settings().SmtpPop3Logging) SessionLog(slot, text);
}

void DropgateServer::OnAccept(SocketId id) {
  int slot = 0;
  bool handled = GuardHandler(kLocAccept, "Dropgate_Accept", [&] {
    slot = slots_.First(SlotState::Free);
    if (slot == 0) {
      sockets_.Refuse(id, "421 " + replyDomain_ + " Service not available, closing transmission channel\r\n");
      // Counted, not reported one by one: a flood of them would fill the disk.
      refusals_.Refused();
      return;
    }
    if (sockets_.Accept(slot, id) != 0) return;
    Slot& s = slots_[slot];
    s.state = SlotState::InUse;
    s.releaseAfterInput = false;
    s.serial = ++sessionSerial_;
    s.stalledSeconds = 0;
    s.sentBytes = s.movedBefore = 0;
    std::string client = sockets_.PeerAddress(slot);
    s.session = std::make_unique<SmtpSession>(slot, *this, replyDomain_,
                                              allowed_.Allows(QHostAddress(QString::fromStdString(client))), client);
    core_.ShowSessionsInUse(slots_.Taken());
    std::string greeting = "220 " + replyDomain_ + " ready";
    SendReply(slot, greeting);
    FlushReplies(slot);
    Log(0, "");
    Log(0, "");
    Log(0, "SMTP - Connection request from " + client + " + <--");
    if (Settings().SmtpPop3Logging)
      SessionLogLines(0, {"SMTP - answer: " + greeting + "-->", "\tAssigned session: " + std::to_string(slot)});
  });
  if (!handled) ReleaseSession(slot, true);  // half made: only this one goes
}

void DropgateServer::OnReceive(int slot, std::string_view data) {
  if (!InUse(slot)) return;
  Slot& s = slots_[slot];
  // A failure that reached here left the session in no known state: it
  // gets the replies it has and goes.
  if (!GuardHandler(kLocReceive, "Dropgate_Receive", [&] { s.session->Receive(data); })) s.releaseAfterInput = true;
  FlushReplies(slot);
  if (InUse(slot) && s.releaseAfterInput) ReleaseSession(slot, true);
}

void DropgateServer::OnClose(int slot) {
  if (!InUse(slot)) return sockets_.Destroy(slot);
  GuardHandler(kLocClose, "Dropgate_Close", [&] {
    Log(slot, "SMTP - client closed channel...");
    slots_[slot].session->CloseMail();  // a message without its "." is not kept
  });
  ReleaseSession(slot, false);
}

void DropgateServer::SendReply(int slot, const std::string& text) {
  // Collected until the handler ends (FlushReplies): the replies to the
  // commands of one read go out in one write.
  if (!InUse(slot)) return;
  Slot& s = slots_[slot];
  std::size_t skip = std::min(s.skipReply, text.size() + 2);
  s.skipReply = 0;
  s.replyOut.append(text).append("\r\n");
  s.replyOut.erase(s.replyOut.size() - (text.size() + 2), skip);
}

void DropgateServer::FlushReplies(int slot) {
  if (!InUse(slot) || slots_[slot].replyOut.empty()) return;
  Slot& s = slots_[slot];
  std::string out = std::move(s.replyOut);
  s.replyOut.clear();
  // A plain connection with nothing queued takes them at once, without
  // waiting for the next pass of the event loop; the rest is queued.
  std::size_t direct = sockets_.SendNow(slot, out);
  s.sentBytes += direct;
  if (direct == out.size()) return;
  // A client that reads none of its replies is let go rather than buffered.
  int sent = sockets_.Send(slot, std::string_view(out).substr(direct));
  if (!InUse(slot)) return;
  if (sent == 0) s.sentBytes += out.size() - direct;
  if (sent == kErrWouldBlock) s.releaseAfterInput = true;
}

void DropgateServer::EndSession(int slot) {
  if (InUse(slot)) slots_[slot].releaseAfterInput = true;
}

void DropgateServer::StoreMessage(int slot, std::unique_ptr<SmtpMailJob> job, bool priority) {
  std::uint64_t serial = 0;
  std::shared_ptr<DirectReply> reply;
  if (InUse(slot)) {
    Slot& s = slots_[slot];
    serial = s.serial;
    // The replies before the "." go first; with all of them out, the
    // commit thread may send the "."'s own.
    FlushReplies(slot);
    if (int copy = InUse(slot) && !s.releaseAfterInput ? sockets_.DuplicateForSend(slot) : -1; copy >= 0) {
      reply = std::make_shared<DirectReply>();
      reply->fd = copy;
      s.reply = reply;
    }
  }
  finished_.push_back(StoredJob{slot, serial, std::move(job), priority, 0, reply});
  if (!storeTimer_.isActive()) storeTimer_.start();
}

void DropgateServer::StartBatch() {
  // A batch for a free commit thread; when all are busy what ends
  // meanwhile waits here and goes as the next one, sharing its syncs.
  if (worker_.Busy() || finished_.empty()) return;
  CommitBatch batch;
  batch.jobs = std::move(finished_);
  finished_.clear();
  worker_.Start(std::move(batch));
}

void DropgateServer::Committed(CommitBatch batch) {
  Process().ErrorLocation = kLocStore;
  if (batch.failure)  // the sessions still get their 451
    GuardHandler(0, "CloseMail", [&] { std::rethrow_exception(batch.failure); });
  bool stored = false;
  for (StoredJob& job : batch.jobs) {
    stored = stored || job.result == 0;
    GuardHandler(0, "Dropgate_Receive", [&] { AnswerStored(job); });
  }
  batch.jobs.clear();  // failed jobs were removed on the commit thread
  // One signal per batch. A "1" not yet answered stays: a main program
  // that links only now must still find the priority waiting.
  if (stored && ParseServerSignal(serverForm_.Item(kFromDropgateItem)) != ServerSignal::Priority)
    serverForm_.SetItem(kFromDropgateItem, SignalText(ServerSignal::Stored));
  StartBatch();
}

void DropgateServer::AnswerStored(StoredJob& stored) {
  // A session that ended meanwhile still has its message kept; a slot that
  // now holds another session gets no reply meant for the one before.
  int slot = stored.slot, result = stored.result;
  if (result != 0) ReportError(result, "CloseMail", ErrorText(result), "Ravenpost continues...");
  if (result == 0 && stored.priority) priorityPending_ = true;
  if (!InUse(slot) || slots_[slot].serial != stored.serial) return;
  Slot& s = slots_[slot];
  if (stored.reply) {
    // What the commit thread sent of the reply is not sent again.
    std::lock_guard lock(stored.reply->mutex);
    s.skipReply = stored.reply->sent;
    s.sentBytes += stored.reply->sent;
  }
  if (s.reply == stored.reply) s.reply.reset();
  s.session->StoreDone(result);
  if (!InUse(slot)) return;
  s.skipReply = 0;
  FlushReplies(slot);
  if (InUse(slot) && s.releaseAfterInput) ReleaseSession(slot, true);
}

void DropgateServer::CommitAll() {
  // Every message that has its "." is committed and answered, including
  // those that commands waiting behind a reply finish meanwhile.
  storeTimer_.stop();
  StartBatch();
  while (worker_.InFlight() > 0) worker_.Wait();
}

void DropgateServer::ReleaseSession(int slot, bool closeSocket) {
  if (!InUse(slot)) return;
  Slot& s = slots_[slot];
  // A reply a commit thread has not sent yet goes nowhere now.
  if (s.reply) s.reply->Cancel();
  s.reply.reset();
  if (closeSocket) {
    FlushReplies(slot);
    if (sockets_.Close(slot) == kErrPeerGone)
      ReportError(kErrPeerGone, "ReleaseSession", "Client disconnects during transfer", "close tcp/ip and resume");
  } else {
    sockets_.Destroy(slot);
  }
  s.session.reset();
  s.state = SlotState::Free;
  s.releaseAfterInput = false;
  s.replyOut.clear();
  s.skipReply = 0;
  core_.ShowSessionsInUse(slots_.Taken());
}

void DropgateServer::SetView(ServerView* view) { core_.SetView(view); }

void DropgateServer::EndServer(int code) {
  CommitAll();  // messages that have their "." get their answer
  sockets_.Close(0);
  slots_.Reset(0);  // messages still arriving are not kept
  if (Ended) Ended(code);
}

void DropgateServer::WorkTimer() {
  GuardHandler(
      kLocWork, "",
      [&] {
        if (priorityPending_) {
          serverForm_.SetItem(kFromDropgateItem, SignalText(ServerSignal::Priority));
          priorityPending_ = false;
        }
        refusals_.Tick();
        int limit = options_.idleLimit > 0 ? options_.idleLimit : Settings().ServerIdleTimeout;
        for (int slot = 1; slot <= slots_.Sessions(); ++slot) {
          if (!InUse(slot)) continue;
          const Slot& s = slots_[slot];
          if (s.session->IdleSeconds <= limit && s.stalledSeconds <= limit) continue;
          ReportError(0, "Main", "SMTP Timeout", "Close tcp/ip and clear client data");
          slots_[slot].session->CloseMail();
          ReleaseSession(slot, true);
        }
      },
      "WorkTimer - Unknown error");
}

void DropgateServer::TimeoutTimer() {
  // A client that reads none of its replies holds its slot as surely as
  // one that sends nothing: output that has not gone down counts as idle.
  for (int slot = 1; slot <= slots_.Sessions(); ++slot) {
    Slot& s = slots_[slot];
    if (s.state != SlotState::InUse) continue;
    ++s.session->IdleSeconds;
    std::uint64_t queued = sockets_.Unsent(slot) + sockets_.SystemUnsent(slot);
    std::uint64_t moved = queued > s.sentBytes ? 0 : s.sentBytes - queued;  // taken by the client
    s.stalledSeconds = queued > 0 && moved == s.movedBefore ? s.stalledSeconds + 1 : 0;
    s.movedBefore = moved;
  }
}

void DropgateServer::TickTimers() { core_.Tick(); }

}  // namespace ravenpost
