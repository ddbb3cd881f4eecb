// Results of the connection methods (the modem, the telephony call and
// TCP/IP): the per-host run reads them to choose between the login, a new
// call and the hang-up.
#pragma once

#include <iosfwd>

namespace ravenpost {

enum class ConnectResult : int {
  Ok = 0,    // connected (a modem with carrier)
  Busy = 1,  // modem or telephony: busy, or the call was disconnected
  NoDialTone = 2,
  NoAnswer = 3,
  Failed = -1,       // time-out; InitModem also for a port that cannot be opened
  Cancelled = -5,    // during the host look-up
  DialError = -7,    // a dial-up or telephony error not worth a new call
  NotPossible = 11,  // host not found, a bad port, the active connection not to be used
  CallAgain = 12,    // a dial-up failure worth a new call (busy line, no carrier, ...)
};

// A result's name for the logs.
const char* ResultName(ConnectResult r);
std::ostream& operator<<(std::ostream& out, ConnectResult r);

}  // namespace ravenpost
