// Go-back-N sending and the transfer primitives on top of the packet layer:
// commands of any length, answers up to their NUL, file data with its short
// tail and EOF. Every wait blocks in the line until input or the timer; a
// peer that stops answering ends in GResult::TooManyErrors after UucpMaxResend
// fruitless rounds, with CLOSE sent.
#include "uucp/gprotocol.h"

#include <algorithm>

namespace ravenpost {
namespace {
constexpr double kTimerSlack = 0.05;
constexpr std::size_t kMaxInbound = 32;

// Results no wait goes on after: the call is over.
bool EndsEveryWait(GResult r) {
  return r == GResult::RemoteClosed || r == GResult::Cancelled || r == GResult::CarrierLost ||
         r == GResult::SocketClosed || IsInternalError(r);
}
}  // namespace

double GProtocol::TimeToTimer() const {
  return std::max(0.0, state_.LastProgressTime + settings_.UucpTimeout + kTimerSlack - Now());
}

std::string GProtocol::ResendName(int seq) const {
  const int slot = state_.SlotContents[seq];
  const std::string as = std::to_string(seq);
  if (slot > 0) {
    const bool tail = state_.SlotTypeBits[seq] == kShortBlock;
    return (tail ? "Resend Last (probably short) record " : "Resend record ") + std::to_string(slot) +
           "  as seq#: " + as;
  }
  if (!stats_.ReceivingMode) {
    if (slot == kSlotCommand1) return "Resend Commandblock 1  as seq#:" + as;
    if (slot == kSlotCommand2) return "Resend Commandblock 2  as seq#:" + as;
    if (slot == kSlotEof) return "Resend EOF  as seq#:" + as;
    return "Resend what?" + as;
  }
  switch (slot) {
    case -1: return "Resend 'H' message as seq#:" + as;
    case -2:
    case -5: return "Resend 'HY' message as seq#:" + as;
    case -3: return "Resend 'SY' message as seq#:" + as;
    case -4: return "Resend 'CY' message as seq#:" + as;
    default: return "Resend what?" + as;
  }
}

void GProtocol::WriteBlock(int seq) {
  state_.CurrentSendSeq = seq;
  SendDataBlock(state_.SlotTypeBits[seq], state_.SlotData[seq]);
}

// Everything after the last acknowledged packet goes out again in its old
// order under its old numbers. With nothing outstanding, an RJ needs no
// answer; the timer sends the last packet once more to wake the peer.
GResult GProtocol::Retransmit(bool byTimer) {
  if (byTimer) {
    ++stats_.Timeouts;
    CommandLine("By timeout..");
  } else {
    ++stats_.RemoteNaks;
    state_.RjPending = false;
    // Further RJs for the same gap answer packets sent before our round;
    // resending for each of them would feed an endless storm.
    // A receiver that asks again after a pause lost our round too.
    if (state_.RjRoundAck == state_.LastAcked && Now() - state_.RjRoundTime < settings_.UucpTimeout / 4.0) {
      return GResult::Ok;
    }
  }
  int count = Outstanding();
  if (count == 0 && !byTimer) return GResult::Ok;
  if (!byTimer) {
    state_.RjRoundAck = state_.LastAcked;
    state_.RjRoundTime = Now();
  }
  ++stats_.Retries;
  state_.LastProgressTime = Now();
  if (settings_.UucpMaxResend < state_.ResendCount) {
    SendClose();
    return GResult::TooManyErrors;
  }
  ++state_.ResendCount;
  if (count == 0) {
    if (!state_.AnySent) return GResult::Ok;
    state_.LastAcked = (state_.LastAcked + kSequenceModulo - 1) % kSequenceModulo;
    count = 1;
  }
  for (int i = 1; i <= count; ++i) {
    const int seq = (state_.LastAcked + i) % kSequenceModulo;
    CommandLine(ResendName(seq));
    WriteBlock(seq);
  }
  return GResult::Ok;
}

void GProtocol::StartProgressWindow() {
  progressWindowStart_ = Now();
  progressBytes_ = 0;
}

// Valid packets that move nothing (acknowledgements, rejects, repeats, a
// drip of one packet now and then) keep the timer quiet for ever; only
// useful progress keeps a call open.
GResult GProtocol::CheckProgress() {
  if (progressWindowStart_ < 0) StartProgressWindow();
  if (settings_.ProgressWindow <= 0 || Now() - progressWindowStart_ < settings_.ProgressWindow) return GResult::Ok;
  if (progressBytes_ < settings_.ProgressFloor) {
    Log(sinks_.UucpLog, "Too little progress (under " + std::to_string(settings_.ProgressFloor) + " bytes in " +
                            std::to_string(settings_.ProgressWindow) + " seconds), closing session!");
    SendClose();
    return GResult::TooLittleProgress;
  }
  StartProgressWindow();
  return GResult::Ok;
}

// One step of waiting: takes in what arrives, answers RJ and the timer.
// Data packets are queued for the next receive call.
GResult GProtocol::Pump(double waitSeconds, bool retransmitOnTimer) {
  if (GResult r = CheckProgress(); r != GResult::Ok) return r;
  if (settings_.ProgressWindow > 0) {
    waitSeconds = std::min(waitSeconds, std::max(0.0, progressWindowStart_ + settings_.ProgressWindow - Now()));
  }
  ReceivedPacket packet;
  const GResult r = ReceivePacket(packet, waitSeconds);
  if (r == GResult::GotLongData || r == GResult::GotShortData) {
    if (inbound_.size() >= kMaxInbound) return GResult::Unexpected;
    inbound_.push_back(std::move(packet));
  }
  if (state_.RjPending) return Retransmit(false);
  if (r == GResult::GotLongData || r == GResult::GotShortData) return GResult::Ok;
  if (EndsEveryWait(r)) return r;
  if (!TimerExpired()) return GResult::Ok;
  if (!retransmitOnTimer) return GResult::TimedOut;
  return Retransmit(true);
}

GResult GProtocol::SendBlock(std::uint8_t typeBits, std::string data, int slot) {
  if (GResult r = Pump(0, true); r != GResult::Ok) return r;
  for (;;) {
    state_.CurrentSendSeq = NextSendSequence();
    if (state_.CurrentSendSeq >= 0) break;
    if (GResult r = Pump(TimeToTimer(), true); r != GResult::Ok) return r;
  }
  const int seq = state_.CurrentSendSeq;
  data.resize(static_cast<std::size_t>(state_.SendSize), '\0');
  state_.SlotData[seq] = std::move(data);
  state_.SlotTypeBits[seq] = typeBits;
  state_.SlotContents[seq] = slot;
  state_.AnySent = true;
  state_.ResendCount = 0;
  WriteBlock(seq);
  state_.LastProgressTime = Now();
  return GResult::Ok;
}

GResult GProtocol::WaitForAck() {
  for (;;) {
    if (Outstanding() == 0) return GResult::Ok;
    if (GResult r = Pump(TimeToTimer(), true); r != GResult::Ok) return r;
  }
}

GResult GProtocol::NextInbound(ReceivedPacket& packet, bool retransmitOnTimer) {
  for (;;) {
    if (!inbound_.empty()) {
      packet = std::move(inbound_.front());
      inbound_.pop_front();
      return packet.Short ? GResult::GotShortData : GResult::GotLongData;
    }
    if (GResult r = Pump(TimeToTimer(), retransmitOnTimer); r != GResult::Ok) return r;
  }
}

GResult GProtocol::SendCommand(std::string_view text, int firstSlot, int nextSlot) {
  std::string bytes(text);
  bytes += '\0';
  const auto size = static_cast<std::size_t>(state_.SendSize);
  bytes.resize((bytes.size() + size - 1) / size * size, '\0');
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    if (GResult r = SendBlock(kLongBlock, bytes.substr(at, size), at == 0 ? firstSlot : nextSlot); r != GResult::Ok)
      return r;
  }
  return GResult::Ok;
}

// The rest of a command that has begun. The remote is sending, not waiting
// for us, so our last packet is not resent: each third of a timer of
// silence draws an RJ (a lost packet comes again at once), a whole timer
// of silence means the remote is gone.
GResult GProtocol::NextCommandPacket(ReceivedPacket& packet) {
  for (;;) {
    if (!inbound_.empty()) {
      packet = std::move(inbound_.front());
      inbound_.pop_front();
      return packet.Short ? GResult::GotShortData : GResult::GotLongData;
    }
    if (GResult r = CheckProgress(); r != GResult::Ok) return r;
    const double timeout = settings_.UucpTimeout;
    const double step = timeout / 3;
    const double silent = Now() - lastHeard_;
    if (silent > timeout) return GResult::UnfinishedCommand;
    // Nudges due since the last packet heard: at one and two thirds.
    const int due = silent >= 2 * step ? 2 : silent >= step ? 1 : 0;
    if (lastHeard_ != nudgedFor_) {
      nudgedFor_ = lastHeard_;
      nudges_ = 0;
    }
    if (nudges_ < due) {
      nudges_ = due;
      ++stats_.LocalNaks;
      SendControlPacket(ControlByte(kTtControl, kRj, state_.LastReceived));
    }
    double until = lastHeard_ + (due < 2 ? (due + 1) * step : timeout) + kTimerSlack;
    if (settings_.ProgressWindow > 0) until = std::min(until, progressWindowStart_ + settings_.ProgressWindow);
    const GResult r = ReceivePacket(packet, std::max(0.0, until - Now()));
    if (state_.RjPending) {
      if (GResult resent = Retransmit(false); resent != GResult::Ok) return resent;
    }
    if (r == GResult::GotLongData || r == GResult::GotShortData) return r;
    if (EndsEveryWait(r)) return r;
  }
}

GResult GProtocol::ReceiveCommand(std::string& text, std::size_t maxSize, bool retransmitOnTimer) {
  std::string collected;
  bool begun = false;
  for (;;) {
    ReceivedPacket packet;
    const GResult r = begun ? NextCommandPacket(packet) : NextInbound(packet, retransmitOnTimer);
    if (r != GResult::GotLongData && r != GResult::GotShortData) return r;
    begun = true;
    std::string part = packet.Data;
    // Peers send short commands in short blocks too; such a block is the last one.
    if (packet.Short && !DecodeShortBlock(packet.Data, part)) return GResult::UnusableCommand;
    const std::size_t nul = part.find('\0');
    collected.append(part, 0, nul);
    if (collected.size() > maxSize) return GResult::UnusableCommand;
    if (nul != std::string::npos || packet.Short) {
      NoteProgress(static_cast<std::int64_t>(collected.size()) + 1);
      text = std::move(collected);
      return GResult::Ok;
    }
  }
}

GResult GProtocol::SendFile(std::istream& in, std::uint64_t length,
                            const std::function<void(std::uint64_t record)>& recordSent) {
  const auto size = static_cast<std::uint64_t>(state_.SendSize);
  const std::uint64_t full = length / size;
  const std::uint64_t rest = length % size;
  std::string record(static_cast<std::size_t>(size), '\0');
  auto read = [&in, &record](std::uint64_t bytes) {
    record.assign(static_cast<std::size_t>(bytes), '\0');
    return static_cast<bool>(in.read(record.data(), static_cast<std::streamsize>(bytes)));
  };
  if (full > 0) CommandLine("File transer begins");
  std::uint64_t j = 0;
  while (j < full) {
    if (!read(size)) return GResult::Unexpected;
    ++j;
    if (recordSent) recordSent(j);
    if (GResult r = SendBlock(kLongBlock, record, static_cast<int>(j)); r != GResult::Ok) return r;
    if (!inbound_.empty()) return GResult::GotLongData;
  }
  if (rest > 0) {
    ++j;
    CommandLine("Last file packet :" + std::to_string(j));
    if (!read(rest)) return GResult::Unexpected;
    const std::string block = EncodeShortBlock(record, static_cast<std::size_t>(size));
    if (size - rest > kShortCountLimit) {
      Log(sinks_.UucpLog, DateText() + " - " + TimeText() +
                              " Testdata, last package, few bytes. Byte 0,1,lastpacksize: " +
                              std::to_string(static_cast<std::uint8_t>(block[0])) + " " +
                              std::to_string(static_cast<std::uint8_t>(block[1])) + " " + std::to_string(rest));
    }
    if (GResult r = SendBlock(kShortBlock, block, static_cast<int>(j)); r != GResult::Ok) return r;
    if (!inbound_.empty()) return GResult::GotLongData;
  }
  CommandLine("Sending EOF ");
  return SendBlock(kShortBlock, EncodeEofBlock(static_cast<std::size_t>(size)), kSlotEof);
}

GResult GProtocol::ReceiveFile(const std::function<bool(std::string_view)>& sink) {
  for (;;) {
    ReceivedPacket packet;
    const GResult r = NextInbound(packet, true);
    if (r == GResult::GotLongData) {
      if (!sink(packet.Data)) return GResult::UnusableCommand;
      NoteProgress(static_cast<std::int64_t>(packet.Data.size()));
      continue;
    }
    if (r != GResult::GotShortData) return r;
    std::string payload;
    if (!DecodeShortBlock(packet.Data, payload)) return GResult::Unexpected;
    if (payload.empty()) return GResult::Ok;  // EOF
    if (!sink(payload)) return GResult::UnusableCommand;
    NoteProgress(static_cast<std::int64_t>(payload.size()));
  }
}

}  // namespace ravenpost
