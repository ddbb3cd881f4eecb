// The g-protocol packet layer: frame building, the checksum, the receiver
// that turns line bytes into packets, the window and go-back-N rounds.
// Bytes that do not form a valid packet are dropped one DLE at a time, so
// the receiver always resynchronises; only a good in-sequence data packet
// is ever delivered, and a dead peer ends in GResult::TooManyErrors.
#include "uucp/gprotocol.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <ostream>

#include "uucp/gdebuglog.h"

namespace ravenpost {
namespace {

// The cast keeps bytes from 0x80 up from being sign-extended, which would spoil the XOR and the
// assembled check value.
std::uint8_t Byte(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

std::string Hex16(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0x0F];
  return out;
}

std::string Header(std::uint8_t k, std::uint16_t check, std::uint8_t control) {
  const auto c0 = static_cast<std::uint8_t>(check & 0xFF);
  const auto c1 = static_cast<std::uint8_t>(check >> 8);
  return {kDle,
          static_cast<char>(k),
          static_cast<char>(c0),
          static_cast<char>(c1),
          static_cast<char>(control),
          static_cast<char>(k ^ c0 ^ c1 ^ control)};
}

// The control byte is mixed into the data check, so a packet sent again with a different
// acknowledgement number needs a new check value, even though its data is unchanged.
std::uint16_t DataCheck(std::string_view data, std::size_t size, std::uint8_t control) {
  return static_cast<std::uint16_t>(kCheckBase - (PacketChecksum(data, size) ^ control));
}

// What the six bytes at a DLE start: no packet, a control packet with a
// good check, or a data packet of Size bytes whose data is still to check.
struct Frame {
  enum { NoPacket, ControlPacket, DataPacket } Kind = NoPacket;
  std::uint8_t Control = 0;
  std::uint16_t Check = 0;
  std::size_t Size = 0;
};

// The caller must make sure that six bytes are present from pos. The data check is left to the
// caller, because the data itself may not have arrived yet.
Frame FrameAt(const std::string& buffer, std::size_t pos) {
  const std::uint8_t k = Byte(buffer, pos + kOffsetK);
  const std::uint8_t c0 = Byte(buffer, pos + kOffsetC0);
  const std::uint8_t c1 = Byte(buffer, pos + kOffsetC1);
  const std::uint8_t c = Byte(buffer, pos + kOffsetControl);
  // K is limited here before it is used as a shift count below; K=0 would shift by -1, which is
  // undefined.
  if ((k ^ c0 ^ c1 ^ c) != Byte(buffer, pos + kOffsetXor) || k == 0 || k > kControlK) return {};
  const auto check = static_cast<std::uint16_t>(c0 | (c1 << 8));
  if (k == kControlK) {
    if (check != static_cast<std::uint16_t>(kCheckBase - c)) return {};
    return {Frame::ControlPacket, c, check, 0};
  }
  // Each step of K doubles the size, so K=3 means four times the smallest packet.
  return {Frame::DataPacket, c, check, static_cast<std::size_t>(kMinPacketSize) << (k - 1)};
}

}  // namespace

const char* SharedResultName(int value) {
  using namespace shared_result;
  switch (value) {
    case kOk: return "Ok";
    case kUnusableCommand: return "UnusableCommand";
    case kTooLittleProgress: return "TooLittleProgress";
    case kTimedOut: return "TimedOut";
    case kRemoteClosed: return "RemoteClosed";
    case kTooManyErrors: return "TooManyErrors";
    case kCancelled: return "Cancelled";
    case kCarrierLost: return "CarrierLost";
    case kUnexpected: return "Unexpected";
    case kSocketClosed: return "SocketClosed";
    default: return value <= kInternalErrorBase ? "InternalError" : "Unknown";
  }
}

const char* ResultName(GResult r) {
  switch (r) {
    case GResult::GotRj: return "GotRj";
    case GResult::GotSrj: return "GotSrj";
    case GResult::GotRr: return "GotRr";
    case GResult::GotInitC: return "GotInitC";
    case GResult::GotInitB: return "GotInitB";
    case GResult::GotInitA: return "GotInitA";
    case GResult::GotLongData: return "GotLongData";
    case GResult::GotShortData: return "GotShortData";
    case GResult::UnfinishedCommand: return "UnfinishedCommand";
    case GResult::OutOfSequence: return "OutOfSequence";
    default: return SharedResultName(static_cast<int>(r));
  }
}

std::ostream& operator<<(std::ostream& out, GResult r) {
  return out << ResultName(r) << " (" << static_cast<int>(r) << ")";
}

// A rotating 16-bit sum is combined with a second sum, x, that depends on the bytes still to come,
// so the order of the bytes matters. For the single byte 0x01 the rotation leaves 0xFFFF, the
// addition wraps to 0, x becomes 1 and the result is 1. An empty block or one of the wrong length
// gives 0.
std::uint16_t PacketChecksum(std::string_view data, std::size_t size) {
  if (data.size() != size || size == 0) return 0;
  std::uint16_t sum = 0xFFFF;
  std::uint16_t x = 0;
  auto remaining = static_cast<std::uint16_t>(size);
  for (unsigned char b : data) {
    const auto t = static_cast<std::uint16_t>((sum << 1) | (sum >> 15));
    sum = static_cast<std::uint16_t>(t + b);
    // x has to take in the new sum before the wrap test below changes it; both ends must follow
    // the same order to get the same checksum.
    x = static_cast<std::uint16_t>(x + (sum ^ remaining));
    if (sum <= t) sum ^= x;  // the addition wrapped, or b was 0
    --remaining;
  }
  return sum;
}

std::string BuildControlPacket(std::uint8_t control) {
  return Header(kControlK, static_cast<std::uint16_t>(kCheckBase - control), control);
}

// The peer works out the data length from k alone, so data must be exactly that long and k at
// least 1. Nothing is padded or cut here; SendDataBlock compares the length with SendSize before
// it calls.
std::string BuildDataPacket(std::uint8_t k, std::uint8_t control, std::string_view data) {
  const std::size_t size = static_cast<std::size_t>(kMinPacketSize) << (k - 1);
  std::string packet = Header(k, DataCheck(data, size, control), control);
  packet.append(data);
  return packet;
}

// A short block starts with the number of unused bytes, and the count bytes are themselves part of
// that number. Ten bytes in a 64-byte block leave 54 unused: one count byte, the ten bytes, then
// 53 zeros. The payload must be shorter than size, or there is no room for the count.
std::string EncodeShortBlock(std::string_view payload, std::size_t size) {
  const std::size_t unused = size - payload.size();
  std::string block;
  if (unused <= kShortCountLimit) {
    block += static_cast<char>(unused);
  } else {
    // The low seven bits go first with the top bit set as the mark of a two-byte count. 1000
    // unused bytes become 0xE8 and 0x07, and decoding gives 104 + 7 * 128 = 1000.
    block += static_cast<char>((unused & 0x7F) | 0x80);
    block += static_cast<char>(unused >> 7);
  }
  block.append(payload.substr(0, size - block.size()));
  block.resize(size, '\0');
  return block;
}

// End of file is a short block with every byte unused, which DecodeShortBlock returns as an empty
// payload.
std::string EncodeEofBlock(std::size_t size) { return EncodeShortBlock({}, size); }

// Reverses EncodeShortBlock. A count that is larger than the block, or too small to cover its own
// count bytes, is refused, and payload is then left as it was.
bool DecodeShortBlock(std::string_view block, std::string& payload) {
  if (block.empty()) return false;
  const auto b0 = static_cast<std::uint8_t>(block[0]);
  std::size_t unused = b0 & 0x7F;
  std::size_t start = 1;
  if (b0 & 0x80) {
    if (block.size() < 2) return false;
    unused += 128 * (static_cast<std::uint8_t>(block[1]) & 0x7F);
    start = 2;
  }
  // The count bytes are part of the unused space.
  if (unused > block.size() || unused < start) return false;
  payload.assign(block.substr(start, block.size() - unused));
  return true;
}

GProtocol::GProtocol(UucpLine& line, UucpStatistics& statistics, GSettings settings, GLogSinks sinks)
    : line_(line), stats_(statistics), settings_(settings), sinks_(std::move(sinks)) {
  // A timer of zero seconds would resend without pause.
  settings_.UucpTimeout = std::max(settings_.UucpTimeout, 1);
}

// Timeouts run on the line's clock, while the log stamps below use the system's local time unless
// a sink supplies them.
double GProtocol::Now() const { return line_.Line->Seconds(); }

int GProtocol::Outstanding() const { return (state_.LastSent - state_.LastAcked + kSequenceModulo) % kSequenceModulo; }

// Measured from the last accepted acknowledgement or good data packet, not from the last send, so
// resending alone does not hold the timer off.
bool GProtocol::TimerExpired() const { return Now() - state_.LastProgressTime > settings_.UucpTimeout; }

void GProtocol::Log(const std::function<void(const std::string&)>& sink, const std::string& text) const {
  // A sink may be unset, and calling an empty std::function throws.
  if (sink) sink(text);
}

namespace {
std::string LocalTimeText(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills our own struct instead of the static one that localtime shares between
  // callers.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}
}  // namespace

std::string GProtocol::TimeText() const { return sinks_.TimeText ? sinks_.TimeText() : LocalTimeText("%H:%M:%S"); }
std::string GProtocol::DateText() const { return sinks_.DateText ? sinks_.DateText() : LocalTimeText("%m-%d-%Y"); }

void GProtocol::DebugPrint(const std::string& label, std::string_view header, std::size_t dataSize) const {
  if (!sinks_.CommandLog) return;
  for (const std::string& text : SimpleDebugPrintLines(TimeText(), label, header, dataSize)) sinks_.CommandLog(text);
}

void GProtocol::AdvancedDump(const std::string& caption, std::string_view header, std::string_view data,
                             const std::string& note) const {
  if (!sinks_.AdvancedLog) return;
  for (const std::string& text : AdvancedDumpLines(TimeText(), caption, header, data, note)) sinks_.AdvancedLog(text);
}

void GProtocol::WritePacket(const std::string& bytes) {
  // On a lost line the packet is dropped without an error; callers find out through LineStatus.
  if (line_.Lost()) return;
  std::string out = bytes;
  // The trailer is outside the checked frame. The length of a header or data block never includes
  // it.
  out += kTrailer;
  line_.Line->Write(out);
}

void GProtocol::SendControlPacket(std::uint8_t control) {
  const std::string packet = BuildControlPacket(control);
  WritePacket(packet);
  if (sinks_.CommandLog) DebugPrint("SEND ===>", packet, 0);
  if (sinks_.AdvancedLog) AdvancedDump("Send controlPacket: ", packet, {});
}

void GProtocol::SendDataBlock(std::uint8_t typeBits, std::string_view data) {
  if (data.size() != static_cast<std::size_t>(state_.SendSize)) {
    Log(sinks_.UucpLog, "Data block of " + std::to_string(data.size()) + " bytes not sent");
    if (sinks_.ReportError) sinks_.ReportError("Proc:SendDataBlock", "block size differs from packet size");
    return;
  }
  const auto control = static_cast<std::uint8_t>(typeBits + kSequenceModulo * state_.CurrentSendSeq +
                                                 state_.LastReceived);
  const std::string packet = BuildDataPacket(state_.SendK, control, data);
  WritePacket(packet);
  const std::string_view header(packet.data(), kHeaderSize);
  if (sinks_.CommandLog) DebugPrint("SEND ===>", header, data.size());
  if (sinks_.AdvancedLog) AdvancedDump("Send datablock: ", header, data);
}

// Claims the next sequence number, or returns -1 when the window is full. With a window of 3,
// LastAcked 6 and LastSent 1, (1 - 3 + 8) % 8 is 6, so nothing may go out. A claimed number counts
// as outstanding at once, even before its packet is written.
int GProtocol::NextSendSequence() {
  if ((state_.LastSent - state_.SendWindow + kSequenceModulo) % kSequenceModulo == state_.LastAcked) return -1;
  state_.LastSent = (state_.LastSent + 1) % kSequenceModulo;
  return state_.LastSent;
}

// Takes an acknowledgement only when it lies among the packets still
// outstanding; a stale or duplicated one would otherwise move the window
// backwards and let more than a window of packets go out.
bool GProtocol::ApplyAck(int ack) {
  // With LastAcked 6 and LastSent 1 three packets are outstanding: an ack of 0 advances by 2 and
  // is taken, while an ack of 3 would advance by 5 and is ignored.
  const int advance = (ack - state_.LastAcked + kSequenceModulo) % kSequenceModulo;
  if (advance == 0 || advance > Outstanding()) return false;
  state_.LastAcked = ack;
  state_.RjRoundAck = -1;
  state_.LastProgressTime = Now();
  // When sending, bytes count only once acknowledged, and in whole packets, so the padding of
  // short blocks is included. When receiving, HandleData does the counting.
  if (!stats_.ReceivingMode) stats_.ByteCount += advance * state_.SendSize;
  NoteProgress(static_cast<std::int64_t>(advance) * state_.SendSize);
  return true;
}

// Limits the NAKs so that a burst of bad packets does not set off one resend round each. With a
// window of 3, the first bad packet is NAKed, the next two are passed over and the fourth is NAKed
// again. A good packet in HandleData resets the count. Returns true when a NAK was sent.
bool GProtocol::ApplyNakRule() {
  if (state_.NakPending) {
    ++state_.BadSinceNak;
    if (state_.BadSinceNak % state_.LocalWindow == 1) state_.NakPending = false;
  }
  if (state_.NakPending) return false;
  state_.NakPending = true;
  state_.BadSinceNak = 1;
  ++stats_.LocalNaks;
  SendControlPacket(ControlByte(kTtControl, kRj, state_.LastReceived));
  return true;
}

GResult GProtocol::LineStatus() const {
  // The loss is tested first, so a line that is both lost and cancelled reports the loss.
  if (GResult r = LossResult(line_.Loss()); r != GResult::Ok) return r;
  if (line_.CancelRequested) return GResult::Cancelled;
  return GResult::Ok;
}

GResult GProtocol::HandleControl(std::uint8_t control, GResult& remembered) {
  lastHeard_ = Now();
  // The log texts are built only for a log that is open: RRs come once a packet.
  const std::string header = sinks_.CommandLog || sinks_.AdvancedLog ? BuildControlPacket(control) : std::string();
  if (sinks_.AdvancedLog) AdvancedDump("Received Controlbyte(ACK/NAK):", header, {});
  const int xxx = (control >> kXxxShift) & kFieldMask;
  const int yyy = control & kFieldMask;
  const int slot = state_.SlotContents[state_.LastAcked];
  if ((control >> kTtShift) != kTtControl) return GResult::GotNothing;
  if (xxx == kRr) {
    ApplyAck(yyy);
    if (remembered != GResult::GotRj) remembered = GResult::GotRr;
    if (sinks_.CommandLog) {
      DebugPrint("RECEIVED ACK <===  rec: " + std::to_string(state_.SlotContents[state_.LastAcked]), header, 0);
    }
    return GResult::GotNothing;
  }
  if (sinks_.CommandLog) DebugPrint("RECEIVED <===" + std::to_string(slot), header, 0);
  switch (xxx) {
    case kClose: remoteClosed_ = true; return GResult::RemoteClosed;
    case kRj:
      // Its number says what arrived in order. The acknowledgements behind
      // it are taken in first, so the round resends only what is missing.
      ApplyAck(yyy);
      state_.RjPending = true;
      remembered = GResult::GotRj;
      return GResult::GotNothing;
    case kSrj: return GResult::GotSrj;
    case kInitC:
      // The peer still waits for our INITC; without an answer it never opens.
      if (state_.Open) {
        WritePacket(initPackets_[2]);
        DebugPrint("SEND==>", initPackets_[2], 0);
      }
      return GResult::GotInitC;
    case kInitB: return GResult::GotInitB;
    case kInitA: return GResult::GotInitA;
    default: return GResult::GotNothing;
  }
}

GResult GProtocol::HandleData(std::uint8_t control, std::size_t size, ReceivedPacket& packet, std::size_t& pos) {
  const std::string& buffer = line_.ReceiveBuffer;
  const std::string_view header(buffer.data() + pos, kHeaderSize);
  const std::string_view data(buffer.data() + pos + kHeaderSize, size);
  const std::uint16_t check = static_cast<std::uint16_t>(Byte(buffer, pos + kOffsetC0) |
                                                         (Byte(buffer, pos + kOffsetC1) << 8));
  const std::uint16_t computed = DataCheck(data, size, control);
  const int tt = control >> kTtShift;
  if (computed != check || (tt != kTtLongData && tt != kTtShortData)) {
    CommandLine("Invalid data package!:(Checksum:" + Hex16(computed) + ")");
    AdvancedDump("Received datapackage: Contains checksum:" + Hex16(check) + " ", header, data,
                 "Invalid data package received!! (Checksum:" + Hex16(computed) + ")");
    ApplyNakRule();
    pos += 1;
    return GResult::GotNothing;
  }
  lastHeard_ = Now();
  const int xxx = (control >> kXxxShift) & kFieldMask;
  if (xxx != (state_.LastReceived + 1) % kSequenceModulo) {
    // Its acknowledgement is still good: a peer whose RRs were lost can only
    // tell us through the repeats of its own last packet.
    ApplyAck(control & kFieldMask);
    const bool rejected = ApplyNakRule();
    CommandLine("RECEIVED <=== Packet out of sequence");
    pos += kHeaderSize + size;
    return rejected ? GResult::OutOfSequence : GResult::GotNothing;
  }
  if (sinks_.CommandLog) DebugPrint("RECEIVED <===", header, size);
  if (sinks_.AdvancedLog) {
    AdvancedDump("Received datapackage:Contains checksum:" + Hex16(check) + " ", header, data,
                 "Hexdata pack received(Checksum:" + Hex16(computed) + ")");
  }
  packet.Type = static_cast<std::uint8_t>(xxx);
  packet.Ack = control & kFieldMask;
  packet.Short = tt == kTtShortData;
  packet.Data.assign(data);
  pos += kHeaderSize + size;
  state_.LastReceived = xxx;
  ApplyAck(packet.Ack);
  state_.LastProgressTime = Now();
  state_.NakPending = false;
  state_.BadSinceNak = 0;
  state_.ResendCount = 0;
  SendControlPacket(ControlByte(kTtControl, kRr, state_.LastReceived));
  if (stats_.ReceivingMode) stats_.ByteCount += static_cast<std::int32_t>(size);
  return packet.Short ? GResult::GotShortData : GResult::GotLongData;
}

GResult GProtocol::ScanBuffer(ReceivedPacket& packet, GResult& remembered) {
  // Consumed bytes are dropped once per scan, not once per packet: input
  // arrives in large chunks, and erasing each packet from the front would
  // move the rest of the chunk every time.
  std::string& buffer = line_.ReceiveBuffer;
  std::size_t pos = 0;
  auto done = [&](GResult result) {
    // Every exit that leaves input behind goes through here, so a partial packet, or packets after
    // the one returned, stay at the front for the next call.
    buffer.erase(0, pos);
    return result;
  };
  for (;;) {
    const std::size_t dle = buffer.find(kDle, pos);
    if (dle == std::string::npos) {
      // Without a DLE no packet can begin in these bytes, so none of them need to be kept.
      buffer.clear();
      return GResult::GotNothing;
    }
    pos = dle;
    if (buffer.size() - pos < kHeaderSize) return done(GResult::GotNothing);
    const Frame frame = FrameAt(buffer, pos);
    if (frame.Kind == Frame::NoPacket) {
      pos += 1;
      continue;
    }
    if (frame.Kind == Frame::ControlPacket) {
      // Moved on before the packet is handled, so a control packet that ends the scan is still
      // consumed and not seen twice.
      pos += kHeaderSize;
      if (const GResult r = HandleControl(frame.Control, remembered); r != GResult::GotNothing) return done(r);
      continue;
    }
    // The data is incomplete: pos stays at the DLE, and the next scan reads the header again.
    if (buffer.size() - pos < kHeaderSize + frame.Size) return done(GResult::GotNothing);
    const GResult r = HandleData(frame.Control, frame.Size, packet, pos);
    if (r != GResult::GotNothing) return done(r);
  }
}

// Walks the waiting input for a CLOSE without answering anything: after
// the hang-up nothing the remote sends is taken in. Consumed bytes go, so
// at most one packet that has begun is kept.
bool GProtocol::SkimForClose() {
  std::string& buffer = line_.ReceiveBuffer;
  std::size_t pos = 0;
  bool found = false;
  while (!found) {
    const std::size_t dle = buffer.find(kDle, pos);
    if (dle == std::string::npos) {
      pos = buffer.size();
      break;
    }
    pos = dle;
    if (buffer.size() - pos < kHeaderSize) break;
    const Frame frame = FrameAt(buffer, pos);
    if (frame.Kind == Frame::ControlPacket) {
      // Other control packets are passed over without effect; their acknowledgements are not
      // applied.
      found = (frame.Control >> kTtShift) == kTtControl && ((frame.Control >> kXxxShift) & kFieldMask) == kClose;
      pos += kHeaderSize;
    } else if (frame.Kind == Frame::DataPacket) {
      if (buffer.size() - pos < kHeaderSize + frame.Size) break;
      const std::string_view data(buffer.data() + pos + kHeaderSize, frame.Size);
      // A DLE inside good data must not be taken for a CLOSE, so a packet whose check holds is
      // skipped whole; after a bad check the search resumes one byte further.
      pos += DataCheck(data, frame.Size, frame.Control) == frame.Check ? kHeaderSize + frame.Size : 1;
    } else {
      pos += 1;
    }
  }
  buffer.erase(0, pos);
  return found;
}

// Returns true once a CLOSE has been seen, now or earlier, and false on timeout, cancel or loss.
// The input is read before cancel and loss are tested, so a CLOSE that arrived just before the
// line dropped still counts. With zero seconds the waiting input is still looked at once.
bool GProtocol::WaitForRemoteClose(double seconds) {
  const double deadline = Now() + seconds;
  for (;;) {
    if (remoteClosed_) return true;
    line_.MoveLineInput();
    if (SkimForClose()) remoteClosed_ = true;
    if (remoteClosed_) return true;
    if (line_.CancelRequested || line_.Lost()) return false;
    const double left = deadline - Now();
    if (left <= 0) return false;
    line_.Line->WaitForInput(left);
  }
}

// Returns at the first data packet or other decisive result. A remembered ACK or NAK is returned
// only when no more input is waiting, and GotNothing means that the time ran out. With waitSeconds
// 0 it takes what is there and does not block.
GResult GProtocol::ReceivePacket(ReceivedPacket& packet, double waitSeconds) {
  try {
    const double deadline = Now() + waitSeconds;
    GResult remembered = GResult::GotNothing;
    for (;;) {
      line_.MoveLineInput();
      if (const GResult r = ScanBuffer(packet, remembered); r != GResult::GotNothing) return r;
      // Tested after the scan, so packets received before a loss or cancel are still handed over
      // first.
      if (const GResult status = LineStatus(); status != GResult::Ok) return status;
      if (line_.Line->InputWaiting()) continue;
      if (remembered != GResult::GotNothing) return remembered;
      const double left = deadline - Now();
      if (left <= 0) return remembered;
      line_.Line->WaitForInput(left);
    }
  } catch (const std::exception& error) {
    // A standard exception from the line or a log sink ends here as a result code, so callers have
    // only GResult to deal with.
    if (sinks_.ReportError) sinks_.ReportError("Proc:ReceivePacket", error.what());
    return InternalError(1);
  }
}

}  // namespace ravenpost
