// The telephony layer and the routines of the telephony variant. The
// layer's events are posted to the event loop and raised from there, never
// from inside the request that caused them, so a caller always holds the
// request id before its reply comes. The handlers installed by the
// routines only store what the events say; the routines' waits read it.
#include "uucp/tapi.h"

#include <QTimer>

#include <sys/stat.h>

#include <cctype>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/modemprofiles.h"
#include "components/comcontrol.h"
#include "components/eventpump.h"
#include "uucp/connection.h"

namespace ravenpost {

namespace {

// The highest port number offered as a device; PortOfDevice, Devices and, through them,
// SelectDevice keep to the range 1 to 16.
constexpr int kMaxPorts = 16;

// Returns the port number of a "COMn" name in any letter case, or 0 for whatever is not such a
// port. The bound is tested before each further digit, so a long number stops early instead of
// overflowing: "COM16" gives 16, "COM160" reaches 160 and fails the final range test, and
// "COM1600" is refused at its fourth digit.
int PortOfDevice(const std::string& name) {
  if (name.size() < 4 || !EqualsNoCase(name.substr(0, 3), "COM")) return 0;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > kMaxPorts) return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n >= 1 && n <= kMaxPorts ? n : 0;
}

// A port is offered when its device is there (a character device, or a
// link to one such as a test's pseudo-terminal).
bool DeviceExists(int port) {
  struct stat st {};
  return ::stat(ComDevicePath(port).c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The casts to unsigned char matter because isdigit and toupper are undefined for negative char
// values. A carriage return or semicolon fails the test, so neither can reach the dial command.
bool DialCharacter(char c) {
  const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::isdigit(static_cast<unsigned char>(c)) || (u >= 'A' && u <= 'D') || u == 'P' || u == 'T' || u == 'W' ||
         c == '*' || c == '#' || c == '+' || c == ',' || c == '@' || c == '!';
}

}  // namespace

// The zero-interval, single-shot timer fires from the event loop, which is what keeps posted
// events out of the call that posted them. The timer belongs to this object, so its callback
// cannot outlive the captured pointer.
TapiControl::TapiControl() : timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  timer_->setInterval(0);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { RunPosted(); });
}

TapiControl::~TapiControl() = default;

// Accepts the one known location in any letter case; another name returns false and leaves the
// current location unchanged.
bool TapiControl::SetLocation(const std::string& name) {
  if (!EqualsNoCase(Trim(name), kLocation)) return false;
  location_ = kLocation;
  return true;
}

std::vector<std::string> TapiControl::Devices() const {
  std::vector<std::string> devices;
  for (int n = 1; n <= kMaxPorts; ++n)
    if (DeviceExists(n)) devices.push_back("COM" + std::to_string(n));
  return devices;
}

// Stores the name in its plain form, so " com3 " becomes "COM3". On failure the device selected
// before stays selected, so a caller must check the result before dialing.
bool TapiControl::SelectDevice(const std::string& name) {
  const int port = PortOfDevice(Trim(name));
  if (port == 0 || !DeviceExists(port)) return false;
  device_ = "COM" + std::to_string(port);
  return true;
}

// The output is cleared before the input is read, so the two must not be the same string. For
// example "+1 (55) 01-23" becomes "+1550123".
void TapiControl::TranslateAddress(const std::string& number, std::string& dialable) const {
  dialable.clear();
  for (char c : number)
    if (DialCharacter(c)) dialable += c;
}

// Checks the request, opens the port and posts RunDial; the modem is not spoken to before Dial has
// returned. The Com and Line that the context points to must stay alive until that posted event
// has run, because only the pointers are kept.
int TapiControl::Dial(const std::string& dialable, const HostRecord& host, const ModemContext& modem,
                      std::int32_t* requestId) {
  *requestId = 0;
  if (requestRunning_) return kTapiErrBusy;
  std::string number;
  TranslateAddress(dialable, number);
  // Only text that TranslateAddress would leave as it is gets accepted: "555-0123" is refused
  // while "5550123" passes.
  if (number.empty() || number != dialable) return kTapiErrBadNumber;
  ComControl& com = *modem.Com;
  // The open port decides, not com_: the transport may have closed the port before a retry while
  // com_ still holds the earlier call, and the new dial must then go ahead.
  if (com.IsOpen()) return kTapiErrLineInUse;
  int r = com.SetLineSettings(ModemLineSettings(host));
  if (r == 0) r = com.SetHardwareFlowControl(AsksHardwareFlowControl(host));
  if (r == 0) r = com.SetPortNumber(PortOfDevice(device_));
  if (r == 0) r = com.Open();
  if (r == kErrPortAlreadyOpen) return kTapiErrLineInUse;
  if (r == kErrInvalidPort || r == kErrPortUnavailable) return kTapiErrPortUnavailable;
  if (r != 0) return r;
  com_ = &com;
  // The record is copied because RunDial reads it from the event loop, after this call has ended.
  host_ = host;
  host_.PhoneNumber = number;
  modem_ = modem;
  // The driver's own lines stay inside the layer; the routines log the call.
  modem_.Log = [](const std::string&) {};
  // An empty ShowMessage silences the driver, but an empty Log would make it write to uucp.log,
  // hence the function that does nothing.
  modem_.ShowMessage = nullptr;
  requestRunning_ = true;
  // Counting up first makes the first id 1, which leaves 0 free to mean that no request was made.
  const std::int32_t id = ++lastId_;
  *requestId = id;
  Post([this, id] { RunDial(id); });
  return 0;
}

void TapiControl::RunDial(std::int32_t id) {
  if (PrepareModem(host_, modem_) != ConnectResult::Ok) {
    // PrepareModem has closed the port by now. Clearing com_ makes a later HangUp answer that
    // there is no call.
    requestRunning_ = false;
    com_ = nullptr;
    RaiseReply(id, -1);
    return;
  }
  RaiseState(kCallDialTone);
  RaiseState(kCallDialing);
  const ConnectResult r = CallModem(host_, modem_);
  // From here com_ stays set even when the call failed, since a busy or unanswered call leaves the
  // port open for HangUp to close.
  requestRunning_ = false;
  switch (r) {
    case ConnectResult::Ok:
      RaiseState(kCallConnected);
      RaiseReply(id, 0);
      break;
    case ConnectResult::Busy: RaiseState(kCallBusy); break;
    case ConnectResult::NoDialTone:
    case ConnectResult::NoAnswer: RaiseState(kCallDisconnected); break;
    default: break;  // time-out or cancel: the caller's own wait ends it
  }
}

int TapiControl::HangUp(std::int32_t* requestId) {
  *requestId = 0;
  if (requestRunning_) return kTapiErrBusy;
  if (com_ == nullptr) return 0;
  if (com_->IsOpen()) com_->Close();
  com_ = nullptr;
  const std::int32_t id = ++lastId_;
  *requestId = id;
  // Both events are raised in one go, so HangUpTapi normally sees the successful reply and the
  // idle state together.
  Post([this, id] {
    RaiseReply(id, 0);
    RaiseState(kCallIdle);
  });
  return 0;
}

void TapiControl::Post(std::function<void()> event) {
  posted_.push_back(std::move(event));
  timer_->start();
}

void TapiControl::RunPosted() {
  while (!posted_.empty()) {
    std::function<void()> event = std::move(posted_.front());
    // The event leaves the queue before it runs, because RunDial waits in the event loop and
    // RunPosted can be entered again meanwhile; otherwise the same dial would start twice.
    posted_.pop_front();
    event();
  }
}

void TapiControl::RaiseReply(std::int32_t id, std::int32_t result) {
  if (Reply) Reply(id, result);
}

void TapiControl::RaiseState(int state) {
  if (CallState) CallState(state);
}

namespace {

// What the events of one request said.
struct TapiEvents {
  std::int32_t RequestId = 0;
  bool Failed = false, Succeeded = false;
  int State = 0;
};

// Installs the handlers for one routine and takes them away at its end.
class EventScope {
 public:
  EventScope(TapiControl& tapi, TapiEvents& events, const ModemContext& modem) : tapi_(tapi) {
    tapi.Reply = [&events](std::int32_t id, std::int32_t result) {
      // Replies to an earlier request are ignored; state events carry no id and are taken as they
      // come.
      if (id != events.RequestId) return;
      (result < 0 ? events.Failed : events.Succeeded) = true;
    };
    tapi.CallState = [&events, show = modem.ShowMessage](int state) {
      events.State = state;
      if (!show) return;
      if (state == kCallDialTone) show("Dialtone available...");
      if (state == kCallDialing) show("Calling...");
    };
  }
  ~EventScope() {
    tapi_.Reply = nullptr;
    tapi_.CallState = nullptr;
  }

 private:
  TapiControl& tapi_;
};

bool Cancelled(const ModemContext& modem) { return modem.Line != nullptr && modem.Line->CancelRequested; }

void Show(const ModemContext& modem, const std::string& text) {
  if (modem.ShowMessage) modem.ShowMessage(text);
}

void Wait(const ModemContext& modem, double seconds) {
  if (modem.Pause) modem.Pause(seconds);
  else WaitFor(seconds, [&modem] { return Cancelled(modem); });
}

}  // namespace

namespace {

ConnectResult CallOnDevice(const HostRecord& host, TapiControl& tapi, ModemContext& modem) {
  const int timeout = DialSeconds(host);
  TapiEvents events;
  EventScope scope(tapi, events, modem);
  tapi.SetLocation(TrimPadding(host.TapiLocation));
  // A host without a device dials on its own serial port. A device that
  // cannot be selected fails the call: the one selected before is some
  // other host's line.
  std::string device = TrimPadding(host.TapiDevice);
  // The index in the record counts from 0, so index 0 is "COM1".
  if (device.empty()) device = "COM" + std::to_string(host.ComPortIndex + 1);
  if (!tapi.SelectDevice(device)) {
    Beep();
    UucpLog("Could not select TAPI device! (" + device + ")");
    return ConnectResult::DialError;
  }
  std::string number = TrimPadding(host.PhoneNumber);
  if (number.size() < 7) number.resize(7, ' ');
  std::string dialable;
  tapi.TranslateAddress(number, dialable);
  UucpLog("Calling " + TrimPadding(host.RemoteUucpName) + " at " + dialable);
  if (modem.Line != nullptr) modem.Line->ReceiveBuffer.clear();
  const auto deadline = Clock::now() + std::chrono::seconds(timeout);
  const int error = tapi.Dial(dialable, host, modem, &events.RequestId);
  if (error != 0) {
    Beep();
    switch (error) {
      case kTapiErrBadNumber:
        if (!Process().SilentMode) ShowMessage("No valid phone number!", MessageIcon::Exclamation);
        UucpLog("Phone number is illegal or missing!");
        break;
      case kTapiErrBusy: UucpLog("Tapi is busy..."); break;
      case kTapiErrLineInUse: UucpLog("Line/modem is already in use..."); break;
      case kTapiErrPortUnavailable: UucpLog("Port already used by another application or dial tone missing..."); break;
      default: {
        const std::string text = "Error " + std::to_string(error) + " while dialing...";
        UucpLog(text);
        ReportError(error, "Unexpected error in proc:CallUsingTapi", ComErrorText(error), "Procedure interrupted...");
        if (!Process().SilentMode) ShowMessage(text, MessageIcon::Critical);
      }
    }
    return ConnectResult::DialError;
  }
  // A time-out or lost carrier inside CallModem raises no event, so the wait then runs to its
  // deadline. Success needs no test of its own, as the connected state is raised before the reply.
  WaitUntil(deadline, [&] {
    return events.Failed || Cancelled(modem) || events.State == kCallBusy || events.State == kCallConnected ||
           events.State == kCallDisconnected;
  });
  if (events.Failed) return ConnectResult::DialError;
  if (Cancelled(modem)) {
    UucpLog("User cancel...");
    return ConnectResult::Ok;
  }
  switch (events.State) {
    case kCallBusy:
      Show(modem, "Line is busy...");
      UucpLog("Line is busy...");
      Wait(modem, 1);
      return ConnectResult::Busy;
    case kCallConnected:
      Show(modem, "Connected...");
      UucpLog("Connected...");
      Wait(modem, 0.5);
      UucpLog("Connected!");
      return ConnectResult::Ok;
    // A missing dial tone and an unanswered call both arrive here. They are returned as Busy,
    // which ConnectTapi turns into a retry.
    case kCallDisconnected:
      Show(modem, "Line is busy...");
      UucpLog("Disconnected...");
      return ConnectResult::Busy;
    default: UucpLog("Timeout..."); return ConnectResult::Failed;
  }
}

}  // namespace

ConnectResult CallUsingTapi(const HostRecord& host, TapiControl& tapi, ModemContext& modem) {
  return Guarded("Proc:CallUsingTapi", ConnectResult::Failed, [&] { return CallOnDevice(host, tapi, modem); });
}

void HangUpTapi(const HostRecord& host, TapiControl& tapi, ModemContext& modem) {
  TapiEvents events;
  EventScope scope(tapi, events, modem);
  UucpLog(":");
  // At most ten attempts with nine pauses between them, repeated while HangUp refuses because a
  // request is running. After the last refusal RequestId is still 0 and the routine returns
  // without waiting for a reply.
  for (int attempt = 1; tapi.HangUp(&events.RequestId) != 0; ++attempt) {
    if (attempt == 10 || Cancelled(modem)) break;
    Wait(modem, 1);
    UucpLog("r");
  }
  UucpLog("::");
  if (events.RequestId == 0) return;
  UucpLog(":::");
  WaitFor(DialSeconds(host), [&] {
    return events.Succeeded || events.Failed || events.State == kCallIdle || events.State == kCallDisconnected ||
           Cancelled(modem);
  });
  // The reply is tested first because the idle state usually comes with it.
  if (events.Succeeded) UucpLog("TAPI closed successfully!");
  else if (events.State == kCallIdle) UucpLog("TAPI Idle...");
  else if (events.State == kCallDisconnected) UucpLog("TAPI Disconnected!");
  UucpLog("::::");
  if (Cancelled(modem)) UucpLog("User cancel...");
}

}  // namespace ravenpost
