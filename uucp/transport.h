// The transport run: sort the internal mail, call every activated remote
// host in index order (connect, login script, one UUCP session, hang-up,
// and a new call when the failure is worth it), then deliver what came in.
// Progress and the Cancel button sit behind TransportView, so the run
// works with a window, with a test double, or silent ("/S") with none.
// A host that fails ends its own turn only; the incoming sort always runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/hostdb.h"
#include "line/byteline.h"
#include "uucp/connectresult.h"

namespace ravenpost {

struct UucpStatistics;

// Counts a LineEvent of the serial component into the session statistics
// (1001 breaks, 1004 framing, 1006 overrun, 1008 receive buffer overflow,
// 1009 parity, 1010 transmit buffer full; other codes are ignored). The
// counters stop at their 16-bit limit.
void CountLineEvent(UucpStatistics& statistics, int code);

class ComControl;
class DialUp;
class GuardedTimer;
class SerialLine;
class TapiControl;
struct ModemContext;
class TcpLine;
struct UucpStatistics;
enum class SessionResult : int;

// Results of LoadTransportHosts beside a run-time error number.
inline constexpr int kHostsLoaded = 0;
inline constexpr int kNoHostRegistered = -1;

// The transport window as the run sees it. Every member does nothing by
// default, so a view shows only what it cares about.
class TransportView {
 public:
  virtual ~TransportView() = default;
  virtual void ShowHost(const std::string& /*text*/) {}     // HostInProgress
  virtual void ShowMessage(const std::string& /*text*/) {}  // the message line
  virtual void ShowRate(const std::string& /*text*/) {}     // Bps
  // FileProgress: the records of the file being sent; the bar takes the
  // place of "Receiving...".
  virtual void ShowFileProgress(int /*minimum*/, int /*maximum*/, int /*value*/) {}
  // FileSizeNa: "Receiving..." in place of the bar while files come in.
  virtual void ShowReceiving() {}
  // The view's Cancel button calls UucpTransportRun::Cancel.
};

// Where the run reaches the main program; each may stay empty.
struct TransportHooks {
  std::function<void(bool running)> ScheduleTimerRunning;
  std::function<void(int panel, const std::string& text)> StatusText;  // not called when silent
  std::function<void()> ClearPriorityRun;                              // at the start of the run
  std::function<void()> RunEnded;                                      // "0" to Dropgate, TransportDue cleared
  std::function<void()> ReloadSchedule;                                // "/E"
};

// The session after the login; the UUCP session by default. Gets the
// run's statistics for the rate display and the view's message line.
using SessionRunner = std::function<SessionResult(UucpLine& line, const HostRecord& host, UucpStatistics& statistics,
                                                  const std::function<void(const std::string&)>& showMessage)>;
// A modem call in place of the serial port's (tests); empty: InitModem and
// CallModem on the host's port.
using ModemConnector = std::function<ConnectResult(const HostRecord& host, UucpLine& line)>;

struct TransportOptions {
  bool SilentMode = false;
  bool ReloadScheduleAfterRun = false;  // "/E"
  TransportView* View = nullptr;        // none when silent
  TransportHooks Hooks;
  SessionRunner Session;  // empty: UucpTransfer
  ModemConnector Modem;
  DialUp* Dialer = nullptr;  // empty: the PPP layer of the settings
  // Waits of the run (ending early on cancel or a closed socket); empty:
  // the event pump. Tests record the asked seconds here.
  std::function<void(double seconds)> Pause;
  // Host look-up for ConnectUsingTcpIp; empty: DNS.
  std::function<std::string(const std::string&, double, const std::function<bool()>&)> LookUp;
  bool SortMail = true;  // the internal and incoming sorts around the calls
};

// `LoadTransportHosts`: the records of HOSTSIDX.DB2's entries in use, in
// index order. kHostsLoaded, kNoHostRegistered, or a run-time error number
// (reported).
int LoadTransportHosts(std::vector<HostRecord>& hosts);

class UucpTransportRun {
 public:
  explicit UucpTransportRun(TransportOptions options);
  ~UucpTransportRun();
  UucpTransportRun(const UucpTransportRun&) = delete;
  UucpTransportRun& operator=(const UucpTransportRun&) = delete;

  // `UUCPTransport`: the whole run.
  void UUCPTransport();
  // `CallAllHosts`: the per-host loop.
  void CallAllHosts();
  // The Cancel button: ends the current host at its next wait and skips
  // the hosts after it.
  void Cancel();
  bool CancelRequested() const { return line_.CancelRequested; }
  bool Running() const { return running_; }

  // How often each host setup was called in the last run (tests, logs).
  const std::vector<std::pair<std::string, int>>& Calls() const { return calls_; }

 private:
  enum class Step { Connect, Login, Retry, HangUp };
  void CallHost(const HostRecord& host);
  Step Connect(const HostRecord& host);
  Step ConnectModem(const HostRecord& host);
  Step ConnectTapi(const HostRecord& host);
  Step ModemNotInitialized();  // beep, the line, a pause, hang up
  ModemContext ModemLine();
  bool UsesTelephony() const;
  void ClosePort();
  Step LoginAndSession(const HostRecord& host);
  void HangUp(const HostRecord& host);
  void Wait(double seconds);
  void Show(const std::string& text) const;
  void ShowAndLog(const std::string& text) const;
  void Status(const std::string& text) const;
  void RateTick();

  TransportOptions options_;
  std::unique_ptr<TcpLine> tcp_;
  std::unique_ptr<ComControl> com_;
  std::unique_ptr<SerialLine> serial_;
  std::unique_ptr<TapiControl> tapi_;
  std::unique_ptr<DialUp> ownDialer_;
  DialUp* dialer_ = nullptr;
  std::unique_ptr<UucpStatistics> stats_;
  std::unique_ptr<GuardedTimer> rateTimer_;
  UucpLine line_;
  bool scriptCancelled_ = false;
  bool* activeScriptFlag_ = nullptr;  // the running script's ScriptCancelled
  bool running_ = false;
  std::vector<std::pair<std::string, int>> calls_;
};

// The run of the main program and of ravenpostctl: one UucpTransportRun
// with the settings' choices.
void UUCPTransport(TransportOptions options);

}  // namespace ravenpost
