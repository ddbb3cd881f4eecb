// The UUCP session on a line that is connected and logged in: the initial
// handshake (greeting, names, verdict, protocol choice), the g protocol with
// both transfer directions, and the close with its statistics block.
// Every wait ends on its deadline, a cancel or a closed line; the result code
// tells the transport run whether calling again would help.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "common/hostdb.h"
#include "uucp/gprotocol.h"
#include "line/byteline.h"

namespace ravenpost {

// Results of UucpTransfer, and of the handshake waits. A protocol that
// breaks off passes on the transfer's or the g layer's result (same
// values); -10 and below is run-time error n as -(n + 10).
enum class SessionResult : int {
  Ok = shared_result::kOk,  // ended in order (also after a failed opening, a cancel or too many errors)
  RemoteSentData = 8,       // data from the remote while we sent a file
  UnusableCommand = shared_result::kUnusableCommand,
  Refused = 11,    // handshake refused or impossible; calling again would not help
  CallAgain = 12,  // handshake timeout, or the remote reported a lock
  TooLittleProgress = shared_result::kTooLittleProgress,
  TimedOut = shared_result::kTimedOut,
  RemoteClosed = shared_result::kRemoteClosed,
  TooManyErrors = shared_result::kTooManyErrors,
  FilesRefused = -4,  // the host refuses to receive files
  Cancelled = shared_result::kCancelled,
  CarrierLost = shared_result::kCarrierLost,
  Unexpected = shared_result::kUnexpected,
  SocketClosed = shared_result::kSocketClosed,
};

// A result's name for the logs.
const char* ResultName(SessionResult r);
std::ostream& operator<<(std::ostream& out, SessionResult r);

// States of one session, in the order they are passed.
enum class SessionState {
  AwaitingGreeting,
  NameSent,
  AwaitingVerdict,
  AwaitingProtocols,
  ProtocolChosen,
  Opening,
  SendingJobs,
  Receiving,
  Closing,
  Ended,
};

// The configuration values a session reads.
struct SessionOptions {
  int UucpTimeout = 12;
  int UucpMaxResend = 500;
  bool UucpForceSendParams = false;
  bool CommandLogging = false;   // uucpcmd.log
  bool AdvancedLogging = false;  // uucpadv.log
  // Bounds of a call against a neighbour that stalls or floods.
  int ProgressWindow = 300;           // seconds
  std::int64_t ProgressFloor = 2400;  // bytes of file data or commands per window
  std::int64_t MaxReceiveBytes = 100LL << 20;
  std::int64_t SpoolReserveBytes = 64LL << 20;
  // The values of Settings().
  static SessionOptions FromSettings();
};

// What a session shows and where it logs. Every member may stay empty:
// messages then go nowhere and logs to their files through common/logs.h.
struct SessionSinks {
  std::function<void(const std::string&)> ShowMessage;  // message line of the transport window
  std::function<void(const std::string&)> UucpLog;      // replaces uucp.log (tests, a second peer)
  std::function<void(const std::string&)> MailLog;      // replaces mail.log
  std::function<void(SessionState)> StateChanged;
  // The transport window's file progress: records of the file being sent
  // (minimum, maximum, value), and "Receiving..." in place of the bar.
  std::function<void(int, int, int)> FileProgress;
  std::function<void()> ShowReceiving;
  // Counters of the session, for the window's rate display; a private set
  // is used when null.
  UucpStatistics* Statistics = nullptr;
};

// `UucpTransfer`: the whole session with `host` on `line`, after the login.
// 0 ended in order (also after a failed opening, cancel or too many
// errors), 11 refused, 12 call again, -8 socket closed, -6 carrier lost,
// other values from the short end of the protocol.
SessionResult UucpTransfer(UucpLine& line, const HostRecord& host,
                           const SessionOptions& options = SessionOptions::FromSettings(),
                           const SessionSinks& sinks = {});

// `SendBinary`: text + NUL on the line, logged to com.log; -8 on a closed
// socket. The handshake sends DLE + text + NUL through it, so every string
// we send ends in two NUL bytes.
SessionResult SendBinary(UucpLine& line, std::string_view text);
// `WaitBinary`: everything before `terminator` in the receive buffer,
// removed with the terminator. 0, -1 timeout, -8, -5, -6.
SessionResult WaitBinary(UucpLine& line, char terminator, std::string& text, double timeoutSeconds);
// The handshake string form: DLE + text + NUL.
std::string HandshakeString(std::string_view text);

// Waits on the line, letting events run; ends early on cancel or a closed
// line. What arrives meanwhile is dropped: every pause of a session comes
// where nothing more is read.
void LinePause(UucpLine& line, double seconds);

// The statistics block, line by line (its last line empty); `shortEnd`
// marks the third line "-----------BW".
std::vector<std::string> StatisticsBlock(const UucpStatistics& stats, bool shortEnd = false);

}  // namespace ravenpost
