// The telephony variant of a modem call. TapiControl is our own small
// telephony layer: one location, the serial ports that have a device as
// its line devices ("COM1" ...), and a dial that runs the AT-command modem
// driver on the chosen port. Like a telephony component it answers a
// request at once with a request id (or an error number) and reports the
// outcome later, from the event loop, through its reply and call state
// events. CallUsingTapi and HangUpTapi are the per-host run's routines
// over it; the run takes them when OsVersionLevel is 4 or more.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/hostdb.h"
#include "uucp/modem.h"

class QTimer;

namespace ravenpost {

// Call states of the call state event.
inline constexpr int kCallIdle = 1;
inline constexpr int kCallDialTone = 8;
inline constexpr int kCallDialing = 16;
inline constexpr int kCallBusy = 64;
inline constexpr int kCallConnected = 256;
inline constexpr int kCallDisconnected = 0x4000;

// Errors of Dial and HangUp.
inline constexpr int kTapiErrBadNumber = 5;
inline constexpr int kTapiErrBusy = 1000;       // a request is still running
inline constexpr int kTapiErrLineInUse = 1002;  // the port is open already
inline constexpr int kTapiErrPortUnavailable = 2075;

// The modem driver waits for itself within the dial timeout; the waits of
// the routines below begin before it, so a reply comes within their time.
class TapiControl {
 public:
  static constexpr const char* kLocation = "Default location";

  TapiControl();
  ~TapiControl();
  TapiControl(const TapiControl&) = delete;
  TapiControl& operator=(const TapiControl&) = delete;

  std::vector<std::string> Locations() const { return {kLocation}; }
  const std::string& CurrentLocation() const { return location_; }
  bool SetLocation(const std::string& name);
  // "COMn" for each port n (1-16) whose device (setting ComDeviceN) exists.
  std::vector<std::string> Devices() const;
  const std::string& CurrentDevice() const { return device_; }
  bool SelectDevice(const std::string& name);

  // The dialable form of a number: the characters a modem dials (digits,
  // "*", "#", "+", "A"-"D", the pause and wait marks "," "W" "@" "!" and
  // "P"/"T"); blanks, separators and anything else are left out, so no
  // text of the number can end the dial command or start another.
  void TranslateAddress(const std::string& number, std::string& dialable) const;

  // Dials on the current device with the host's line settings and modem
  // strings through `modem` (its Com is the serial component handed over;
  // the connected line stays open there). 0 with *requestId set, or an
  // error number (kTapiErr..., or the serial component's own).
  int Dial(const std::string& dialable, const HostRecord& host, const ModemContext& modem, std::int32_t* requestId);
  // Ends the call: the port closes (dropping DTR hangs the modem up).
  // 0 with *requestId set, 0 with *requestId 0 when there is no call, or
  // kTapiErrBusy while a request is still running.
  int HangUp(std::int32_t* requestId);

  // Reply (request id, result): a negative result marks failure.
  std::function<void(std::int32_t requestId, std::int32_t result)> Reply;
  std::function<void(int state)> CallState;

 private:
  void Post(std::function<void()> event);
  void RunPosted();
  void RunDial(std::int32_t id);
  void RaiseReply(std::int32_t id, std::int32_t result);
  void RaiseState(int state);

  std::string location_ = kLocation;
  std::string device_ = "COM1";
  std::unique_ptr<QTimer> timer_;
  std::deque<std::function<void()>> posted_;
  ComControl* com_ = nullptr;  // the port of the call, while there is one
  HostRecord host_;
  ModemContext modem_;
  bool requestRunning_ = false;
  std::int32_t lastId_ = 0;
};

// `CallUsingTapi`: Ok when connected (what followed the connect text is in
// the line's ReceiveBuffer) and on cancel (the run sees the cancel itself),
// Busy when busy or disconnected, Failed on time-out, DialError when the
// dial was refused or failed.
ConnectResult CallUsingTapi(const HostRecord& host, TapiControl& tapi, ModemContext& modem);
// `HangUpTapi`: at the end of a telephony call.
void HangUpTapi(const HostRecord& host, TapiControl& tapi, ModemContext& modem);

}  // namespace ravenpost
