// `ConnectUsingTcpIp`: look the host up, dial up when it cannot be reached
// and the host allows it, then connect the TCP line. Every wait blocks in
// the event loop with a deadline and ends early on cancel. Socket errors
// that calling again cannot mend (name not found, bad port) end with 11
// and an error-log line; the others with -7.
#include "uucp/connection.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>

#include <memory>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/scramble.h"
#include "components/components.h"
#include "uucp/dialup.h"
#include "line/tcpline.h"

namespace ravenpost {

namespace {

constexpr const char* kProc = "Proc:ConnectUsingTcpIp";

// One connection attempt. It keeps references to the host record and the context, so both must
// outlive it; ConnectUsingTcpIp builds it for a single Run.
class Connector {
 public:
  Connector(const HostRecord& host, ConnectionContext& context)
      : host_(host), ctx_(context), tcpHost_(TrimPadding(host.TcpHost)) {}

  ConnectResult Run() {
    ConnectResult result = Connect();
    // A failure other than a time-out gives the operator time to read it.
    if (result != ConnectResult::Ok && result != ConnectResult::Failed) Wait(2);
    return result;
  }

 private:
  ConnectResult Connect() {
    Say("Searching: " + tcpHost_);
    Wait(0.5);
    HostLookup lookUp = ctx_.LookUp ? ctx_.LookUp : LookUpHost;
    std::string address = lookUp(tcpHost_, LookupSeconds(host_), [this] { return Cancelled(); });
    // A cancelled look-up can also come back empty, so this test must come before the address is
    // judged; otherwise a cancel would start a dial-up.
    if (Cancelled()) return ConnectResult::Cancelled;
    // The address serves only as proof that the host can be found and for the message;
    // ConnectSocket hands the host name itself to the line.
    if (!address.empty()) {
      Say("Host already available: " + address);
      Wait(1);
      if (NoActiveConnectionSet(host_)) {
        Say("Using available connection is disabled...");
        Wait(1);
        return ConnectResult::NotPossible;
      }
    } else if (ConnectResult r = DialUp(); r != ConnectResult::Ok) {
      return r;
    }
    return ConnectSocket();
  }

  ConnectResult DialUp() {
    int error = kRasEntryMissing;
    if (ctx_.Dialer != nullptr) {
      std::string password = ScramblePassword("D", ctx_.ScrambleKey, TrimPadding(host_.RasPassword));
      error = ctx_.Dialer->Dial(TrimPadding(host_.RasEntry), TrimPadding(host_.RasUser), password);
    }
    auto deadline = Clock::now() + std::chrono::seconds(DialSeconds(host_));
    int shown = -1;
    for (;;) {
      RasStatus status = ctx_.Dialer != nullptr ? ctx_.Dialer->Status() : RasStatus{};
      // An error from Dial itself takes precedence over the one in the status. Errors and the
      // authenticated state are both examined before cancel and deadline, so a link that comes up
      // at the last moment still counts as Ok.
      if (error == 0) error = status.Error;
      if (error != 0) {
        Say(RasErrorText(error));
        bool worthCall = error == kRasLineBusy || error == kRasVoiceAnswer || error == kRasNoCarrier ||
                         error == kRasNoDialtone;
        return worthCall ? ConnectResult::CallAgain : ConnectResult::DialError;
      }
      if (status.State == kRasAuthenticated) {
        Show("Authenticated!");
        UucpLog(RasStateName(status.State));
        Wait(1);
        return ConnectResult::Ok;
      }
      // State 0 is not announced, and shown keeps a state from being repeated when the loop wakes
      // for another reason.
      if (status.State > 0 && status.State != shown) {
        Say(RasStateName(status.State));
        shown = status.State;
      }
      if (Cancelled()) {
        UucpLog("User cancel...");
        return ConnectResult::Cancelled;
      }
      if (Clock::now() >= deadline) {
        UucpLog("Timeout while connecting via RAS...");
        return ConnectResult::Failed;
      }
      // Sleeps until something differs from the status taken at the top of this pass; the loop
      // then starts over and judges the new status there. Past the deadline one more pass runs,
      // which ends in Failed if nothing has changed.
      WaitUntil(deadline, [&] {
        RasStatus now = ctx_.Dialer != nullptr ? ctx_.Dialer->Status() : RasStatus{};
        return Cancelled() || now.Error != 0 || now.State != status.State;
      });
    }
  }

  ConnectResult ConnectSocket() {
    Say("Trying to connect to: " + tcpHost_);
    int port = UucpPortOf(host_);
    if (port <= 0 || port > 65535) return Raised(kErrAddressNotAvailable);
    TcpLine& line = *ctx_.Line;
    int rc = line.Connect(tcpHost_, static_cast<std::uint16_t>(port));
    if (rc == kErrSocketNotClosed) {
      line.Close();
      rc = line.Connect(tcpHost_, static_cast<std::uint16_t>(port));
    }
    if (rc != 0) return Raised(rc);
    line.WaitConnected(DialSeconds(host_));
    if (line.Connected()) {
      Say("Connected to: " + tcpHost_);
      Wait(1);
      UucpLog("Connected!");
      return ConnectResult::Ok;
    }
    // Read before the Close calls below. A 0 means that the wait ended without a socket error,
    // which leaves cancel or time-out as the result.
    int e = line.ErrorNumber();
    // A name that does not resolve and a port that cannot be used are what
    // the socket component raises when they are set; calling again is no use.
    if (e == kErrHostNotFound || e == kErrAddressNotAvailable) {
      line.Close();
      return Raised(e);
    }
    if (e != 0) {
      line.Close();
      Say("Winsock reports: " + SocketMessage(e));
      return ConnectResult::DialError;
    }
    line.Close();
    if (Cancelled()) {
      UucpLog("User cancel...");
      return ConnectResult::Cancelled;
    }
    UucpLog("Timeout while connecting TCP/IP...");
    return ConnectResult::Failed;
  }

  // Whatever number is passed here gives NotPossible. That includes an error Connect returns at
  // once, while one that shows up during the wait gets here only for the two numbers tested in
  // ConnectSocket.
  ConnectResult Raised(int number) {
    std::string text;
    if (number == kErrHostNotFound) text = "Winsock reports, host: " + tcpHost_ + " not found!";
    else if (number == kErrAddressNotAvailable)
      text = "Winsock reports :" + SocketMessage(number) + ". Specified 'Port number' is probably not valid.";
    else text = "Winsock reports :" + SocketMessage(number);
    Say(text);
    ReportError(number, kProc, text, "Ravenpost continues...");
    return ConnectResult::NotPossible;
  }

  bool Cancelled() const { return ctx_.Cancelled && ctx_.Cancelled(); }
  void Show(const std::string& text) const {
    if (ctx_.ShowMessage) ctx_.ShowMessage(text);
  }
  void Say(const std::string& text) const {
    UucpLog(text);
    Show(text);
  }
  // A Pause in the context replaces the built-in wait entirely, so ending early on cancel is then
  // up to that function.
  void Wait(double seconds) const {
    if (ctx_.Pause) ctx_.Pause(seconds);
    else WaitFor(seconds, [this] { return Cancelled(); });
  }

  const HostRecord& host_;
  ConnectionContext& ctx_;
  std::string tcpHost_;
};

}  // namespace

// Only the characters are examined, not the numbers between the dots: three dots alone pass, two
// dots with digits do not, and an empty string fails for want of dots.
bool IsDottedAddress(const std::string& host) {
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

int LookupSeconds(const HostRecord& host) {
  if (host.HostLookupTimeout <= 0) return kDefaultLookupSeconds;
  return host.HostLookupTimeout > kMaxLookupSeconds ? kMaxLookupSeconds : host.HostLookupTimeout;
}

int DialSeconds(const HostRecord& host) { return host.DialTimeout > 0 ? host.DialTimeout : kDefaultDialSeconds; }

// Port 40000 is stored as -25536 and the cast brings it back. A stored 0 stays 0 and is turned
// down by ConnectSocket.
int UucpPortOf(const HostRecord& host) {
  // The field is 16-bit signed: ports above 32767 are stored negative.
  int port = static_cast<std::uint16_t>(host.UucpPort);
  return port;
}

bool NoActiveConnectionSet(const HostRecord& host) {
  return host.NoActiveConnection == 1 || host.NoActiveConnection == -1;
}

std::string LookUpHost(const std::string& name, double seconds, const std::function<bool()>& cancelled) {
  if (name.empty()) return {};
  QHostAddress literal;
  if (literal.setAddress(QString::fromLatin1(name.c_str()))) return literal.toString().toStdString();
  // The callback owns shares of both values, so they do not depend on this function's stack frame.
  // The receiver ends with the function, after which Qt delivers nothing more to it.
  auto found = std::make_shared<std::string>();
  auto done = std::make_shared<bool>(false);
  QObject receiver;
  // An IPv4 address replaces whatever was found before; another kind is taken only while nothing
  // is held. From one IPv6 address followed by two IPv4 ones the second IPv4 is the result. A
  // failed look-up has no addresses and leaves the text empty.
  int id = QHostInfo::lookupHost(QString::fromLatin1(name.c_str()), &receiver, [found, done](const QHostInfo& info) {
    *done = true;
    for (const QHostAddress& a : info.addresses())
      if (a.protocol() == QAbstractSocket::IPv4Protocol || found->empty()) *found = a.toString().toStdString();
  });
  WaitFor(seconds, [&] { return *done || (cancelled && cancelled()); });
  if (!*done) QHostInfo::abortHostLookup(id);
  return *found;
}

ConnectResult ConnectUsingTcpIp(const HostRecord& host, ConnectionContext& context) {
  // ConnectSocket dereferences Line without a test of its own and relies on this one.
  if (context.Line == nullptr) return ConnectResult::NotPossible;
  return Guarded(kProc, ConnectResult::NotPossible, [&] { return Connector(host, context).Run(); });
}

}  // namespace ravenpost
