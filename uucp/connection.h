// The connection methods of the per-host run over TCP/IP: a host look-up,
// then either the connection that is already there or a dial-up first,
// then a TCP connect to the host's UUCP port. Failures come back as the
// small result codes below, each logged to uucp.log and shown on the
// transport window's message line; socket failures that cannot get better
// by calling again (host not found, a bad port) end with 11.
#pragma once

#include <functional>
#include <string>

#include "common/hostdb.h"
#include "uucp/connectresult.h"

namespace ravenpost {

class DialUp;
class TcpLine;

inline constexpr int kFirstRasError = 600;
inline constexpr int kLastRasError = 750;

// Message tables.
std::string RasErrorText(int code);  // "Undocumented RAS-error :" + code when there is none
std::string RasStateName(int state);
int SocketMessageIndex(int number);  // -1 outside the three number ranges
std::string SocketMessage(int number);

// A TcpHost of digits and exactly three dots is an address, anything else
// a name.
bool IsDottedAddress(const std::string& host);
// The host's look-up time in seconds: 2 when unset, at most 30.
int LookupSeconds(const HostRecord& host);
int DialSeconds(const HostRecord& host);
int UucpPortOf(const HostRecord& host);
// "Do not use active connection" (1 or -1; other values count as off).
bool NoActiveConnectionSet(const HostRecord& host);

// The address `name` resolves to within `seconds`, empty when it does
// not; ends early (empty) when `cancelled` holds.
using HostLookup =
    std::function<std::string(const std::string& name, double seconds, const std::function<bool()>& cancelled)>;
std::string LookUpHost(const std::string& name, double seconds, const std::function<bool()>& cancelled);

struct ConnectionContext {
  TcpLine* Line = nullptr;
  DialUp* Dialer = nullptr;                             // none: a host that is not found cannot be dialled (error 623)
  HostLookup LookUp;                                    // empty: LookUpHost
  std::function<bool()> Cancelled;                      // the run's CancelRequested
  std::function<void(const std::string&)> ShowMessage;  // the message line; empty when silent
  std::function<void(double)> Pause;                    // empty: a Pause that ends on cancel
  std::string ScrambleKey;                              // for RasPassword
};

// `ConnectUsingTcpIp`: Ok with context.Line connected, or NotPossible,
// CallAgain, DialError, Failed (time-out) or Cancelled.
ConnectResult ConnectUsingTcpIp(const HostRecord& host, ConnectionContext& context);

}  // namespace ravenpost
