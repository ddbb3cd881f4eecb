// The byte line under the UUCP transport and the login script.
//
// A ByteLine is the connection itself (a TCP socket, later a serial port);
// UucpLine is the per-session state on top of it: the bytes received and not
// yet consumed, and the cancel flag of the run. The g protocol, the
// handshake and the script interpreter only ever talk to these two, so they
// never know which kind of line they run on. Waiting always blocks in the
// line (an event loop with a deadline in the real lines); nothing spins.
#pragma once

#include <string>
#include <string_view>

namespace ravenpost {

class ByteLine {
 public:
  virtual ~ByteLine() = default;

  // Queues bytes for sending; never blocks for long.
  virtual void Write(std::string_view bytes) = 0;
  // Everything that has arrived since the last call (emptied when taken).
  virtual std::string TakeInput() = 0;
  // True while input is waiting to be taken.
  virtual bool InputWaiting() const = 0;
  // Lets pending events run and blocks until input is waiting, the line
  // closes or `seconds` have passed, whichever comes first.
  virtual void WaitForInput(double seconds) = 0;

  // True for a socket, false for a serial port.
  virtual bool IsTcp() const = 0;
  // The socket was closed by the remote (TCP only).
  virtual bool Closed() const = 0;
  // Carrier detect (serial only; a TCP line always reports true).
  virtual bool CarrierPresent() const = 0;

  // Monotonic seconds; every protocol and script timer reads this clock so a
  // test line can run on simulated time.
  virtual double Seconds() const = 0;
};

// `UucpLine` of the session: the line and what was received from it.
struct UucpLine {
  ByteLine* Line = nullptr;
  std::string ReceiveBuffer;  // received, not yet consumed; shared by handshake and script
  bool CancelRequested = false;

  bool UseTcp() const { return Line != nullptr && Line->IsTcp(); }
  bool SocketClosed() const { return Line != nullptr && Line->IsTcp() && Line->Closed(); }

  // `PollLineInput`: moves what has arrived to the end of ReceiveBuffer.
  // Returns the bytes moved (callers log them to com.log).
  std::string PollLineInput() {
    if (Line == nullptr || !Line->InputWaiting()) return {};
    std::string chunk = Line->TakeInput();
    ReceiveBuffer += chunk;
    return chunk;
  }
};

}  // namespace ravenpost
