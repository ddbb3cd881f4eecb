// Pickgate's event handlers: accepting into the lowest free slot, handing
// chunks to the slot's session, the 100 ms service run that keeps
// transfers going and frees closed slots, the one-second idle count, and
// the main program's reload and end signals. Errors of one session close
// that session; only the start can end the program.
#include "pop3d/pop3server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "common/config.h"
#include "common/logs.h"
#include "common/settings.h"
#include "common/version.h"

namespace ravenpost {

namespace {

constexpr ServerIdentity kPop3Identity{
    .name = "POP3",
    .program = "Pickgate",
    .versionNumbers = kPickgateVersionNumbers,
    .comment = "Ravenpost POP3 server",
    .errorProgram = "POP3 server",
    .readBy = kReadByPop3,
    .linkItem = kToPop3Item,
    .port = &SettingsValues::POP3Port,
    .tlsPort = &SettingsValues::POP3TlsPort,
    .settingsLocation = 7100,
    .listenLocation = 7101,
    .linkLocation = 7102,
    .linkChangeLocation = 0,
    .linkHandler = "DDEfromRavenpost_Change",
};

std::string NoFreeSession(const std::string& domain) {
  return "-ERR " + domain + " has no free session, try again later\r\n";
}

}  // namespace

// Straight to the system while nothing waits in the element: a piece of
// a message goes out in one write, without a copy into the element. What
// the system does not take now (or an error, which the element will meet
// and report) goes to the element behind it, so the order holds.
int SlotChannel::Send(std::string_view bytes) {
  if (holding_) {
    held_.append(bytes);
    accepted_ += bytes.size();
    return kSent;
  }
  return Write(bytes);
}

void SlotChannel::Hold() {
  if (!holding_) holding_ = sockets_.DirectPossible(index_);
}

void SlotChannel::Release() {
  holding_ = false;
  if (held_.empty()) return;
  accepted_ -= held_.size();
  Write(held_);  // taken whole: nothing waited in the element; errors come as its events
  held_.clear();
  if (held_.capacity() > 2 * kPieceSize) held_.shrink_to_fit();
}

int SlotChannel::Write(std::string_view bytes) {
  if (std::size_t n = sockets_.SendNow(index_, bytes); n > 0) {
    accepted_ += n;
    bytes.remove_prefix(n);
    if (bytes.empty()) return kSent;
  }
  int result = sockets_.Send(index_, bytes);
  if (result == kSent) accepted_ += bytes.size();
  return result;
}

std::uint64_t SlotChannel::Moved() const {
  std::uint64_t queued = sockets_.Unsent(index_) + sockets_.SystemUnsent(index_);
  return queued > accepted_ ? 0 : accepted_ - queued;
}

PopServer::PopServer(int clientSlots) : core_(kPop3Identity), sockets_(core_.Sockets()), slots_(clientSlots) {
  core_.Serve({.accept = [this](SocketId id) { ConnectionRequest(0, id); },
               .receive = [this](int i, std::string_view d) { Receive(i, d); },
               .close = [this](int i) { ClientClosed(i); },
               .sendReady = [this](int i) { SendReady(i); },
               .tick = [this] { TimeoutTimer(); }});
  core_.hooks.end = [this](int) { EndServer(); };
}

int PopServer::Main(const std::string& commandLine) {
  if (int started = core_.Start(commandLine); started != 0) return started;
  maxMailFilesInBox_ = Settings().MaxMailFilesInBox;
  replyDomain_ = Settings().MachineDomain;
  serviceTimer_.Start(kServiceIntervalMs, [this] { ServiceTimer(); });
  core_.StartTicks(kTimeoutIntervalMs);
  return kStarted;
}

bool PopServer::Live(int slot) const { return slots_.InUse(slot) && slots_[slot].Session != nullptr; }

bool PopServer::TooManyWithoutLogin(const std::string& peer) const {
  int count = 0;
  for (int slot = 1; slot <= slots_.Sessions(); ++slot)
    if (Live(slot) && slots_[slot].Peer == peer && slots_[slot].Session->State() != PopState::LoggedIn) ++count;
  return count >= kMaxUnauthenticatedPerAddress;
}

// One line a minute per address, however fast it comes back.
void PopServer::NoteRefusal(const std::string& peer) {
  auto now = std::chrono::steady_clock::now();
  auto it = refusalsLogged_.find(peer);
  if (it != refusalsLogged_.end() && now - it->second < std::chrono::minutes(1)) return;
  if (refusalsLogged_.size() >= kRefusalNotes) {
    std::erase_if(refusalsLogged_, [&](const auto& e) { return now - e.second >= std::chrono::minutes(1); });
    if (refusalsLogged_.size() >= kRefusalNotes) return;  // a flood from many addresses: said already
  }
  refusalsLogged_[peer] = now;
  LogEvent("POP3 - Too many sessions without login from " + peer + ", more refused for now");
}

void PopServer::ConnectionRequest(int, SocketId id) {
  int taken = 0;
  bool handled = GuardHandler(0, "Pickgate_ConnectionRequest", [&] {
    std::string peer = sockets_.PendingPeerAddress(id);
    if (!peer.empty() && TooManyWithoutLogin(peer)) {
      sockets_.Refuse(id, NoFreeSession(replyDomain_));
      NoteRefusal(peer);
      return;
    }
    int slot = slots_.First(SlotState::Free);
    if (slot == 0) {
      // A closing slot's connection is already closed: rather than turn a
      // client away while it waits out its release, free it now.
      slot = slots_.First(SlotState::Closing);
      if (slot != 0) RestoreSocket(slot);
    }
    if (slot == 0) {
      sockets_.Refuse(id, NoFreeSession(replyDomain_));
      refusals_.Refused();
      return;
    }
    if (sockets_.Exists(slot)) {
      ReportError(kErrSocketNotClosed, "Pickgate_ConnectionRequest", "No free sockets available!",
                  "Ravenpost stopped.");
      Beep();
      ShowMessageTitled("No free sockets available!", Process().ProgramTitle, MessageIcon::Exclamation);
      return;
    }
    PopSlot& s = slots_[slot];
    s.state = SlotState::InUse;
    taken = slot;
    s.Channel = std::make_unique<SlotChannel>(sockets_, slot);
    s.MovedSeen = 0;
    std::string greeting = "+OK " + replyDomain_ + " ready";
    if (Settings().SmtpPop3Logging) {
      SessionLog(0, "");
      SessionLog(0, "");
      SessionLog(0, "POP3 - Connection request + <---->");
      SessionLogLines(0, {"POP3 - answer: " + greeting, "\tAssigned session: " + std::to_string(slot)});
    }
    core_.ShowSessionsInUse(slots_.Taken());
    if (int accepted = sockets_.Accept(slot, id); accepted != 0) {
      ReportError(accepted, "Pickgate_ConnectionRequest", "No free sockets available!", "Ravenpost stopped.");
      CloseSocket(slot);
      return;
    }
    // Replies and message pieces go out as they are sent: a reply and the
    // start of its message are two sends, and waiting for the client's
    // delayed acknowledgement between them would cost 40 ms per message.
    if (int fd = sockets_.Descriptor(slot); fd >= 0) {
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    s.Peer = sockets_.PeerAddress(slot);
    s.Session = std::make_unique<Pop3Session>(slot, *s.Channel, maxMailFilesInBox_, true, s.Peer);
    Follow(slot, s.Session->Greet(replyDomain_));
  });
  if (!handled && taken > 0 && slots_.InUse(taken)) CloseSocket(taken);  // only this one goes
}

void PopServer::Receive(int index, std::string_view data) {
  bool handled = GuardHandler(0, "Pickgate_Receive - ", [&] {
    if (!Live(index)) return;
    SlotChannel* channel = slots_[index].Channel.get();
    channel->Hold();
    struct Released {
      SlotChannel* c;
      ~Released() { c->Release(); }
    } released{channel};
    Follow(index, slots_[index].Session->Receive(data));
    Pump(index);
  });
  if (!handled && Live(index)) CloseSocket(index);  // a session in no known state goes
}

// Sends the blocks the socket takes now; SendReady brings the next ones,
// or the pump timer when they all went straight to the system.
void PopServer::Pump(int slot) {
  if (!Live(slot)) return;
  slots_[slot].PumpAgain = false;
  if (!slots_[slot].Session->TransferRunning()) return;
  Follow(slot, slots_[slot].Session->SendFileBlocks(kBlocksPerPump));
  if (Live(slot) && slots_[slot].Session->TransferRunning() && sockets_.Unsent(slot) == 0) {
    slots_[slot].PumpAgain = true;
    if (!pumpTimer_.Running()) pumpTimer_.Start(0, [this] { PumpTimer(); });
  }
}

// Each waiting transfer in turn, one pump each, while any is left.
void PopServer::PumpTimer() {
  GuardHandler(0, "", [&] {
    bool again = false;
    for (int slot = 1; slot <= slots_.Sessions(); ++slot) {
      if (!slots_[slot].PumpAgain) continue;
      Pump(slot);
      again = again || slots_[slot].PumpAgain;
    }
    if (!again) pumpTimer_.Stop();
  });
}

void PopServer::Follow(int slot, SessionStep step) {
  if (step == SessionStep::Close && Live(slot)) CloseSocket(slot);
}

void PopServer::SendReady(int index) {
  GuardHandler(0, "", [&] { Pump(index); });
}

void PopServer::ClientClosed(int index) {
  GuardHandler(0, "Pickgate_Close", [&] {
    if (Live(index)) CloseSocket(index);
  });
}

void PopServer::CloseSocket(int slot) {
  GuardHandler(0, "CloseSocket", [&] {
    PopSlot& s = slots_[slot];
    if (s.Channel) s.Channel->Release();                  // the last replies go out before the close
    if (sockets_.State(slot) >= 2) sockets_.Close(slot);  // errors ignored
    if (s.Session) {
      s.Session->HungUp();
      s.Session->IdleSeconds = 0;
      s.Session->StopTransfer();
      s.Session->DropHeldRemovals();
    }
    s.state = SlotState::Closing;
    s.ReleaseCountdown = kReleaseSeconds;
  });
}

void PopServer::RestoreSocket(int slot) {
  GuardHandler(0, "RestoreSocket", [&] {
    PopSlot& s = slots_[slot];
    sockets_.Destroy(slot);
    s.Session.reset();
    s.Channel.reset();
    s.Peer.clear();
    s.state = SlotState::Free;
    core_.ShowSessionsInUse(slots_.Taken());
  });
}

void PopServer::SetView(ServerView* view) { core_.SetView(view); }

void PopServer::ServiceTimer() {
  GuardHandler(0, "", [&] {
    refusals_.Tick();
    for (int slot = 1; slot <= slots_.Sessions(); ++slot) {
      PopSlot& s = slots_[slot];
      if (Live(slot) && s.Session->TransferRunning()) {
        if (sockets_.State(slot) < 2) {
          ReportError(kErrPeerGone, "Main", "Client disconnects during transfer",
                      "Clear filerecord, close tcp/ip and resume");
          CloseSocket(slot);
          continue;
        }
        Pump(slot);
      } else if (Live(slot)) {
        Follow(slot, s.Session->HandleHeldLines());
      }
      if (s.state == SlotState::Closing && s.ReleaseCountdown == 0) RestoreSocket(slot);
      else if (Live(slot) && s.Session->IdleSeconds > Settings().ServerIdleTimeout) {
        ReportError(0, "Main", "POP3 Timeout", "Close tcp/ip and clear client data");
        CloseSocket(slot);
      }
    }
  });
}

// A session counts as idle while its output does not move, so a client
// that asks for a message and never reads it times out (and lets go of the
// message) like one that sends nothing.
void PopServer::TimeoutTimer() {
  for (int slot = 1; slot <= slots_.Sessions(); ++slot) {
    PopSlot& s = slots_[slot];
    if (s.ReleaseCountdown > 0) --s.ReleaseCountdown;
    if (!s.Session) continue;
    std::uint64_t moved = s.Channel ? s.Channel->Moved() : s.MovedSeen;
    if (moved != s.MovedSeen) {
      s.MovedSeen = moved;
      s.Session->IdleSeconds = 0;
    } else {
      ++s.Session->IdleSeconds;
    }
  }
}

void PopServer::EndServer() {
  sockets_.CloseAll();
  if (Ended) Ended();
}

}  // namespace ravenpost
