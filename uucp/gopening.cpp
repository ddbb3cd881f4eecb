// The g-protocol opening: INITA, INITB and INITC in turn, each written
// again every five seconds until the peer's packet of the same type comes
// or UucpTimeout passes. Noise and packets of other types are skipped; an
// INIT of a step we already passed means the peer missed ours, so we send
// ours of that step again instead of waiting for both sides to time out.
#include <algorithm>

#include "uucp/gprotocol.h"

namespace ravenpost {
namespace {

constexpr double kInitResendSeconds = 5;
constexpr double kTimerSlack = 0.05;
// The real peer (Debian uucp 1.07) corrupts files it receives when a window
// holds 16 KiB or more; 3 x 4096 and 7 x 2048 are sound.
constexpr int kPeerWindowBytes = 16384;

std::uint8_t Byte(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

// Looks for the awaited INIT in the buffer; true when found (and taken).
static bool TakeInit(std::string& buffer, std::uint8_t& awaited, const std::array<std::string, 3>& ours,
                     const std::function<void(const std::string&)>& answer, std::string& taken) {
  for (;;) {
    const std::size_t dle = buffer.find(kDle);
    if (dle == std::string::npos) {
      buffer.clear();
      return false;
    }
    buffer.erase(0, dle);
    if (buffer.size() < kHeaderSize) return false;
    const std::uint8_t k = Byte(buffer, kOffsetK);
    const std::uint8_t c = Byte(buffer, kOffsetControl);
    const bool headerOk = (k ^ Byte(buffer, kOffsetC0) ^ Byte(buffer, kOffsetC1) ^ c) == Byte(buffer, kOffsetXor);
    if (!headerOk || k != kControlK || (c >> kTtShift) != kTtControl) {
      buffer.erase(0, 1);
      continue;
    }
    const int xxx = (c >> kXxxShift) & kFieldMask;
    if (xxx == awaited) {
      taken = buffer.substr(0, kHeaderSize);
      buffer.erase(0, kHeaderSize);
      awaited = c;
      return true;
    }
    if (xxx >= kInitC && xxx > awaited) answer(ours[kInitA - xxx]);
    buffer.erase(0, kHeaderSize);
  }
}

GResult GProtocol::WaitForControlPackage(const std::string& packet, std::uint8_t& awaited, double timeoutSeconds) {
  const double start = Now();
  auto answer = [this](const std::string& init) {
    WritePacket(init);
    DebugPrint("SEND==>", init, 0);
  };
  for (;;) {
    if (line_.Lost()) return LossResult(line_.Loss());
    answer(packet);
    const double resendAt = Now() + kInitResendSeconds;
    for (;;) {
      line_.PollLineInput();
      std::string taken;
      if (TakeInit(line_.ReceiveBuffer, awaited, initPackets_, answer, taken)) {
        DebugPrint("RECEIVE <==", taken, 0);
        AdvancedDump("Received Controlbyte(ACK/NAK):", taken, {});
        return GResult::Ok;
      }
      if (const GResult status = LineStatus(); status != GResult::Ok) return status;
      const double now = Now();
      if (now - start > timeoutSeconds) return GResult::TimedOut;
      if (now >= resendAt) break;
      if (!line_.Line->InputWaiting()) {
        line_.Line->WaitForInput(std::min(resendAt, start + timeoutSeconds + kTimerSlack) - now);
      }
    }
  }
}

GResult GProtocol::OpenProtocol() {
  state_ = GLinkState{};
  inbound_.clear();
  stats_.ByteCount = 0;
  stats_.SecondsCounted = 0;
  stats_.Rate = 0;
  line_.ReceiveBuffer.clear();
  const int sizeIndex = std::clamp(settings_.PacketSizeIndex, 0, kMaxPacketSizeIndex);
  const int window = std::clamp(settings_.WindowIndex + 1, 1, kMaxWindow);
  state_.LocalPacketSize = PacketSizeForIndex(sizeIndex);
  state_.LocalWindow = window;
  initPackets_ = {BuildControlPacket(ControlByte(kTtControl, kInitA, window)),
                  BuildControlPacket(ControlByte(kTtControl, kInitB, sizeIndex)),
                  BuildControlPacket(ControlByte(kTtControl, kInitC, window))};

  std::uint8_t awaited = kInitA;
  GResult r = WaitForControlPackage(initPackets_[0], awaited, settings_.UucpTimeout);
  if (r == GResult::Ok) {
    // Window 0 does not exist; taken literally it would never let a packet out.
    state_.SendWindow = std::max(1, awaited & kFieldMask);
    awaited = kInitB;
    r = WaitForControlPackage(initPackets_[1], awaited, settings_.UucpTimeout);
  }
  if (r == GResult::Ok) {
    const int code = awaited & kFieldMask;
    state_.SendSize = PacketSizeForIndex(code);
    state_.SendK = static_cast<std::uint8_t>(code + 1);
    awaited = kInitC;
    r = WaitForControlPackage(initPackets_[2], awaited, settings_.UucpTimeout);
  }
  if (r != GResult::Ok) {
    if (r == GResult::SocketClosed) {
      Log(sinks_.UucpLog, "Socket closed by remote host...");
      Log(sinks_.ShowMessage, "Socket closed by remote host...");
    } else {
      Log(sinks_.UucpLog, "Error while initiating protocol!");
    }
    return r;
  }
  if (settings_.UucpForceSendParams) {
    state_.SendWindow = state_.LocalWindow;
    state_.SendSize = state_.LocalPacketSize;
    state_.SendK = static_cast<std::uint8_t>(sizeIndex + 1);
  }
  Log(sinks_.UucpLog, "Starting protocol 'g', requested send parameters - No of win:" +
                          std::to_string(state_.SendWindow) + "  Packetsize: " + std::to_string(state_.SendSize));
  if (state_.SendWindow * state_.SendSize >= kPeerWindowBytes) {
    state_.SendWindow = std::max(1, (kPeerWindowBytes - 1) / state_.SendSize);
    Log(sinks_.UucpLog, "Send window limited to " + std::to_string(state_.SendWindow) + " for " +
                            std::to_string(state_.SendSize) + "-byte packets");
  }
  state_.Open = true;
  state_.LastProgressTime = Now();
  StartProgressWindow();
  return GResult::Ok;
}

}  // namespace ravenpost
