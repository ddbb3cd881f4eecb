// ComControl over QSerialPort. The modem lines are read with TIOCMGET on
// the port's descriptor: a device that refuses it cannot report carrier.
// Breaks, framing, overrun and parity errors come from the driver's
// counters (TIOCGICOUNT) where it keeps them.
#include "components/comcontrol.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include <QSerialPort>
#include <QTimer>

#include "common/config.h"
#include "common/settings.h"
#include "components/eventpump.h"

namespace ravenpost {

namespace {

// Runs a serial port through Qt and asks the Linux driver directly for carrier state and line
// error counts. Speed, framing and port number are checked and kept while the port is closed, and
// Open applies them. Arriving bytes pass through OnReadable into input_, where ReadAll collects
// them after Received has given notice. PollLineCounters, called by a timer and before each read,
// turns growing error counts into LineEvent calls. Once a device error sets hungUp_, writes are
// dropped and no carrier is reported until the next Open.
constexpr double kDrainSeconds = 30;

struct LineSetup {
  qint32 Speed = 9600;
  QSerialPort::Parity Parity = QSerialPort::NoParity;
  QSerialPort::DataBits DataBits = QSerialPort::Data8;
  QSerialPort::StopBits StopBits = QSerialPort::OneStop;
};

// "speed,parity letter,data bits,stop bits"; false when any part is wrong.
bool ParseSettings(const std::string& text, LineSetup& out) {
  // Blanks are dropped wherever they stand, so "9600, n, 8, 1" splits into 9600, n, 8 and 1. The
  // result is filled in part by part, so after false it may be half changed and must not be used.
  std::string parts[4];
  int n = 0;
  for (char c : text) {
    if (c == ',') {
      // Checked before the next character is stored, since a fourth comma would lead past the end
      // of parts.
      if (++n > 3) return false;
    } else if (c != ' ') {
      parts[n] += c;
    }
  }
  if (n != 3) return false;
  for (const std::string& p : parts)
    if (p.empty()) return false;
  for (char c : parts[0])
    if (c < '0' || c > '9') return false;
  // Seven digits stay below 10,000,000, so stoi cannot overflow.
  if (parts[0].size() > 7) return false;
  out.Speed = std::stoi(parts[0]);
  if (out.Speed <= 0) return false;
  // Setting bit 0x20 folds capitals: 'N' (0x4E) becomes 'n' (0x6E). A longer part such as "none"
  // gives 0 and is refused by the default case.
  switch (parts[1].size() == 1 ? parts[1][0] | 0x20 : 0) {
    case 'n': out.Parity = QSerialPort::NoParity; break;
    case 'e': out.Parity = QSerialPort::EvenParity; break;
    case 'o': out.Parity = QSerialPort::OddParity; break;
    case 'm': out.Parity = QSerialPort::MarkParity; break;
    case 's': out.Parity = QSerialPort::SpaceParity; break;
    default: return false;
  }
  if (parts[2] == "5") out.DataBits = QSerialPort::Data5;
  else if (parts[2] == "6") out.DataBits = QSerialPort::Data6;
  else if (parts[2] == "7") out.DataBits = QSerialPort::Data7;
  else if (parts[2] == "8") out.DataBits = QSerialPort::Data8;
  else return false;
  if (parts[3] == "1") out.StopBits = QSerialPort::OneStop;
  else if (parts[3] == "1.5") out.StopBits = QSerialPort::OneAndHalfStop;
  else if (parts[3] == "2") out.StopBits = QSerialPort::TwoStop;
  else return false;
  return true;
}

// The longest rest a device gets after closing, whatever the setting says.
constexpr int kMostReopenDelay = 60;

// When each device was last closed, across every port of the program: the
// next transport run's port is another ComControl on the same modem.
std::map<std::string, Clock::time_point>& LastClosed() {
  static std::map<std::string, Clock::time_point> closed;
  return closed;
}

// The device a name stands for (a link such as a test's modem resolved).
std::string DeviceKey(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

bool ReadCounters(int fd, LineCounters& out) {
  serial_icounter_struct c{};
  if (::ioctl(fd, TIOCGICOUNT, &c) != 0) return false;
  // Filled by position, so the order here must follow the fields of LineCounters. On failure the
  // caller's counters stay as they were.
  out = {c.brk, c.frame, c.overrun, c.parity, c.buf_overrun};
  return true;
}

}  // namespace

// The counters are running totals, so the difference is what happened in between: Framing going
// from 3 to 5 gives kComEventFraming with 2. Counters that stood still or went backwards give no
// row.
std::vector<std::pair<int, int>> LineEventsBetween(const LineCounters& before, const LineCounters& after) {
  const std::pair<int, int> rows[] = {
      {kComEventBreak, after.Breaks - before.Breaks},
      {kComEventFraming, after.Framing - before.Framing},
      {kComEventOverrun, after.Overrun - before.Overrun},
      {kComEventRxOverflow, after.BufferOverrun - before.BufferOverrun},
      {kComEventRxParity, after.Parity - before.Parity},
  };
  std::vector<std::pair<int, int>> out;
  for (const auto& [code, times] : rows) {
    if (times > 0) out.emplace_back(code, times);
  }
  return out;
}

struct ComControl::Port {
  QSerialPort Serial;
  // A carrier drop raises no event of its own: while the port can report
  // it, this timer wakes the waits a few times a second to look again; it
  // also reads the line counters between arrivals.
  QTimer CarrierPoll;
};

std::string ComErrorText(int number) {
  switch (number) {
    case kErrInvalidSettings: return "Invalid property value";
    case kErrInvalidPort: return "Invalid port number";
    case kErrPortAlreadyOpen: return "Port is already open";
    case kErrPortUnavailable: return "The device is not available";
    case kErrPortNotOpen: return "Port is not open";
    default: return "Serial port error";
  }
}

std::string ComDevicePath(int portNumber) {
  const std::string name = "ComDevice" + std::to_string(portNumber);
  // Each port's default device is the settings table's; a port the table
  // has no row for has no device.
  const SettingDef* def = FindSettingDef("Ports/" + name);
  return def != nullptr ? ReadSetting(kApplication, "Ports", name, def->defaultValue) : std::string();
}

ComControl::ComControl() : device_(std::make_unique<Port>()) {
  // The handlers hold `this`, so the object must keep its address. They are connected once and
  // serve every later Open.
  QObject::connect(&device_->Serial, &QSerialPort::readyRead, [this] { OnReadable(); });
  device_->CarrierPoll.setInterval(250);
  // Where the driver keeps no counters the call returns at once, and the timeout serves only to
  // wake the waits.
  QObject::connect(&device_->CarrierPoll, &QTimer::timeout, [this] { PollLineCounters(); });
  QObject::connect(&device_->Serial, &QSerialPort::errorOccurred,
                   [this](QSerialPort::SerialPortError e) { OnError(static_cast<int>(e)); });
}

ComControl::~ComControl() { Close(); }

int ComControl::SetLineSettings(const std::string& settings) {
  if (IsOpen()) return kErrPortAlreadyOpen;
  LineSetup setup;
  if (!ParseSettings(settings, setup)) return kErrInvalidSettings;
  // The parsed values are dropped and the text is parsed again in Open. Refused text leaves the
  // former settings in force.
  settings_ = settings;
  return 0;
}

int ComControl::SetHardwareFlowControl(bool on) {
  if (IsOpen()) return kErrPortAlreadyOpen;
  hardwareFlow_ = on;
  return 0;
}

int ComControl::SetPortNumber(int number) {
  if (IsOpen()) return kErrPortAlreadyOpen;
  if (number < 1 || number > 16) return kErrInvalidPort;
  port_ = number;
  return 0;
}

bool ComControl::IsOpen() const { return device_->Serial.isOpen() || released_; }

int ComControl::Open() {
  if (IsOpen()) return kErrPortAlreadyOpen;
  QSerialPort& s = device_->Serial;
  const std::string device = ComDevicePath(port_);
  const std::string key = DeviceKey(device);
  // A modem takes a DTR drop for a hang-up only when it lasts.
  if (const auto closed = LastClosed().find(key); closed != LastClosed().end()) {
    const int rest = std::min(Settings().ModemReopenDelay, kMostReopenDelay);
    const Clock::time_point until = closed->second + std::chrono::seconds(rest);
    if (Clock::now() < until && WaitUntil(until, [this] { return WakeWhen && WakeWhen(); })) {
      errorText_ = device + ": cancelled while the port rested";
      return kErrPortUnavailable;
    }
  }
  s.setPortName(QString::fromStdString(device));
  input_.clear();
  hungUp_ = false;
  if (!s.open(QIODevice::ReadWrite)) {
    const auto error = s.error();
    errorText_ = device + ": " + s.errorString().toStdString();
    s.clearError();
    return error == QSerialPort::DeviceNotFoundError ? kErrInvalidPort : kErrPortUnavailable;
  }
  LineSetup setup;
  ParseSettings(settings_, setup);
  s.setBaudRate(setup.Speed);
  s.setParity(setup.Parity);
  s.setDataBits(setup.DataBits);
  s.setStopBits(setup.StopBits);
  s.setFlowControl(hardwareFlow_ ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
  // DTR up tells the modem we are there; dropping it on Close hangs up.
  s.setDataTerminalReady(true);
  s.clearError();
  int lines = 0;
  reportsModemLines_ = ::ioctl(static_cast<int>(s.handle()), TIOCMGET, &lines) == 0;
  countersKnown_ = ReadCounters(static_cast<int>(s.handle()), counters_);
  if (reportsModemLines_ || countersKnown_) device_->CarrierPoll.start();
  errorText_.clear();
  openedDevice_ = key;
  return 0;
}

void ComControl::ReleaseDevice() {
  QSerialPort& s = device_->Serial;
  if (!hungUp_ || !s.isOpen()) return;
  device_->CarrierPoll.stop();
  s.close();
  s.clearError();
  released_ = true;
}

void ComControl::Close() {
  QSerialPort& s = device_->Serial;
  device_->CarrierPoll.stop();
  if (released_) {
    released_ = false;
    LastClosed()[openedDevice_] = Clock::now();
    return;
  }
  if (!s.isOpen()) return;
  s.setDataTerminalReady(false);
  s.close();
  s.clearError();
  LastClosed()[openedDevice_] = Clock::now();
}

void ComControl::PollLineCounters() {
  if (!countersKnown_ || !IsOpen()) return;
  LineCounters now;
  if (!ReadCounters(static_cast<int>(device_->Serial.handle()), now)) return;
  const auto events = LineEventsBetween(counters_, now);
  // The new baseline is stored before any event goes out, so a handler that leads back here does
  // not report the same errors twice. It also moves on when nobody listens.
  counters_ = now;
  if (!LineEvent) return;
  // The statistics saturate at 16 bits; a storm of errors raises no more.
  constexpr int kMostPerPoll = 32767;
  for (const auto& [code, times] : events) {
    for (int i = 0; i < std::min(times, kMostPerPoll); ++i) LineEvent(code);
  }
}

void ComControl::OnReadable() {
  PollLineCounters();
  QByteArray data = device_->Serial.readAll();
  if (data.isEmpty()) return;
  std::string_view bytes(data.constData(), static_cast<std::size_t>(data.size()));
  bool overflow = false;
  // Keep the newest bytes: what the far end says last is what a reader waits for.
  if (bytes.size() > kInputBound) {
    bytes = bytes.substr(bytes.size() - kInputBound);
    overflow = true;
  }
  // Cuts the total back to half the bound, not just below it, so that a steady stream does not
  // overflow on each arrival. Were the bound 1000, with 900 bytes waiting and 200 new ones, room
  // is 300: the oldest 600 go and 500 remain. An arrival of half the bound or more replaces
  // everything waiting.
  if (input_.size() + bytes.size() > kInputBound) {
    const std::size_t room = kInputBound / 2 > bytes.size() ? kInputBound / 2 - bytes.size() : 0;
    input_.erase(0, input_.size() - std::min(input_.size(), room));
    overflow = true;
  }
  input_.append(bytes);
  if (overflow && LineEvent) LineEvent(kComEventRxOverflow);
  if (Received) Received();
}

void ComControl::OnError(int qtError) {
  switch (static_cast<QSerialPort::SerialPortError>(qtError)) {
    case QSerialPort::NoError: return;
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
      // The device went away under us (EIO, end of file): the line hung up.
      // It goes on reporting that on every turn of the event loop, so the
      // device is let go, once the port's own handler has returned.
      if (!hungUp_) {
        hungUp_ = true;
        QTimer::singleShot(0, &device_->Serial, [this] { ReleaseDevice(); });
      }
      if (Received) Received();
      break;
    default: break;
  }
}

// Empties three places in turn: our own buffer, what Qt has already read, and what the driver
// still holds.
void ComControl::DiscardInput() {
  input_.clear();
  QSerialPort& s = device_->Serial;
  if (!s.isOpen()) return;
  s.readAll();
  s.clear(QSerialPort::Input);
}

std::string ComControl::ReadAll() {
  std::string out;
  // The swap hands the whole buffer over and leaves input_ empty, so each byte is delivered once.
  out.swap(input_);
  return out;
}

std::size_t ComControl::Unsent() const { return static_cast<std::size_t>(device_->Serial.bytesToWrite()); }

void ComControl::Write(std::string_view bytes) {
  QSerialPort& s = device_->Serial;
  if (!s.isOpen() || hungUp_ || bytes.empty()) return;
  if (Unsent() > kOutputBound) {
    if (LineEvent) LineEvent(kComEventTxFull);
    // The port may close or hang up during the wait, so both end it and are tested again
    // afterwards. If 30 seconds pass with the line still up, the bytes are queued all the same.
    WaitFor(kDrainSeconds, [this, &s] { return !s.isOpen() || hungUp_ || Unsent() <= kOutputBound; });
    if (!s.isOpen() || hungUp_) return;
  }
  s.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

bool ComControl::CarrierPresent() const {
  const QSerialPort& s = device_->Serial;
  if (!s.isOpen() || hungUp_) return false;
  // A device that cannot report carrier counts as connected until it is closed or fails; otherwise
  // a plain cable would look like a dropped call.
  if (!reportsModemLines_) return true;
  int lines = 0;
  // A single failed query is not taken as a lost carrier; a device that has gone away is noted
  // through OnError.
  if (::ioctl(static_cast<int>(s.handle()), TIOCMGET, &lines) != 0) return true;
  return (lines & TIOCM_CD) != 0;
}

}  // namespace ravenpost
