// The byte line under the UUCP transport and the login script.
//
// A ByteLine is the connection itself (a TCP socket or a serial port);
// UucpLine is the per-session state on top of it: the bytes received and not
// yet consumed, and the cancel flag of the run. The g protocol, the
// handshake and the script interpreter only ever talk to these two, so they
// never know which kind of line they run on: a closed socket and a dropped
// carrier both reach them as a lost line. Waiting always blocks in the line
// (an event loop with a deadline in the real lines); nothing spins.
#pragma once

#include <string>
#include <string_view>

namespace ravenpost {

// Why a line is gone; each kind has its own result and log text upstream.
enum class LineLoss {
  None,          // the line is up
  RemoteClosed,  // the far end closed the connection
  CarrierLost,   // carrier dropped, or the device hung up
};

class ByteLine {
 public:
  virtual ~ByteLine() = default;

  // Queues bytes for sending; never blocks for long.
  virtual void Write(std::string_view bytes) = 0;
  // Everything that has arrived since the last call (emptied when taken).
  virtual std::string TakeInput() = 0;
  // The same, appended to `buffer`.
  virtual void TakeInputInto(std::string& buffer) { buffer += TakeInput(); }
  // True while input is waiting to be taken.
  virtual bool InputWaiting() const = 0;
  // Lets pending events run and blocks until input is waiting, the line
  // is lost or `seconds` have passed, whichever comes first.
  virtual void WaitForInput(double seconds) = 0;
  // Drops what has arrived and not been taken, also what still sits in the
  // device (a modem's echo, a stale answer).
  virtual void DiscardInput() { TakeInput(); }

  // None while the line is up.
  virtual LineLoss Loss() const = 0;
  // Nothing more can come (a closed socket, a serial device that hung up or
  // a port no longer open); unlike a low carrier, which a modem has before
  // its connect.
  virtual bool Gone() const { return Loss() == LineLoss::RemoteClosed; }

  // Monotonic seconds; every protocol and script timer reads this clock so a
  // test line can run on simulated time.
  virtual double Seconds() const = 0;
};

// `UucpLine` of the session: the line and what was received from it.
struct UucpLine {
  ByteLine* Line = nullptr;
  std::string ReceiveBuffer;  // received, not yet consumed; shared by handshake and script
  bool CancelRequested = false;

  // No line yet (between calls) is not a lost one.
  LineLoss Loss() const { return Line == nullptr ? LineLoss::None : Line->Loss(); }
  bool Lost() const { return Loss() != LineLoss::None; }

  // `PollLineInput`: moves what has arrived to the end of ReceiveBuffer.
  // Returns the bytes moved (callers log them to com.log).
  std::string PollLineInput();
  // The same without handing the bytes back: the packet layer's way.
  void MoveLineInput();
  // Empties ReceiveBuffer and the line's waiting input.
  void DiscardInput();
};

}  // namespace ravenpost
