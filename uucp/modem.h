// The modem connection of the per-host run: a Hayes-style modem on the
// serial port driven with AT commands. InitModem opens and sets the port and
// brings the modem to a known state; CallModem dials and waits for the
// connect and the carrier. Each modem answer is matched within a bounded
// buffer, and every wait blocks in the event loop with a deadline.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/hostdb.h"
#include "line/byteline.h"
#include "uucp/connectresult.h"

namespace ravenpost {

class ComControl;

// Modem answers are looked for in the newest kModemMatchBound bytes.
inline constexpr std::size_t kModemMatchBound = 4096;

// `RemoveCaret`: "^" + c stands for the control character c - 64 when the
// upper-cased c is "A".."_"; any other pair disappears, as does a final "^".
std::string RemoveCaret(std::string_view text);

// The serial settings text of the host ("9600,N,8,1").
std::string ModemLineSettings(const HostRecord& host);

struct ModemContext {
  ComControl* Com = nullptr;
  // Line over Com (a SerialLine), ReceiveBuffer and the run's cancel flag.
  UucpLine* Line = nullptr;
  std::function<void(const std::string&)> ShowMessage;  // the message line; empty when silent
  std::function<void(double)> Pause;                    // empty: a Pause that ends on cancel
  std::function<void(const std::string&)> Log;          // empty: uucp.log
};

// `SendWaitFor`: empties the receive buffer and the line's waiting input,
// writes `text`, then waits until the received data end with `expected`
// (Ok), the run is cancelled or the socket closed (Ok), or `timeoutSeconds`
// pass (Failed). Nothing is written on a closed socket (Ok). A serial line
// without carrier (a modem before its connect) is no reason to stop.
ConnectResult SendWaitFor(UucpLine& line, std::string_view text, std::string_view expected, double timeoutSeconds);

// `InitModem` (serial variant): Ok with the port open, or Failed with it
// closed. An open port (error 8005) is reported and counts as ready. The
// port uses RTS/CTS when the host's strings switch the modem to it. A
// device that hangs up ends it at once ("Lost carrier..."); a run-time
// error is reported as "Proc:InitModem" and fails it (so for the others).
ConnectResult InitModem(const HostRecord& host, ModemContext& context);
// The modem commands of InitModem on a port already open: Ok, or Failed
// with the port closed.
ConnectResult PrepareModem(const HostRecord& host, ModemContext& context);
// `CallModem`: Ok with carrier (what followed the connect text stays in
// ReceiveBuffer), Busy, NoDialTone, NoAnswer or Failed (time-out or cancel).
ConnectResult CallModem(const HostRecord& host, ModemContext& context);

}  // namespace ravenpost
