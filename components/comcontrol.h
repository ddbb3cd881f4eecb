// The serial component `ComControl`: one serial port on the program's event
// loop. Port n (1-16) is the device the setting "ComDevice"n of section
// "Ports" names, /dev/ttyS(n-1) by default. Settings and port number are
// given while the port is closed; changing them on an open port is error
// 8005. Received bytes wait in a bounded buffer until read; every byte value
// passes unchanged both ways.
//
// Carrier: the DCD line. A device that cannot report its modem lines (a
// pseudo-terminal) has carrier while it is open; a hang-up of the device
// (end of file, EIO) is carrier lost, and the port lets its device go at
// once (it stays open to its users until Close), since a hung-up device
// keeps reporting end of file and would wake every wait.
// Closing the port drops DTR, which hangs a modem up; the same device is
// opened again only after the setting ModemReopenDelay, so a modem sees the
// drop however soon the next call comes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravenpost {

// Error numbers of the serial component.
inline constexpr int kErrInvalidSettings = 380;  // "Invalid property value"
inline constexpr int kErrInvalidPort = 8002;     // no such port or device
inline constexpr int kErrPortAlreadyOpen = 8005;
inline constexpr int kErrPortUnavailable = 8010;  // in use or not permitted
inline constexpr int kErrPortNotOpen = 8012;

// `EventCode`s of LineEvent that the session statistics count.
inline constexpr int kComEventBreak = 1001;
inline constexpr int kComEventFraming = 1004;
inline constexpr int kComEventOverrun = 1006;
inline constexpr int kComEventRxOverflow = 1008;
inline constexpr int kComEventRxParity = 1009;
inline constexpr int kComEventTxFull = 1010;

// The line-condition counters of a UART (TIOCGICOUNT). Qt 6 reports none
// of these conditions; a device that keeps no counters (a pseudo-terminal,
// most USB adapters) reports nothing.
struct LineCounters {
  int Breaks = 0, Framing = 0, Overrun = 0, Parity = 0, BufferOverrun = 0;
};
// The events that lie between two readings: each code with how often it
// occurred (a counter that went back, a device reset, counts nothing).
std::vector<std::pair<int, int>> LineEventsBetween(const LineCounters& before, const LineCounters& after);

// The text of a serial error number ("Port is already open", ...).
std::string ComErrorText(int number);
// The device of port n: setting "ComDevice"n in "Ports", else that row's
// default in the settings table; empty for a port outside the table.
std::string ComDevicePath(int portNumber);

class ComControl {
 public:
  // Bytes held for ReadAll at most; beyond, the oldest go and LineEvent
  // reports a receive buffer overflow.
  static constexpr std::size_t kInputBound = 256 * 1024;
  // Bytes queued for sending at most; beyond, Write waits for the device.
  static constexpr std::size_t kOutputBound = 64 * 1024;

  ComControl();
  ~ComControl();
  ComControl(const ComControl&) = delete;
  ComControl& operator=(const ComControl&) = delete;

  // `LineSettings` ("9600,N,8,1"): 0, kErrPortAlreadyOpen or kErrInvalidSettings.
  int SetLineSettings(const std::string& settings);
  const std::string& LineSettings() const { return settings_; }
  // `PortNumber` (1-16): 0, kErrPortAlreadyOpen or kErrInvalidPort.
  int SetPortNumber(int number);
  int PortNumber() const { return port_; }
  // RTS/CTS flow control, to match a modem told to use it (&K3 and the
  // like): 0 or kErrPortAlreadyOpen. Off by default.
  int SetHardwareFlowControl(bool on);
  bool HardwareFlowControl() const { return hardwareFlow_; }

  // `IsOpen` := true: 0 or an error number (ErrorText() tells more). A
  // device closed less than ModemReopenDelay seconds ago is waited for
  // first; WakeWhen ends that wait early (kErrPortUnavailable).
  int Open();
  std::function<bool()> WakeWhen;
  // `IsOpen` := false; nothing when closed.
  void Close();
  bool IsOpen() const;
  const std::string& ErrorText() const { return errorText_; }

  // `WaitingCount`, and setting it to 0.
  std::size_t WaitingCount() const { return input_.size(); }
  void DiscardInput();
  // `ReadAll`: every waiting byte; never blocks.
  std::string ReadAll();
  // `Write`: queues the bytes; waits in the event loop only while more than
  // kOutputBound bytes are still unsent.
  void Write(std::string_view bytes);
  // Bytes queued and not yet taken by the device.
  std::size_t Unsent() const;

  bool CarrierPresent() const;
  // The device hung up since the port was opened (and was let go).
  bool HungUp() const { return hungUp_; }

  // `LineEvent` with its `EventCode`: 1008 and 1010 from our own buffers;
  // 1001, 1004, 1006 and 1009 (and 1008 from the driver) where the device
  // keeps counters, read as bytes arrive and a few times a second.
  bool ReportsLineCounters() const { return countersKnown_; }
  std::function<void(int code)> LineEvent;
  // Raised when bytes arrive (after they were added to the waiting ones).
  std::function<void()> Received;

 private:
  struct Port;
  void OnReadable();
  void OnError(int qtError);
  void PollLineCounters();
  void ReleaseDevice();  // a hung-up device, once the port's own handler returned

  std::unique_ptr<Port> device_;
  std::string settings_ = "9600,N,8,1";
  int port_ = 1;
  std::string input_;
  std::string errorText_;
  std::string openedDevice_;  // the device behind the open port, for its rest after closing
  bool reportsModemLines_ = false;
  bool hungUp_ = false;
  bool released_ = false;  // hung up and let go; open to its users until Close
  bool hardwareFlow_ = false;
  bool countersKnown_ = false;
  LineCounters counters_;
};

}  // namespace ravenpost
