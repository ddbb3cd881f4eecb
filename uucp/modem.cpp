// InitModem, CallModem and SendWaitFor over the serial component. Every
// received byte goes through ReceiveBuffer, trimmed to its newest
// kModemMatchBound bytes once it has been searched, so a modem that babbles
// forever costs a fixed buffer and ends in the time-out.
#include "uucp/modem.h"

#include "common/fileio.h"
#include "common/logs.h"
#include "common/modemprofiles.h"
#include "components/comcontrol.h"
#include "components/eventpump.h"
#include "uucp/connection.h"

namespace ravenpost {

namespace {

constexpr const char* kOkAnswer = "OK\r\n";
const char* const kSpeeds[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
const char* const kDataBits[] = {"8", "7"};
const char* const kStopBits[] = {"1", "2"};
const char kParityLetters[] = {'N', 'E', 'O'};

template <typename T, std::size_t N>
const T& Pick(const T (&table)[N], int index) {
  // A record value outside the list reads as its first entry.
  return table[index >= 0 && static_cast<std::size_t>(index) < N ? index : 0];
}

// A blank field of the record reads as the host setup's default.
std::string FieldOr(const std::string& field, const char* fallback) {
  std::string value = TrimPadding(field);
  return value.empty() ? fallback : value;
}

void Trim(std::string& buffer) {
  if (buffer.size() > kModemMatchBound) buffer.erase(0, buffer.size() - kModemMatchBound);
}

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool Cancelled(const UucpLine& line) { return line.CancelRequested; }

class Modem {
 public:
  Modem(const HostRecord& host, ModemContext& context) : host_(host), ctx_(context), line_(*context.Line) {}

  ConnectResult Init() {
    ComControl& com = *ctx_.Com;
    const std::string settings = ModemLineSettings(host_);
    int r = com.SetLineSettings(settings);
    if (r == 0) {
      UucpLog("Port setting: " + settings);
      r = com.SetPortNumber(host_.ComPortIndex + 1);
      if (r == 0) UucpLog("Port setting: " + std::to_string(host_.ComPortIndex + 1));
    }
    // The port follows the flow control the modem is told to use, so a
    // fast port over a slower line loses no bytes.
    const bool hardwareFlow = AsksHardwareFlowControl(host_);
    if (r == 0) r = com.SetHardwareFlowControl(hardwareFlow);
    if (r == 0 && hardwareFlow) UucpLog(std::string("Port setting: ") + FlowControlText(true));
    if (r == kErrPortAlreadyOpen) {
      ReportError(kErrPortAlreadyOpen, "Proc:InitModem", "Port is already open!(handled)", "");
      return ConnectResult::Ok;
    }
    UucpLog("Initializing modem");
    if (r == 0) r = com.Open();
    if (r != 0 && Cancelled(line_)) {
      UucpLog("User cancel...");
      return ConnectResult::Failed;
    }
    if (r != 0) {
      Show("Could not open COM port...");
      std::string text = com.ErrorText().empty() ? ComErrorText(r) : com.ErrorText();
      UucpLog("Could not open COM port! (" + std::to_string(r) + " " + text + ")");
      Wait(1);
      return ConnectResult::Failed;
    }
    return Prepare();
  }

  // Steps on the open port: attention, reset, the initialization string.
  ConnectResult Prepare() {
    ComControl& com = *ctx_.Com;
    const double timeout = DialSeconds(host_);
    line_.DiscardInput();
    ConnectResult result = SendWaitFor(line_, FieldOr(host_.AttentionCommand, "AT") + "\r", kOkAnswer, timeout);
    if (result == ConnectResult::Ok) {
      result = SendWaitFor(line_, RemoveCaret(FieldOr(host_.ResetCommand, "ATZ^M")), kOkAnswer, timeout);
    }
    if (result == ConnectResult::Ok) {
      line_.ReceiveBuffer.clear();
      std::string s = RemoveCaret(TrimPadding(host_.InitString));
      // Each command ends at its CR; a last one without CR is not sent.
      for (std::size_t cr;
           result == ConnectResult::Ok && !Cancelled(line_) && (cr = s.find('\r')) != std::string::npos;) {
        result = SendWaitFor(line_, s.substr(0, cr + 1), kOkAnswer, timeout);
        s.erase(0, cr + 1);
      }
    }
    if (result != ConnectResult::Ok && line_.Line != nullptr && line_.Line->Gone()) LostCarrier();
    if (result != ConnectResult::Ok && com.IsOpen()) com.Close();
    return result == ConnectResult::Ok ? ConnectResult::Ok : ConnectResult::Failed;
  }

  ConnectResult Call() {
    line_.ReceiveBuffer.clear();
    Show("Calling...");
    const std::string phone = TrimPadding(host_.PhoneNumber);
    UucpLog("Calling " + TrimPadding(host_.RemoteUucpName) + " at " + phone);
    Wait(0.5);
    // A cancel during the pause must not let a dial go out.
    if (Cancelled(line_)) {
      UucpLog("User cancel...");
      return ConnectResult::Failed;
    }
    const std::string connect = FieldOr(host_.ConnectResponse, "CONNECT");
    const std::string busy = UpperCase(FieldOr(host_.BusyResponse, "BUSY"));
    const auto deadline = Clock::now() + std::chrono::seconds(DialSeconds(host_));
    line_.DiscardInput();
    ctx_.Com->Write(FieldOr(host_.DialPrefix, "ATDT") + phone + "\r");
    std::string& buffer = line_.ReceiveBuffer;
    for (;;) {
      line_.PollLineInput();
      if (const std::size_t at = buffer.find(connect); at != std::string::npos) {
        UucpLog("Connect...");
        buffer.erase(0, at + connect.size());
        break;
      }
      const std::string upper = UpperCase(buffer);
      if (const std::size_t at = upper.find(busy); at != std::string::npos) {
        UucpLog("Line is busy...");
        buffer.erase(0, at + busy.size());
        return ConnectResult::Busy;
      }
      // Many modems write the dial-tone answer without the blank.
      if (upper.find("NO DIAL TONE") != std::string::npos || upper.find("NO DIALTONE") != std::string::npos) {
        UucpLog("No dial tone...");
        return ConnectResult::NoDialTone;
      }
      // A call nobody answers ends in NO CARRIER on most modems.
      if (upper.find("NO ANSWER") != std::string::npos || upper.find("NO CARRIER") != std::string::npos) {
        UucpLog("No answer...");
        return ConnectResult::NoAnswer;
      }
      Trim(buffer);
      if (Cancelled(line_)) {
        UucpLog("User cancel...");
        return ConnectResult::Failed;
      }
      if (Gone()) return LostCarrier();
      if (Clock::now() >= deadline) {
        UucpLog("Timeout...");
        return ConnectResult::Failed;
      }
      WaitUntil(deadline, [this] { return ctx_.Com->WaitingCount() > 0 || Cancelled(line_) || Gone(); });
    }
    // The connect text came: the carrier follows it.
    WaitUntil(deadline, [this] { return ctx_.Com->CarrierPresent() || Cancelled(line_) || Gone(); });
    if (ctx_.Com->CarrierPresent()) return ConnectResult::Ok;
    if (Cancelled(line_)) UucpLog("User cancel...");
    else if (Gone()) return LostCarrier();
    else UucpLog("Timeout...");
    return ConnectResult::Failed;
  }

 private:
  // The device hung up under the call (a modem pulled out, a USB adapter
  // gone): nothing more can come, so the call ends as a lost carrier with
  // the port closed.
  bool Gone() const { return ctx_.Com->HungUp() || !ctx_.Com->IsOpen(); }
  ConnectResult LostCarrier() const {
    UucpLog("Lost carrier...");
    if (ctx_.Com->IsOpen()) ctx_.Com->Close();
    return ConnectResult::Failed;
  }
  // The driver's lines go through the context's Log when it has one.
  void UucpLog(const std::string& text) const {
    if (ctx_.Log) ctx_.Log(text);
    else ravenpost::UucpLog(text);
  }
  void Show(const std::string& text) const {
    if (ctx_.ShowMessage) ctx_.ShowMessage(text);
  }
  void Wait(double seconds) const {
    if (ctx_.Pause) ctx_.Pause(seconds);
    else WaitFor(seconds, [this] { return Cancelled(line_); });
  }

  const HostRecord& host_;
  ModemContext& ctx_;
  UucpLine& line_;
};

}  // namespace

std::string RemoveCaret(std::string_view text) {
  std::string out;
  // What was resolved before a run-time error is the result.
  GuardedVoid("Proc:RemoveCaret", [&] {
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '^') {
        out += text[i];
        continue;
      }
      if (++i == text.size()) break;
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c >= 'A' && c <= '_') out += static_cast<char>(c - 64);
    }
  });
  return out;
}

std::string ModemLineSettings(const HostRecord& host) {
  return std::string(Pick(kSpeeds, host.SpeedIndex)) + "," + Pick(kParityLetters, host.ParityIndex) + "," +
         Pick(kDataBits, host.DataBitsIndex) + "," + Pick(kStopBits, host.StopBitsIndex);
}

ConnectResult SendWaitFor(UucpLine& line, std::string_view text, std::string_view expected, double timeoutSeconds) {
  // A command whose answer was never seen is not answered.
  return Guarded("Proc:SendWaitFor", ConnectResult::Failed, [&] {
    // Only a closed socket ends it as done: a modem has no carrier before
    // its connect. A serial device that hung up will never answer.
    auto closed = [&line] { return line.Loss() == LineLoss::RemoteClosed; };
    if (line.Line == nullptr || closed()) return ConnectResult::Ok;
    // An answer left from the command before must not count for this one.
    line.DiscardInput();
    line.Line->Write(text);
    ByteLine& wire = *line.Line;
    const double deadline = wire.Seconds() + timeoutSeconds;
    for (;;) {
      line.PollLineInput();
      if (EndsWith(line.ReceiveBuffer, expected)) return ConnectResult::Ok;
      Trim(line.ReceiveBuffer);
      if (line.CancelRequested || closed()) return ConnectResult::Ok;
      if (wire.Gone()) return ConnectResult::Failed;
      const double left = deadline - wire.Seconds();
      if (left <= 0) return ConnectResult::Failed;
      wire.WaitForInput(left);
    }
  });
}

ConnectResult InitModem(const HostRecord& host, ModemContext& context) {
  const ConnectResult r = Guarded("Proc:InitModem", ConnectResult::Failed, [&] { return Modem(host, context).Init(); });
  // A port is left open only for a modem that is ready.
  if (r != ConnectResult::Ok && context.Com->IsOpen()) context.Com->Close();
  return r;
}

ConnectResult CallModem(const HostRecord& host, ModemContext& context) {
  return Guarded("Proc:CallModem", ConnectResult::Failed, [&] { return Modem(host, context).Call(); });
}

ConnectResult PrepareModem(const HostRecord& host, ModemContext& context) { return Modem(host, context).Prepare(); }

}  // namespace ravenpost
