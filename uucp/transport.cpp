// The transport run over all hosts. Each host's turn is a small state
// machine (connect, login and session, retry wait, hang-up) driven by the
// result codes of the connection, the script and the session; every wait
// lets events run and ends early on cancel or a closed socket, so the
// Cancel button and the peer's close are seen within one event.
#include "uucp/transport.h"

#include <unistd.h>

#include <climits>
#include <linux/limits.h>
#include <cmath>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "components/eventpump.h"
#include "routing/routing.h"
#include "script/script.h"
#include "uucp/connection.h"
#include "uucp/dialup.h"
#include "uucp/modem.h"
#include "line/serialline.h"
#include "uucp/tapi.h"
#include "line/tcpline.h"
#include "uucp/uucp.h"

namespace ravenpost {

// Adds one to the counter that belongs to a line condition of the serial component; codes without
// a counter are ignored.
void CountLineEvent(UucpStatistics& statistics, int code) {
  std::int16_t* counter = nullptr;
  switch (code) {
    case kComEventBreak: counter = &statistics.BreaksReceived; break;
    case kComEventFraming: counter = &statistics.FramingErrors; break;
    case kComEventOverrun: counter = &statistics.OverrunErrors; break;
    case kComEventRxOverflow: counter = &statistics.InBufferOverflows; break;
    case kComEventRxParity: counter = &statistics.ParityErrors; break;
    case kComEventTxFull: counter = &statistics.TxBufferFull; break;
    default: return;
  }
  // The counters are 16 bits wide and stay at 32767 once they reach it, instead of wrapping to a
  // negative count.
  if (*counter < INT16_MAX) ++*counter;
}

namespace {

// What the window and uucp.log show for a run the user cancelled.
constexpr const char* kCancelledText = "Cancelled by user...";

constexpr const char* kProc = "Proc:UUCPTransport";

// The password fields are trimmed before they go through ScramblePassword, so the padding of the
// record is not processed as part of the password. The other fields are handed on as the record
// holds them.
ScriptVariables HostScriptVariables(const HostRecord& host, const std::string& key) {
  ScriptVariables v;
  v.UserId = host.LoginName;
  v.Password = ScramblePassword("D", key, TrimPadding(host.LoginPassword));
  v.UucpLogin = host.UucpLogin;
  v.UucpPassword = ScramblePassword("D", key, TrimPadding(host.UucpPassword));
  v.RemoteHostName = host.RemoteUucpName;
  v.LocalHostName = host.LocalUucpName;
  return v;
}

// The UUCP session, showing its file progress on `view` when there is one.
SessionRunner DefaultSession(TransportView* view) {
  // The view is captured as a plain pointer and must outlive the returned function. Without a view
  // the progress sinks stay empty, while the statistics are passed on in either case.
  return [view](UucpLine& line, const HostRecord& host, UucpStatistics& statistics,
                const std::function<void(const std::string&)>& showMessage) {
    SessionSinks sinks;
    sinks.ShowMessage = showMessage;
    sinks.Statistics = &statistics;
    if (view != nullptr) {
      sinks.FileProgress = [view](int minimum, int maximum, int value) {
        view->ShowFileProgress(minimum, maximum, value);
      };
      sinks.ShowReceiving = [view] { view->ShowReceiving(); };
    }
    return UucpTransfer(line, host, SessionOptions::FromSettings(), sinks);
  };
}

}  // namespace

// Returns kHostsLoaded, kNoHostRegistered or an error number. After an error the list may still
// hold the records read before it, so callers must go by the result and not by the list.
int LoadTransportHosts(std::vector<HostRecord>& hosts) {
  hosts.clear();
  try {
    HostDb db;
    for (const HostDb::Listed& listed : db.HostList()) hosts.push_back(db.LoadHostRecord(listed.Entry.TargetRecord));
    return hosts.empty() ? kNoHostRegistered : kHostsLoaded;
  } catch (...) {
    auto [number, text] = DescribeException(std::current_exception());
    ReportError(number, "Can't load host database!", text, "Ravenpost continues after OK");
    if (!Process().SilentMode)
      ShowMessage("Can't load host database!\r\nExiting UUCP transport", MessageIcon::Critical);
    // A failure that has no number of its own is returned as 1.
    return number != 0 ? number : 1;
  }
}

UucpTransportRun::UucpTransportRun(TransportOptions options)
    : options_(std::move(options)),
      tcp_(std::make_unique<TcpLine>()),
      com_(std::make_unique<ComControl>()),
      serial_(std::make_unique<SerialLine>(*com_)),
      tapi_(std::make_unique<TapiControl>()),
      stats_(std::make_unique<UucpStatistics>()),
      rateTimer_(std::make_unique<GuardedTimer>()) {
  // This must come before DefaultSession, which captures the view. Later code then needs to test
  // only the view to stay quiet in a silent run.
  if (options_.SilentMode) options_.View = nullptr;
  if (!options_.Session) options_.Session = DefaultSession(options_.View);
  // A dialer passed in the options remains its owner's and must outlive the run; otherwise the run
  // creates and owns one.
  dialer_ = options_.Dialer;
  if (dialer_ == nullptr) {
    ownDialer_ = std::make_unique<PppDialUp>();
    dialer_ = ownDialer_.get();
  }
  tcp_->RemoteClosed = [] { UucpLog("TCP/IP - Socket closed by remote host"); };
  // A cancel changes no line state by itself, so the socket, the serial line and the port each get
  // this test to let their waits end on it.
  tcp_->WakeWhen = [this] { return line_.CancelRequested; };
  serial_->WakeWhen = [this] { return line_.CancelRequested; };
  com_->WakeWhen = [this] { return line_.CancelRequested; };
  // Line conditions count into the statistics of the session under way.
  com_->LineEvent = [this](int code) { CountLineEvent(*stats_, code); };
}

UucpTransportRun::~UucpTransportRun() = default;

// Called from an event handler while the run is waiting. One flag ends the line waits, one is
// remembered until the script has returned, and the third belongs to the script itself, which
// exists only while RunScript is active.
void UucpTransportRun::Cancel() {
  line_.CancelRequested = true;
  scriptCancelled_ = true;
  if (activeScriptFlag_ != nullptr) *activeScriptFlag_ = true;
}

void UucpTransportRun::Wait(double seconds) {
  if (options_.Pause) {
    options_.Pause(seconds);
    return;
  }
  // Only a cancel or a closed socket ends a pause: a closed port or a low
  // carrier must not shorten the hang-up, or the modem never sees it.
  WaitFor(seconds, [this] { return line_.CancelRequested || line_.Loss() == LineLoss::RemoteClosed; });
}

void UucpTransportRun::Show(const std::string& text) const {
  if (options_.View != nullptr) options_.View->ShowMessage(text);
}

void UucpTransportRun::ShowAndLog(const std::string& text) const {
  Show(text);
  UucpLog(text);
}

void UucpTransportRun::Status(const std::string& text) const {
  if (!options_.SilentMode && options_.Hooks.StatusText) options_.Hooks.StatusText(1, text);
}

// Averages from the first counted byte on, so the seconds before it do not lower the rate. The
// second is added before the division, which keeps the divisor above zero: 3000 bytes at the tick
// that raises the count from 2 to 3 give 1000 bytes per second.
void UucpTransportRun::RateTick() {
  UucpStatistics& s = *stats_;
  if (s.ByteCount > 0) {
    if (s.SecondsCounted < SHRT_MAX) ++s.SecondsCounted;
    s.Rate = static_cast<std::int32_t>(std::lround(static_cast<double>(s.ByteCount) / s.SecondsCounted));
  }
  if (options_.View != nullptr)
    options_.View->ShowRate("Byte/sec: " + std::to_string(s.Rate) + "   Total: " + std::to_string(s.ByteCount));
}

void UUCPTransport(TransportOptions options) {
  UucpTransportRun run(std::move(options));
  run.UUCPTransport();
}

void UucpTransportRun::UUCPTransport() {
  // The waits of a run let events through, so a button or timer could start a second run inside
  // the first; this turns it away.
  if (running_) return;
  running_ = true;
  GuardedVoid(kProc, [this] {
    const TransportHooks& h = options_.Hooks;
    if (h.ScheduleTimerRunning) h.ScheduleTimerRunning(false);
    if (h.ClearPriorityRun) h.ClearPriorityRun();
    Status("Sorting internal mail...");
    if (options_.SortMail) SortInternalMail();
    Status("Starting UUCP mail transport...");
    CallAllHosts();
    Wait(0.5);
    Status("Sorting incoming mail...");
    if (options_.SortMail) SortIncommingMail();
    Status("");
  });
  // These hooks stand outside the guarded part so that a run that broke off with an error still
  // restarts the schedule timer and reports its end. The running flag falls last, so a run started
  // from one of the hooks is refused.
  const TransportHooks& h = options_.Hooks;
  if (h.ScheduleTimerRunning) h.ScheduleTimerRunning(true);
  if (options_.ReloadScheduleAfterRun && h.ReloadSchedule) h.ReloadSchedule();
  if (h.RunEnded) h.RunEnded();
  running_ = false;
}

void UucpTransportRun::CallAllHosts() {
  char cwd[PATH_MAX] = {};
  // The folder is put back at the end of the run. When getcwd fails the name stays empty and the
  // restore is skipped.
  std::string folder = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  line_.CancelRequested = false;
  scriptCancelled_ = false;
  calls_.clear();
  Show("Loading available hosts...");
  std::vector<HostRecord> hosts;
  int loaded = LoadTransportHosts(hosts);
  if (loaded == kNoHostRegistered) {
    if (options_.SilentMode) LogEvent("No host are registered in the database!");
    else ShowMessage("No host are registered in the database!", MessageIcon::Exclamation);
  }
  // Any other result is a load error, which LoadTransportHosts has already reported.
  if (loaded == kHostsLoaded) {
    if (options_.View != nullptr) rateTimer_->Start(1000, [this] { RateTick(); });
    for (const HostRecord& host : hosts) {
      if (host.Activated <= 0) continue;
      CallHost(host);
      // The test comes after CallHost, so the host that was cancelled has already been hung up.
      if (line_.CancelRequested) break;
    }
    rateTimer_->Stop();
    UucpLog("......");
    if (options_.View != nullptr) options_.View->ShowHost("UUCP transport done!");
    Show("");
    UucpLog(".......");
    Wait(1);
  }
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
    // The run still ends normally; the next file operation reports the folder.
  }
}

// Runs one host until a step other than Retry comes back or the retries are used up, and then
// hangs up in every case. Statistics start afresh for each host, not for each attempt, and the
// last entry of calls_ counts the attempts.
void UucpTransportRun::CallHost(const HostRecord& host) {
  int retries = 0;
  *stats_ = UucpStatistics{};
  std::string name = TrimPadding(host.HostSetupName);
  calls_.emplace_back(name, 0);
  Step step = Step::Connect;
  while (step != Step::HangUp) {
    if (options_.View != nullptr) options_.View->ShowHost("Processing: " + name);
    UucpLog("");
    UucpLog("Processing: " + name);
    ++calls_.back().second;
    step = Connect(host);
    if (step == Step::Login) step = LoginAndSession(host);
    if (step != Step::Retry) break;
    UucpLog("Retry...");
    // CallRetries counts the calls after the first: with 2, the third failed attempt raises the
    // counter to 3 and ends the loop, so three calls are made. With 0 there is one.
    if (++retries > host.CallRetries) break;
    Show("Waiting to retry...");
    // The old connection goes before the wait, which only a cancel ends.
    if (tcp_->State() >= 2) tcp_->Close();
    // Dropping DTR hangs the modem up, so the next dial is a command again.
    ClosePort();
    // Wait also ends on a closed socket, so the line is detached to let the retry pause run its
    // full time.
    line_.Line = nullptr;
    Wait(host.RetryTime > 0 ? host.RetryTime : 0);
  }
  HangUp(host);
}

// Brings the line up by the host's kind of connection and returns Login when a script can start.
// For TCP/IP only CallAgain leads to another attempt. A Modem function in the options replaces
// both the telephony and the direct serial path.
UucpTransportRun::Step UucpTransportRun::Connect(const HostRecord& host) {
  line_.Line = nullptr;
  line_.ReceiveBuffer.clear();
  const bool modem = ConnectKindOf(host) == ConnectKind::Modem;
  if (modem && !options_.Modem) return UsesTelephony() ? ConnectTapi(host) : ConnectModem(host);
  if (modem) {
    Show("Initializing modem...");
    ConnectResult r = options_.Modem(host, line_);
    if (line_.CancelRequested) return Step::HangUp;
    return r == ConnectResult::Ok ? Step::Login : ModemNotInitialized();
  }
  ShowAndLog("Connecting via TCP/IP...");
  tcp_->TakeInput();
  ConnectionContext ctx;
  ctx.Line = tcp_.get();
  ctx.Dialer = dialer_;
  ctx.LookUp = options_.LookUp;
  ctx.Cancelled = [this] { return line_.CancelRequested; };
  if (options_.View != nullptr) ctx.ShowMessage = [this](const std::string& t) { Show(t); };
  ctx.Pause = [this](double s) { Wait(s); };
  ctx.ScrambleKey = ScrambleKey();
  ConnectResult r = ConnectUsingTcpIp(host, ctx);
  // The line is attached whatever the result. Until here it is null, so the pauses made during the
  // connect do not look at the state of this socket.
  line_.Line = tcp_.get();
  // A cancel outranks the result, even a successful one, so no login starts after it.
  if (line_.CancelRequested) return Step::HangUp;
  if (r == ConnectResult::Ok) return Step::Login;
  return r == ConnectResult::CallAgain ? Step::Retry : Step::HangUp;
}

// Returns HangUp and not Retry, so a modem that cannot be set up ends this host's turn whatever
// its CallRetries says.
UucpTransportRun::Step UucpTransportRun::ModemNotInitialized() {
  Beep();
  ShowAndLog("Failed to initialize modem...");
  Wait(1);
  return Step::HangUp;
}

bool UucpTransportRun::UsesTelephony() const { return Process().OsVersionLevel >= 4.0f; }

// Besides building the context this switches line_ to the serial line, so it must be called before
// any modem work. The functions in it capture this object, and TapiControl keeps a copy of the
// context after a dial.
ModemContext UucpTransportRun::ModemLine() {
  ModemContext modem;
  modem.Com = com_.get();
  modem.Line = &line_;
  if (options_.View != nullptr) modem.ShowMessage = [this](const std::string& t) { Show(t); };
  modem.Pause = [this](double s) { Wait(s); };
  line_.Line = serial_.get();
  return modem;
}

UucpTransportRun::Step UucpTransportRun::ConnectTapi(const HostRecord& host) {
  Show("Initializing modem...");
  ModemContext modem = ModemLine();
  ConnectResult r = CallUsingTapi(host, *tapi_, modem);
  // CallUsingTapi returns Ok on a cancel, so this test has to come before the result is read.
  if (line_.CancelRequested) return Step::HangUp;
  if (r == ConnectResult::Ok) return Step::Login;
  // Busy also stands for a disconnected call. A time-out or a refused dial is not retried on this
  // path.
  return r == ConnectResult::Busy ? Step::Retry : Step::HangUp;
}

UucpTransportRun::Step UucpTransportRun::ConnectModem(const HostRecord& host) {
  Show("Initializing modem...");
  ModemContext modem = ModemLine();
  ConnectResult r = InitModem(host, modem);
  if (line_.CancelRequested) return Step::HangUp;
  if (r != ConnectResult::Ok) return ModemNotInitialized();
  r = CallModem(host, modem);
  // The port may still be open here; HangUp closes it.
  if (line_.CancelRequested) return Step::HangUp;
  if (r == ConnectResult::Ok) return Step::Login;
  // Every failed dial is retried on this path, including a time-out; only the message differs.
  switch (r) {
    case ConnectResult::Busy: Show("Line is busy..."); break;
    case ConnectResult::NoDialTone: Show("No dialtone..."); break;
    case ConnectResult::NoAnswer: Show("No answer..."); break;
    default: Show("Timed out waiting for connection..."); break;
  }
  Wait(1);
  ClosePort();
  return Step::Retry;
}

void UucpTransportRun::ClosePort() {
  if (com_->IsOpen()) com_->Close();
}

// Runs the login script and, only if it ends as Done without a cancel, the session. Script
// failures end the host's turn; Retry can come from the session result alone.
UucpTransportRun::Step UucpTransportRun::LoginAndSession(const HostRecord& host) {
  ScriptContext script;
  script.Line = &line_;
  SetScriptVariables(script, HostScriptVariables(host, ScrambleKey()));
  script.ScriptPath = JoinPath(Settings().HostSpoolDir, TrimPadding(host.ScriptFileName));
  script.SilentMode = options_.SilentMode;
  script.LogScript = [](const std::string& t) { LogScript(t); };
  script.ComLog = [](const std::string& caption, const std::string& bytes) { ComLog(caption, bytes); };
  if (options_.View != nullptr) script.ShowMessageLine = [this](const std::string& t) { Show(t); };
  script.ShowCriticalBox = [](const std::string& t) { ShowMessage(t, MessageIcon::Critical); };
  script.Beep = [] { Beep(); };
  script.ReportError = [](int number, const std::string& procedure) {
    ErrorEpilogue(procedure, number, "Unexpected error");
  };
  // The flag lives in the local script context, so the pointer is set just for the call and
  // cleared after it; otherwise a later Cancel would write to an object that is gone.
  activeScriptFlag_ = &script.ScriptCancelled;
  const ScriptResult r = RunScript(script);
  activeScriptFlag_ = nullptr;
  // A cancel ends the script with error 4, told below as a cancel; a
  // script that still ran to its end starts no session.
  if ((line_.CancelRequested || scriptCancelled_) && r == ScriptResult::Done) return Step::HangUp;

  if (r == ScriptResult::Halt) {
    Show("Halt encountered...");
    UucpLog("Halt encoutered! Closing this session...");
    Wait(1);
    return Step::HangUp;
  }
  // The run reports -1 with its time-out text.
  if (r == ScriptResult::FileMissing) {
    Show("Script has timed out...");
    UucpLog("Script has timed out! Closing this session...");
    Wait(1);
    return Step::HangUp;
  }
  // A cancel the user asked for is no error: a plain line, no box to
  // answer before the line is hung up.
  if (r == ScriptResult::TerminatedByUser && (line_.CancelRequested || scriptCancelled_)) {
    Show(kCancelledText);
    UucpLog(std::string(kCancelledText) + " Closing this session...");
    LogScript(ScriptErrorText(r));
    return Step::HangUp;
  }
  // A script ended by the user without a recorded cancel is reported here as an error too. A
  // silent run logs the text, since nobody is there to close a box.
  if (r != ScriptResult::Done) {
    std::string text(ScriptErrorText(r));
    LogScript(text);
    std::string report = "Error in script: " + std::to_string(ErrorNumber(r)) + "\r\n" + text;
    if (options_.SilentMode) LogBoxText(report);
    else ShowMessage(report, MessageIcon::Critical);
    return Step::HangUp;
  }

  Show("Login Ok...");
  std::function<void(const std::string&)> show;
  if (options_.View != nullptr) show = [this](const std::string& t) { Show(t); };
  const SessionResult s = options_.Session(line_, host, *stats_, show);
  Wait(1);
  // Results that another call may cure return Retry, after a second pause; a finished, refused or
  // cancelled session ends the host's turn, as does a time-out.
  switch (s) {
    case SessionResult::Ok:
    case SessionResult::Refused:
    case SessionResult::SocketClosed:
    case SessionResult::Cancelled: return Step::HangUp;
    case SessionResult::CallAgain:
    case SessionResult::CarrierLost:
    case SessionResult::FilesRefused:
    case SessionResult::TooManyErrors:
    case SessionResult::RemoteClosed: Wait(1); return Step::Retry;
    case SessionResult::TimedOut: ShowAndLog("Timed out..."); return Step::HangUp;
    default: UucpLog("Undefined UUCP error..." + std::to_string(static_cast<int>(s))); return Step::HangUp;
  }
}

// Ends the host's turn on every path, including calls that never connected, so each closing step
// must cope with a line that is already down. After a cancel the waits here end early.
void UucpTransportRun::HangUp(const HostRecord& host) {
  Wait(1);
  Show("Hanging up...");
  Wait(1);
  const bool modem = ConnectKindOf(host) == ConnectKind::Modem;
  if (!modem) {
    // The socket is closed before the dialer hangs up the connection beneath it.
    if (tcp_->State() >= 2) tcp_->Close();
    dialer_->HangUp();
  }
  UucpLog("-");
  const bool telephony = UsesTelephony();
  if (!modem || telephony) UucpLog(".");
  if (modem && telephony) {
    UucpLog("Hanging up TAPI...");
    // This attaches the serial line again, which a retry may have detached, and gives HangUpTapi
    // the cancel flag and the pause.
    ModemContext line = ModemLine();
    HangUpTapi(host, *tapi_, line);
    // HangUpTapi can return with the port still open, as when a request kept running through all
    // its attempts, so the port is closed here regardless.
    ClosePort();
  } else if (modem && com_->IsOpen()) {
    UucpLog("Closing port...");
    com_->Close();
  }
  UucpLog("..");
  Wait(2);
  UucpLog("...");
  line_.Line = nullptr;
}

}  // namespace ravenpost
