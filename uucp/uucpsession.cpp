// The UUCP session: handshake strings outside the packet framing, the g
// protocol with the transfer both ways, and the close. A failed handshake
// ends with 11 (refused) or 12 (worth calling again); a protocol that ends
// in order still says "OOOOOO" twice, one that breaks off takes the short
// end, and both write the statistics block to uucp.log.
#include "uucp/uucpsession.h"

#include <algorithm>
#include <ostream>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/settings.h"
#include "uucp/uucptransfer.h"

namespace ravenpost {
namespace {

constexpr std::size_t kOffset = 1;        // the letter after DLE ("S", "R", "P")
constexpr std::size_t kGreetingName = 6;  // "Shere=" before the name
// A peer that never sends a NUL must not grow the buffer without end.
constexpr std::size_t kMaxHandshakeBuffer = 65536;
constexpr std::size_t kKeptOnOverflow = 4096;
constexpr double kEndPause = 1;
constexpr double kBetweenClosing = 0.2;
constexpr double kAfterClosing = 2;

class Session {
 public:
  // Host, options and sinks are held by reference and must outlive the session. stats_ refers to
  // the caller's object if there is one, so a rate display can read it during the session, and to
  // ownStats_ otherwise.
  Session(UucpLine& line, const HostRecord& host, const SessionOptions& options, const SessionSinks& sinks)
      : line_(line),
        host_(host),
        options_(options),
        sinks_(sinks),
        stats_(sinks.Statistics != nullptr ? *sinks.Statistics : ownStats_),
        local_(TrimPadding(host.LocalUucpName)),
        remote_(TrimPadding(host.RemoteUucpName)) {}

  SessionResult Run();

 private:
  SessionResult Handshake();
  SessionResult Verdict(const std::string& verdict);
  SessionResult Protocolg();
  SessionResult Report(SessionResult r, bool afterReceiving, bool& orderly);
  SessionResult OrderlyClose(SessionResult r);
  SessionResult ShortEnd(SessionResult r);
  SessionResult WaitString(std::string& body);
  GLogSinks ProtocolSinks();
  // Both ways of ending the protocol call this, so the two debug logs never stay open past
  // Protocolg's normal return.
  void CloseDebugLogs() {
    commandLog_.Close();
    advancedLog_.Close();
  }

  void Enter(SessionState state) const {
    if (sinks_.StateChanged) sinks_.StateChanged(state);
  }
  // A UucpLog sink takes the place of the log file; a line does not go to both.
  void Log(const std::string& text) const {
    if (sinks_.UucpLog) {
      sinks_.UucpLog(text);
    } else {
      UucpLog(text);
    }
  }
  void Show(const std::string& text) const {
    if (sinks_.ShowMessage) sinks_.ShowMessage(text);
  }
  void ShowAndLog(const std::string& text) const {
    Log(text);
    Show(text);
  }
  void CommandLog(const std::string& text) { commandLog_.Line(text); }
  void LogStatistics(bool shortEnd) const {
    for (const std::string& text : StatisticsBlock(stats_, shortEnd)) Log(text);
  }

  UucpLine& line_;
  const HostRecord& host_;
  const SessionOptions& options_;
  const SessionSinks& sinks_;
  DebugLogFile commandLog_, advancedLog_;  // open while Protocolg runs
  UucpStatistics ownStats_;
  UucpStatistics& stats_;
  std::string local_, remote_;
};

double HandshakeTimeout(const HostRecord& host) {
  return host.DialTimeout > 0 ? host.DialTimeout : kDefaultDialSeconds;
}

// The next handshake string, as the text after its DLE. NUL-ended pieces
// without a DLE (the second NUL of a peer like us, login leftovers) are
// passed over.
SessionResult Session::WaitString(std::string& body) {
  // One deadline covers all pieces passed over. With 60 seconds allowed and a useless piece after
  // 20, the next wait gets 40, so a peer sending stray NULs cannot prolong the wait.
  const double deadline = line_.Line->Seconds() + HandshakeTimeout(host_);
  for (;;) {
    std::string text;
    // The limit is held at 0 or above. Even with 0, WaitBinary looks through the buffer once, so a
    // string that has already arrived is still found.
    const SessionResult r = WaitBinary(line_, kNul, text, std::max(0.0, deadline - line_.Line->Seconds()));
    if (r != SessionResult::Ok) return r;
    const std::size_t dle = text.find(kDle);
    if (dle == std::string::npos) continue;
    // What precedes the first DLE is dropped, so a login prompt followed by DLE and "Shere" gives
    // just "Shere".
    body = text.substr(dle + 1);
    return SessionResult::Ok;
  }
}

SessionResult Session::Run() {
  // This clears the caller's object too when one was passed in, so the counts belong to this
  // session alone.
  stats_ = UucpStatistics{};
  Enter(SessionState::AwaitingGreeting);
  Log("Initial handshake, awaiting 'Shere'");
  const SessionResult r = Handshake();
  Enter(SessionState::Ended);
  return r;
}

SessionResult Session::Handshake() {
  std::string body;
  SessionResult result = SessionResult::Ok;
  // Most exits below go through this pause, which also drops what the remote still sends.
  auto end = [this](SessionResult r) {
    LinePause(line_, kEndPause);
    return r;
  };
  if (SessionResult r = WaitString(body); r != SessionResult::Ok) {
    // A greeting that does not come within the limit, or a socket closed before it, is taken as
    // temporary: the result is CallAgain.
    ShowAndLog(r == SessionResult::SocketClosed ? "TCP/IP - Socket closed by remote host" : "Timeout...");
    return end(SessionResult::CallAgain);
  }
  Log("Got " + body);
  const std::string upper = UpperCase(body);
  // A plain "Shere" carries no name and is accepted as it is. "Shere=alpha" must match the remote
  // name, without regard to case. A text without "here" takes the same comparison and is normally
  // refused as the wrong host.
  if (body.find('=') != std::string::npos || upper.find("HERE") == std::string::npos) {
    // A body shorter than the prefix gives an empty name instead of an out-of-range substr.
    const std::string name = body.substr(std::min(kGreetingName, body.size()));
    if (!EqualsNoCase(name, remote_)) {
      ShowAndLog("Wrong host! Expected '" + remote_ + "' got '" + name + "'");
      LinePause(line_, kEndPause);
      return SessionResult::Refused;
    }
  }
  // Whatever else came with the greeting (a modem's echo, line noise) is stale.
  line_.DiscardInput();
  Log("Sending S" + local_);
  Enter(SessionState::NameSent);
  // HandshakeString ends the text with a NUL and SendBinary adds another, so the name goes out as
  // DLE, "S", name, NUL, NUL. A receiver that works like WaitString passes over the empty piece
  // this makes.
  if (SendBinary(line_, HandshakeString("S" + local_)) == SessionResult::SocketClosed) {
    ShowAndLog("Socket closed by remote host...");
    return end(SessionResult::Refused);
  }
  Enter(SessionState::AwaitingVerdict);
  if (WaitString(body) != SessionResult::Ok) {
    ShowAndLog("Timeout...");
    return end(SessionResult::CallAgain);
  }
  const std::string verdict = body.substr(std::min(kOffset, body.size()));
  Log("got " + verdict);
  // Lock is the verdict that allows another call; the other refusals would meet the same answer
  // again.
  if (SessionResult r = Verdict(verdict); r != SessionResult::Ok) return end(r);

  Enter(SessionState::AwaitingProtocols);
  if (WaitString(body) != SessionResult::Ok) {
    ShowAndLog("Timeout...");
    return end(SessionResult::CallAgain);
  }
  // The offer is a list of single letters and one match is enough: "Pgi" leaves "gi", which holds
  // both protocols that can be chosen here.
  const std::string offer = body.substr(std::min(kOffset, body.size()));
  const char protocol = host_.UucpProtocol == 1 ? 'i' : 'g';
  if (offer.find(protocol) == std::string::npos) {
    ShowAndLog(std::string("Selected protocol '") + protocol + "' is not supported!");
    Log("Sending UN (closing)");
    // The session ends as Refused whether or not this farewell gets out, so the result of the send
    // is not used.
    SendBinary(line_, HandshakeString("UN"));
    return end(SessionResult::Refused);
  }
  if (SendBinary(line_, HandshakeString(std::string("U") + protocol)) == SessionResult::SocketClosed) {
    ShowAndLog("Socket closed by remote host...");
    return end(SessionResult::Refused);
  }
  Enter(SessionState::ProtocolChosen);
  ComLog("NOW UUCP ENTERS THE SELECTED PROTOCOL!", {});
  ComLog("FURTER LOGING IS AVAILABLE IN THE UUCP ", {});
  ComLog("COMMAND LOG AND UUCP ADVANCED LOG. ", {});
  // Protocol "i" is offered in the host setup but has no implementation.
  if (protocol == 'g') result = Protocolg();
  return end(result);
}

// Turns the remote's answer to our name into a result. Known refusals must match a row completely
// after conversion to upper case.
SessionResult Session::Verdict(const std::string& verdict) {
  struct Row {
    const char* Verdict;
    const char* Logged;
    const char* Shown;
    SessionResult Result;
  };
  static constexpr Row kVerdicts[] = {
      {"LCK", "Host reports 'lock' (Already talking to you...)", "Host reports 'lock' (Already talking to you...)",
       SessionResult::CallAgain},
      {"CB", "Callback requested - not supported!", "Callback requested - not supported!", SessionResult::Refused},
      {"BADSEQ", "Sequence no. error - no support", "Sequence no. error - no support", SessionResult::Refused},
      {"LOGIN", "The wrong LOGIN-name is used!", "The wrong LOGIN-name is used", SessionResult::Refused},
      {"YOU ARE UNKNOWN TO ME", "Remote host does not recognize our local hostname", "Wrong 'Local hostname'",
       SessionResult::Refused},
  };
  const std::string upper = UpperCase(verdict);
  for (const Row& row : kVerdicts) {
    if (upper != row.Verdict) continue;
    Log(row.Logged);
    Show(row.Shown);
    return row.Result;
  }
  // Acceptance needs "OK" just somewhere in the text, so an "OKN" with digits after it passes too.
  // The table is searched first, and any other answer counts as a refusal.
  if (upper.find("OK") != std::string::npos) return SessionResult::Ok;
  Log("Unknown respons");
  Show("Unknown respons...");
  return SessionResult::Refused;
}

// Must be called after the debug logs have been opened, because IsOpen is tested now and not when
// a line is written. The sinks capture this session, so they may not be used once it is gone.
GLogSinks Session::ProtocolSinks() {
  GLogSinks g;
  g.UucpLog = [this](const std::string& text) { Log(text); };
  g.ShowMessage = [this](const std::string& text) { Show(text); };
  if (commandLog_.IsOpen()) g.CommandLog = [this](const std::string& text) { commandLog_.Line(text); };
  if (advancedLog_.IsOpen()) g.AdvancedLog = [this](const std::string& text) { advancedLog_.Line(text); };
  g.ComLog = [](const std::string& caption, std::string_view data) { ComLog(caption, data); };
  g.ReportError = [](const std::string& proc, const std::string& message) {
    ReportError(0, proc, message, "Ravenpost continues...");
  };
  return g;
}

SessionResult Session::Protocolg() {
  GSettings settings;
  settings.UucpTimeout = options_.UucpTimeout;
  settings.UucpMaxResend = options_.UucpMaxResend;
  settings.UucpForceSendParams = options_.UucpForceSendParams;
  settings.PacketSizeIndex = host_.PacketSizeIndex;
  settings.WindowIndex = host_.WindowSizeIndex;
  settings.ProgressWindow = options_.ProgressWindow;
  settings.ProgressFloor = options_.ProgressFloor;
  if (options_.CommandLogging) commandLog_.Open("uucpcmd.log");
  if (options_.AdvancedLogging) advancedLog_.Open("uucpadv.log");
  GProtocol g(line_, stats_, settings, ProtocolSinks());
  Enter(SessionState::Opening);
  const GResult opened = g.OpenProtocol();
  if (opened != GResult::Ok) return OrderlyClose(PassUp<SessionResult>(opened));

  TransferContext context{
      g, line_, TrimPadding(host_.SpoolFolder), local_, remote_, sinks_, commandLog_.IsOpen() ? &commandLog_ : nullptr};
  context.MaxReceiveBytes = options_.MaxReceiveBytes;
  context.SpoolReserveBytes = options_.SpoolReserveBytes;
  Enter(SessionState::SendingJobs);
  TransferResult r = SendAllJobs(context);
  const bool receiving = r == TransferResult::Ok;
  if (receiving) {
    ShowAndLog("Checking for mail to retrieve...");
    Enter(SessionState::Receiving);
    r = CheckExchangeRoles(context);
  }
  // Both sides said "HY": the end every session aims at.
  if (receiving && r == TransferResult::BothHungUp) r = TransferResult::Ok;
  bool orderly = false;
  const SessionResult reported = Report(PassUp<SessionResult>(r), receiving, orderly);
  return orderly ? OrderlyClose(reported) : ShortEnd(reported);
}

// Logs how the protocol ended; `orderly` tells which close follows.
SessionResult Session::Report(SessionResult r, bool afterReceiving, bool& orderly) {
  const std::string missing = afterReceiving ? "Error handling missing #2: " : "Error handling missing #1: ";
  const std::string number = std::to_string(static_cast<int>(r));
  // Results that return from the switch leave this true and get the closing strings; the rest fall
  // out of it and get the short end. A new result therefore needs a case here if the line can
  // still carry an orderly close.
  orderly = true;
  switch (r) {
    case SessionResult::Ok: return r;
    case SessionResult::RemoteClosed: Log("Remote host closed session..."); return r;
    case SessionResult::TooManyErrors: Log("To many errors, closing session!"); return r;
    case SessionResult::FilesRefused: Log("Host refuses to receive files..."); return r;
    case SessionResult::Cancelled: Log("Session cancelled by user!"); return r;
    case SessionResult::TooLittleProgress: return r;  // logged where it was seen
    default: break;
  }
  orderly = false;
  if (r == SessionResult::CarrierLost) {
    Log("Lost carrier, closing..");
  } else if (r == SessionResult::UnusableCommand) {
    // Unlike the lost line below, this result writes a second line after the receiving phase, with
    // the phase's own text and the number.
    Log("Unsupported command or unexpected respons..." + number + " ");
    if (afterReceiving) Log(missing + number + " ");
  } else if (r == SessionResult::Unexpected) {
    Log("Unknown error, closing..." + number + " ");
  } else if (r == SessionResult::SocketClosed) {
    Log("UUCP via TCP/IP - Socket was closed by remote host");
  } else if (IsInternalError(r)) {
    const int n = InternalErrorNumber(r);
    Log("Internal error: " + std::to_string(n) + " " + ErrorText(n));
  } else {
    Log(missing + number + " ");
  }
  return r;
}

// Says goodbye outside the packet framing, so it needs no working g protocol, only the line.
SessionResult Session::OrderlyClose(SessionResult r) {
  Enter(SessionState::Closing);
  ComLog("UUCP PROTOCOL ENDED, Final negotiations...", {});
  if (r != SessionResult::Ok) LogStatistics(false);
  CommandLog("Sending 'OOOOOO' ");
  // Remaining packet bytes have no meaning after the protocol has ended.
  line_.ReceiveBuffer.clear();
  Log("Closing uucp channel...");
  SendBinary(line_, HandshakeString("OOOOOO"));
  // The short pause separates the two closing strings and drops what arrives in between.
  LinePause(line_, kBetweenClosing);
  const SessionResult last = SendBinary(line_, HandshakeString("OOOOOO"));
  // Gives the far end time to send its own closing strings. They are read and dropped, and the
  // wait is cut short if the far end hangs up.
  LinePause(line_, kAfterClosing);
  line_.ReceiveBuffer.clear();
  CloseDebugLogs();
  Log("UUCP channel closed!");
  // A far end that hangs up after the close ended the call in order; taken
  // as a lost carrier it would be called again.
  return last == SessionResult::CarrierLost ? SessionResult::Ok : last;
}

// Used when the line or the dialogue can no longer be relied on, so no closing strings are sent.
// The result is passed on unchanged, which lets the transport run call again after a CarrierLost.
SessionResult Session::ShortEnd(SessionResult r) {
  if (r != SessionResult::Ok) LogStatistics(true);
  CloseDebugLogs();
  return r;
}

}  // namespace

const char* ResultName(SessionResult r) {
  switch (r) {
    case SessionResult::RemoteSentData: return "RemoteSentData";
    case SessionResult::Refused: return "Refused";
    case SessionResult::CallAgain: return "CallAgain";
    case SessionResult::FilesRefused: return "FilesRefused";
    default: return SharedResultName(static_cast<int>(r));
  }
}

std::ostream& operator<<(std::ostream& out, SessionResult r) {
  return out << ResultName(r) << " (" << static_cast<int>(r) << ")";
}

// Copies the values at the time of the call, so settings changed during a session take effect with
// the next one.
SessionOptions SessionOptions::FromSettings() {
  const SettingsValues& s = Settings();
  SessionOptions o;
  o.UucpTimeout = s.UucpTimeout;
  o.UucpMaxResend = s.UucpMaxResend;
  o.UucpForceSendParams = s.UucpForceSendParams;
  o.CommandLogging = s.UucpCommandLogging;
  o.AdvancedLogging = s.UucpAdvancedLogging;
  o.ProgressWindow = s.UucpProgressWindow;
  o.ProgressFloor = s.UucpProgressFloor;
  // Megabytes become bytes by a shift of 20: 5 gives 5242880. The cast comes first because 2048
  // would give 2147483648, one more than a 32-bit int holds.
  o.MaxReceiveBytes = static_cast<std::int64_t>(s.UucpMaxReceiveMB) << 20;
  o.SpoolReserveBytes = static_cast<std::int64_t>(s.UucpSpoolReserveMB) << 20;
  return o;
}

SessionResult UucpTransfer(UucpLine& line, const HostRecord& host, const SessionOptions& options,
                           const SessionSinks& sinks) {
  // The Session is a temporary that lives until Run has returned, which is long enough for the
  // references it keeps to the arguments.
  return Guarded("Proc:UucpTransfer", SessionResult::Ok, [&] { return Session(line, host, options, sinks).Run(); });
}

// Puts the text between DLE and NUL: "OOOOOO" becomes 8 bytes, and 9 on the wire after SendBinary
// has added its own NUL.
std::string HandshakeString(std::string_view text) {
  std::string bytes(1, kDle);
  bytes += text;
  bytes += kNul;
  return bytes;
}

// Ok means the bytes were handed to the line, not that the remote received them. A line already
// lost is reported before anything is written or logged.
SessionResult SendBinary(UucpLine& line, std::string_view text) {
  if (line.Lost()) return PassUp<SessionResult>(LossResult(line.Loss()));
  std::string bytes(text);
  bytes += kNul;
  line.Line->Write(bytes);
  ComLog("Data sent:(UUCP init handshake, Send string)", bytes);
  return SessionResult::Ok;
}

// Moves the text before the terminator into text and removes both from the buffer; what follows
// stays for the next call. If two strings arrive together, the second call finds its answer
// without waiting. text is unchanged unless the result is Ok, and line.Line must not be null.
SessionResult WaitBinary(UucpLine& line, char terminator, std::string& text, double timeoutSeconds) {
  ByteLine& wire = *line.Line;
  const double deadline = wire.Seconds() + timeoutSeconds;
  for (;;) {
    const std::string chunk = line.PollLineInput();
    if (!chunk.empty()) ComLog("Data in buffer:(UUCP init handshake, WF)", chunk);
    std::string& buffer = line.ReceiveBuffer;
    // The buffer is searched before loss, cancel and time are tested, so a complete string that
    // arrived just before the line closed is still delivered.
    if (const std::size_t at = buffer.find(terminator); at != std::string::npos) {
      text = buffer.substr(0, at);
      buffer.erase(0, at + 1);
      return SessionResult::Ok;
    }
    // Reached only when no terminator was found, so no complete string is cut. A buffer of 70000
    // bytes loses the first 65904 and keeps 4096.
    if (buffer.size() > kMaxHandshakeBuffer) buffer.erase(0, buffer.size() - kKeptOnOverflow);
    if (line.Lost()) return PassUp<SessionResult>(LossResult(line.Loss()));
    if (line.CancelRequested) return SessionResult::Cancelled;
    const double left = deadline - wire.Seconds();
    if (left <= 0) return SessionResult::TimedOut;
    // Input that arrived since the poll above is picked up by the next pass without blocking.
    if (!wire.InputWaiting()) wire.WaitForInput(left);
  }
}

// Waits while throwing away what arrives. Bytes already in ReceiveBuffer are not touched, so a
// caller that wants those gone must clear them itself.
void LinePause(UucpLine& line, double seconds) {
  ByteLine& wire = *line.Line;
  const double deadline = wire.Seconds() + seconds;
  while (!line.CancelRequested && !line.Lost()) {
    // The input must be taken even though it is not wanted: WaitForInput returns at once while
    // input is waiting, and the loop would spin until the deadline.
    if (wire.InputWaiting()) wire.TakeInput();
    const double left = deadline - wire.Seconds();
    if (left <= 0) return;
    wire.WaitForInput(left);
  }
}

// Returns one string per log line, so each gets its own entry. shortEnd changes only the dashed
// line, which tells the two kinds of ending apart in the log.
std::vector<std::string> StatisticsBlock(const UucpStatistics& s, bool shortEnd) {
  auto n = [](int value) { return std::to_string(value); };
  return {
      "End of UUCP session",
      "Statistics:",
      shortEnd ? "-----------BW" : "-----------",
      "Framingerrors: " + n(s.FramingErrors) + "  " + "Parity errors: " + n(s.ParityErrors),
      "Breaks received: " + n(s.BreaksReceived) + "  " + "Overrun errors: " + n(s.OverrunErrors),
      "InbufferOverflow errors: " + n(s.InBufferOverflows),
      "Number of remote NAK: " + n(s.RemoteNaks) + "  " + "Number of local NAK: " + n(s.LocalNaks),
      "Number of retries: " + n(s.Retries) + "  " + "Number of timeout errors: " + n(s.Timeouts),
      "",
  };
}

}  // namespace ravenpost
