// Pickgate's process: the listener and the table of session slots, the two
// timers, the signalling link to the main program, and the start with its
// fatal conditions. Socket events are turned into calls on each slot's
// Pop3Session; a session's trouble closes its slot, never the program.
#pragma once

#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/logs.h"
#include "common/serverview.h"
#include "components/components.h"
#include "servercore/servercore.h"
#include "servercore/slottable.h"
#include "pop3d/pop3session.h"

namespace ravenpost {

inline constexpr int kPopClientSlots = 10;
inline constexpr int kServiceIntervalMs = 100;
inline constexpr int kTimeoutIntervalMs = 1000;
inline constexpr int kReleaseSeconds = 2;
// Blocks sent per pump of a transfer: the socket's bound stops it sooner.
inline constexpr int kBlocksPerPump = 64;
// Sessions one client address may hold before its login succeeds; more are
// refused with the busy answer, and said in events.log once a minute.
inline constexpr int kMaxUnauthenticatedPerAddress = 3;
inline constexpr std::size_t kRefusalNotes = 64;  // addresses remembered for that

// Start results of PopServer::Main.
inline constexpr int kStarted = 0;

// The Pop3Channel of a slot: its socket element.
class SlotChannel : public Pop3Channel {
 public:
  SlotChannel(SocketArray& sockets, int index) : sockets_(sockets), index_(index) {}
  int Send(std::string_view bytes) override;
  // While a received chunk is handled, its replies (and the start of a
  // message) are gathered and go out in one write at Release. Only when
  // nothing waits in the element, so the order holds and the element
  // takes whatever the system does not.
  void Hold();
  void Release();
  // Bytes the client has taken: sent, and no longer queued on our side
  // (neither in the element nor in the system's send queue).
  std::uint64_t Moved() const;

 private:
  int Write(std::string_view bytes);
  std::uint64_t accepted_ = 0;
  bool holding_ = false;
  std::string held_;
  SocketArray& sockets_;
  int index_;
};

// `PopSession`: one slot of the table.
struct PopSlot : SessionSlot {
  std::uint8_t ReleaseCountdown = 0;
  std::unique_ptr<SlotChannel> Channel;
  std::unique_ptr<Pop3Session> Session;
  std::uint64_t MovedSeen = 0;  // SlotChannel::Moved at the last idle count
  std::string Peer;             // the client's address
  // The last pump went straight to the system and left nothing in the
  // element, so no drain event will come: the pump timer goes on.
  bool PumpAgain = false;
};

class PopServer {
 public:
  explicit PopServer(int clientSlots = kPopClientSlots);

  // `Main`: settings, listener, link, start lines. kStarted, or the error
  // number of a fatal condition (already reported).
  int Main(const std::string& commandLine);
  // Raised when the program must end (the end signal).
  std::function<void()> Ended;

  int SessionsInUse() const { return slots_.Taken(); }
  // The window that shows `SocketsUsed`; none without a window.
  void SetView(ServerView* view);
  // Double-clicking `SocketsUsed`: closes the sockets and ends the program.
  void CloseAndEnd() { EndServer(); }
  std::uint16_t ListeningPort() const { return core_.Sockets().ListeningPort(); }

 private:
  void ConnectionRequest(int index, SocketId id);  // Pickgate_ConnectionRequest
  void Receive(int index, std::string_view data);
  void ClientClosed(int index);
  void SendReady(int index);
  void ServiceTimer();
  void TimeoutTimer();
  void EndServer();
  void CloseSocket(int slot);
  void RestoreSocket(int slot);
  void Pump(int slot);
  void PumpTimer();
  void Follow(int slot, SessionStep step);
  bool Live(int slot) const;
  // True when `peer` holds its share of sessions without a login already.
  bool TooManyWithoutLogin(const std::string& peer) const;
  void NoteRefusal(const std::string& peer);

  ServerCore core_;
  SocketArray& sockets_;
  GuardedTimer serviceTimer_, pumpTimer_;  // the idle count is the core's tick
  SlotTable<PopSlot> slots_;
  std::map<std::string, std::chrono::steady_clock::time_point> refusalsLogged_;
  RefusalReport refusals_{"Pickgate_ConnectionRequest"};  // connections turned away while full
  std::string replyDomain_;
  int maxMailFilesInBox_ = 50;
};

}  // namespace ravenpost
