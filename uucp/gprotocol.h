// The UUCP "g" protocol packet layer: framing, checksum, the sliding window
// with go-back-N retransmission, the INIT opening, and the send/receive
// primitives the session and the file transfer are built on.
// Nothing here throws across the interface: every operation returns one of
// the small result codes below, and corrupt input is dropped, never trusted.
//
// Every packet starts with a six-byte header:
//
//   +-------+-------+-------+-------+-------+-------+----------------------+
//   |  DLE  |   K   |  C0   |  C1   |   C   |   X   |  data (K = 1 .. 8)   |
//   | 0x10  |       | check | check | ctrl  | K^C0^ |  32 * 2^(K-1) bytes  |
//   |       |       |  low  | high  |       | C1^C  |                      |
//   +-------+-------+-------+-------+-------+-------+----------------------+
//     K = 9: control packet, no data part.
//     check = 0xAAAA - C                       (control packet)
//     check = 0xAAAA - (PacketChecksum ^ C)    (data packet), mod 0x10000
//
// and the control byte C is split into three fields:
//
//     7   6   5   4   3   2   1   0
//   +-------+-----------+-----------+
//   |  TT   |    XXX    |    YYY    |
//   +-------+-----------+-----------+
//   TT = 0 control: XXX = 1 CLOSE, 2 RJ, 3 SRJ, 4 RR, 5 INITC, 6 INITB, 7 INITA
//   TT = 2 long data block:  XXX = sequence, YYY = last received in order
//   TT = 3 short data block: the same; the first one or two data bytes
//          give the count of unused bytes at the end of the data part.
//
// One NUL follows every packet we send; the receiver skips bytes between
// packets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <istream>
#include <string>
#include <string_view>

#include "common/tables.h"  // kDle
#include "line/byteline.h"

namespace ravenpost {

// Header layout.
inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kOffsetDle = 0;
inline constexpr std::size_t kOffsetK = 1;
inline constexpr std::size_t kOffsetC0 = 2;
inline constexpr std::size_t kOffsetC1 = 3;
inline constexpr std::size_t kOffsetControl = 4;
inline constexpr std::size_t kOffsetXor = 5;
inline constexpr std::uint8_t kControlK = 9;
inline constexpr std::uint8_t kMaxDataK = 8;
inline constexpr std::uint16_t kCheckBase = 0xAAAA;
inline constexpr char kTrailer = '\0';  // the NUL after every packet we send

// Control byte fields.
inline constexpr std::uint8_t kTtShift = 6;
inline constexpr std::uint8_t kXxxShift = 3;
inline constexpr std::uint8_t kFieldMask = 0x07;
inline constexpr std::uint8_t kTtControl = 0;
inline constexpr std::uint8_t kTtLongData = 2;
inline constexpr std::uint8_t kTtShortData = 3;
inline constexpr std::uint8_t kLongBlock = 0x80;  // typeBits of SendDataBlock
inline constexpr std::uint8_t kShortBlock = 0xC0;

// Control packet types (XXX with TT = 0).
inline constexpr std::uint8_t kClose = 1;
inline constexpr std::uint8_t kRj = 2;
inline constexpr std::uint8_t kSrj = 3;
inline constexpr std::uint8_t kRr = 4;
inline constexpr std::uint8_t kInitC = 5;
inline constexpr std::uint8_t kInitB = 6;
inline constexpr std::uint8_t kInitA = 7;

inline constexpr int kSequenceModulo = 8;
inline constexpr int kMinPacketSize = 32;
inline constexpr int kMaxPacketSizeIndex = static_cast<int>(kPacketSizes.size()) - 1;  // 4096 bytes
inline constexpr int kMaxWindow = 7;
inline constexpr int kShortCountLimit = 127;  // unused counts above this take two bytes

// The outcomes every layer of a call shares, with one value and one name:
// the g layer, the session and the transfer take these values in their own
// enumerations and pass them up unchanged, and each layer's ResultName
// leaves them to SharedResultName.
namespace shared_result {
inline constexpr int kOk = 0;
inline constexpr int kUnusableCommand = 10;
inline constexpr int kTooLittleProgress = 14;
inline constexpr int kTimedOut = -1;
inline constexpr int kRemoteClosed = -2;
inline constexpr int kTooManyErrors = -3;
inline constexpr int kCancelled = -5;
inline constexpr int kCarrierLost = -6;
inline constexpr int kUnexpected = -7;
inline constexpr int kSocketClosed = -8;
inline constexpr int kInternalErrorBase = -10;  // -(n + 10) for run-time error n
}  // namespace shared_result

// The name of a shared outcome, "InternalError" for a run-time error,
// else "Unknown".
const char* SharedResultName(int value);

// Results of the g layer. ReceivePacket names what arrived (0, 2 to 9);
// every other operation ends in Ok or one of the failures. The session
// and the transfer pass these on unchanged (same values) in their own
// enumerations.
enum class GResult : int {
  Ok = shared_result::kOk,
  GotNothing = 0,  // nothing but incomplete or discarded input
  GotRj = 2,
  GotSrj = 3,
  GotRr = 4,
  GotInitC = 5,
  GotInitB = 6,
  GotInitA = 7,
  GotLongData = 8,
  GotShortData = 9,
  UnusableCommand = shared_result::kUnusableCommand,  // a command too long to collect, or a file that cannot be stored
  UnfinishedCommand = 13,  // a command or answer began and its end did not come within UucpTimeout
  TooLittleProgress = shared_result::kTooLittleProgress,  // useful progress below the floor for a whole window
  TimedOut = shared_result::kTimedOut,
  RemoteClosed = shared_result::kRemoteClosed,  // CLOSE received
  TooManyErrors = shared_result::kTooManyErrors,
  Cancelled = shared_result::kCancelled,
  CarrierLost = shared_result::kCarrierLost,
  Unexpected = shared_result::kUnexpected,
  SocketClosed = shared_result::kSocketClosed,
  OutOfSequence = -9,  // a data packet out of sequence drew an RJ just now
  InternalErrorBase = shared_result::kInternalErrorBase,
};

// A result's name for the logs ("GotLongData", "CarrierLost", ...).
const char* ResultName(GResult r);
std::ostream& operator<<(std::ostream& out, GResult r);

// Run-time error n as a result, and back.
constexpr GResult InternalError(int number) { return static_cast<GResult>(-10 - number); }
template <class Result>
constexpr bool IsInternalError(Result r) {
  return static_cast<int>(r) <= shared_result::kInternalErrorBase;
}
template <class Result>
constexpr int InternalErrorNumber(Result r) {
  return shared_result::kInternalErrorBase - static_cast<int>(r);
}

// A lower layer's result handed up unchanged: every layer keeps the values
// of the one below for the outcomes it passes on.
template <class To, class From>
constexpr To PassUp(From r) {
  return static_cast<To>(static_cast<int>(r));
}

// The result of a lost line: SocketClosed or CarrierLost (Ok while up).
inline GResult LossResult(LineLoss loss) {
  return loss == LineLoss::RemoteClosed  ? GResult::SocketClosed
         : loss == LineLoss::CarrierLost ? GResult::CarrierLost
                                         : GResult::Ok;
}

// SlotContents markers of the command packets (the transfer adds its own).
inline constexpr int kSlotCommand1 = -1;
inline constexpr int kSlotCommand2 = -2;
inline constexpr int kSlotEof = -3;

inline constexpr int PacketSizeForIndex(int index) { return kMinPacketSize << index; }
static_assert(PacketSizeForIndex(0) == kPacketSizes.front() &&
              PacketSizeForIndex(kMaxPacketSizeIndex) == kPacketSizes.back());
inline constexpr std::uint8_t ControlByte(int tt, int xxx, int yyy) {
  return static_cast<std::uint8_t>((tt << kTtShift) | ((xxx & kFieldMask) << kXxxShift) | (yyy & kFieldMask));
}

// Frame building and decoding; pure functions.
std::uint16_t PacketChecksum(std::string_view data, std::size_t size);
std::string BuildControlPacket(std::uint8_t control);
std::string BuildDataPacket(std::uint8_t k, std::uint8_t control, std::string_view data);
// A short block of `size` bytes carrying `payload` (shorter than size).
std::string EncodeShortBlock(std::string_view payload, std::size_t size);
std::string EncodeEofBlock(std::size_t size);
// The payload of a short block; false when its unused count does not fit.
bool DecodeShortBlock(std::string_view block, std::string& payload);

// `UucpStatistics`: counters of one session.
struct UucpStatistics {
  std::int16_t Retries = 0;
  std::int16_t Timeouts = 0;
  std::int16_t RemoteNaks = 0;
  std::int16_t LocalNaks = 0;
  std::int16_t BreaksReceived = 0;
  std::int16_t FramingErrors = 0;
  std::int16_t OverrunErrors = 0;
  std::int16_t InBufferOverflows = 0;
  std::int16_t ParityErrors = 0;
  std::int16_t TxBufferFull = 0;
  std::int32_t ByteCount = 0;
  std::int16_t SecondsCounted = 0;
  std::int32_t Rate = 0;  // bytes a second: a fast line passes 32,767
  bool ReceivingMode = false;
};

// `GLinkState`: protocol state of one session.
struct GLinkState {
  int LocalPacketSize = kMinPacketSize;
  int LocalWindow = 1;
  int SendWindow = 1;
  int SendSize = kMinPacketSize;
  std::uint8_t SendK = 1;
  int CurrentSendSeq = 0;
  int LastSent = 0;
  int LastAcked = 0;
  int LastReceived = 0;
  double LastProgressTime = 0;
  bool NakPending = false;
  int BadSinceNak = 0;
  std::array<std::int32_t, kSequenceModulo> SlotContents{};

  // What each sequence number last carried, kept for go-back-N resends.
  std::array<std::string, kSequenceModulo> SlotData{};
  std::array<std::uint8_t, kSequenceModulo> SlotTypeBits{};
  bool AnySent = false;
  int ResendCount = 0;     // consecutive retransmission rounds without progress
  bool RjPending = false;  // an RJ was taken in and not yet answered
  int RjRoundAck = -1;     // LastAcked when an RJ last caused a round
  double RjRoundTime = 0;  // and when
  bool Open = false;       // all three INIT exchanges done
};

// Settings and the host's choices, passed in by the session.
struct GSettings {
  int UucpTimeout = 12;
  int UucpMaxResend = 500;
  bool UucpForceSendParams = false;
  int PacketSizeIndex = 1;  // host record: 0 = 32 ... 7 = 4096
  int WindowIndex = 2;      // host record: window - 1
  // A call must move at least ProgressFloor bytes of file data or
  // commands in every ProgressWindow seconds (0: no floor).
  int ProgressWindow = 300;
  std::int64_t ProgressFloor = 2400;
};

// Where the layer writes; an empty function writes nothing.
struct GLogSinks {
  std::function<void(const std::string&)> UucpLog;      // uucp.log event text
  std::function<void(const std::string&)> ShowMessage;  // transport window message line
  std::function<void(const std::string&)> CommandLog;   // one uucpcmd.log line
  std::function<void(const std::string&)> AdvancedLog;  // one uucpadv.log line
  std::function<void(const std::string&, std::string_view)> ComLog;
  std::function<void(const std::string&, const std::string&)> ReportError;  // proc, message
  std::function<std::string()> TimeText;                                    // hh:mm:ss; local time when empty
  std::function<std::string()> DateText;                                    // mm-dd-yyyy; local date when empty
};

// One data packet received in sequence.
struct ReceivedPacket {
  std::uint8_t Type = 0;  // XXX
  std::uint8_t Ack = 0;   // YYY
  bool Short = false;
  std::string Data;  // the whole data part
};

class GProtocol {
 public:
  GProtocol(UucpLine& line, UucpStatistics& statistics, GSettings settings, GLogSinks sinks);

  GLinkState& State() { return state_; }
  const GLinkState& State() const { return state_; }
  UucpStatistics& Statistics() { return stats_; }
  const GSettings& Settings() const { return settings_; }

  // The INIT exchange; GResult::Ok or the failing wait's result.
  GResult OpenProtocol();
  GResult WaitForControlPackage(const std::string& packet, std::uint8_t& awaited, double timeoutSeconds);

  // Packet primitives.
  void SendControlPacket(std::uint8_t control);
  void SendDataBlock(std::uint8_t typeBits, std::string_view data);
  int NextSendSequence();
  // Handles waiting input; blocks up to waitSeconds for something to report.
  GResult ReceivePacket(ReceivedPacket& packet, double waitSeconds = 0);
  // Go-back-N round after an RJ (byTimer false) or the timer.
  GResult Retransmit(bool byTimer);
  bool TimerExpired() const;
  void SendClose() { SendControlPacket(ControlByte(kTtControl, kClose, 0)); }
  // Waits up to `seconds`, or until the remote's CLOSE has come (now or
  // before): true once it has. Whatever else arrives is dropped unanswered;
  // a lost line or a cancel ends the wait as well.
  bool WaitForRemoteClose(double seconds);

  // Transfer primitives. Commands are sent as long blocks of SendSize.
  GResult SendCommand(std::string_view text, int firstSlot = kSlotCommand1, int nextSlot = kSlotCommand2);
  // Receives a command or answer up to its NUL; GResult::UnusableCommand beyond maxSize.
  // With retransmitOnTimer false, the timer ends the wait with GResult::TimedOut.
  GResult ReceiveCommand(std::string& text, std::size_t maxSize, bool retransmitOnTimer = true);
  // Sends `length` bytes from `in` as full blocks, a short tail and EOF.
  // Returns GResult::GotLongData when the remote sends data meanwhile (kept for
  // the next ReceiveCommand).
  GResult SendFile(std::istream& in, std::uint64_t length,
                   const std::function<void(std::uint64_t record)>& recordSent = {});
  // Receives file data up to EOF; `sink` gets each payload and returns
  // false when it cannot store it (the result is then GResult::UnusableCommand).
  GResult ReceiveFile(const std::function<bool(std::string_view)>& sink);
  // Waits until everything sent is acknowledged, resending as needed.
  GResult WaitForAck();
  // Useful progress: file data stored, a command or answer complete. Our
  // own packets count once the remote acknowledges them.
  void NoteProgress(std::int64_t bytes) { progressBytes_ += bytes; }

 private:
  GResult ScanBuffer(ReceivedPacket& packet, GResult& remembered);
  bool SkimForClose();
  GResult HandleControl(std::uint8_t control, GResult& remembered);
  GResult HandleData(std::uint8_t control, std::size_t size, ReceivedPacket& packet, std::size_t& pos);
  bool ApplyAck(int ack);
  bool ApplyNakRule();
  GResult LineStatus() const;
  GResult Pump(double waitSeconds, bool retransmitOnTimer);
  GResult CheckProgress();
  void StartProgressWindow();
  GResult SendBlock(std::uint8_t typeBits, std::string data, int slot);
  GResult NextInbound(ReceivedPacket& packet, bool retransmitOnTimer);
  GResult NextCommandPacket(ReceivedPacket& packet);
  void WriteBlock(int seq);
  void WritePacket(const std::string& bytes);
  double Now() const;
  int Outstanding() const;
  void Log(const std::function<void(const std::string&)>& sink, const std::string& text) const;
  void CommandLine(const std::string& text) const { Log(sinks_.CommandLog, text); }
  std::string TimeText() const;
  std::string DateText() const;
  double TimeToTimer() const;
  std::string ResendName(int seq) const;
  void DebugPrint(const std::string& label, std::string_view header, std::size_t dataSize) const;
  void AdvancedDump(const std::string& caption, std::string_view header, std::string_view data,
                    const std::string& note = {}) const;

  UucpLine& line_;
  UucpStatistics& stats_;
  GSettings settings_;
  GLogSinks sinks_;
  GLinkState state_;
  std::array<std::string, 3> initPackets_;  // ours, for peers that missed one
  std::deque<ReceivedPacket> inbound_;      // data taken in while we were sending
  double progressWindowStart_ = -1;         // not started yet
  double lastHeard_ = 0;                    // a packet with a good check came from the remote
  double nudgedFor_ = -1;                   // lastHeard_ of the RJs sent for a command's rest
  int nudges_ = 0;
  std::int64_t progressBytes_ = 0;
  bool remoteClosed_ = false;  // its CLOSE came
};

}  // namespace ravenpost
