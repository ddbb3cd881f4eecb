// A whole UUCP session (handshake, g protocol, file transfer in both
// directions) against a peer made from the input. The input is a list of
// records the peer sends, the next one whenever we wait with nothing to read:
//   0 n bytes...        raw bytes
//   1 c                 a g control packet with control byte c
//   2 c k n bytes...    a g data packet (block size 32 << (k % 8)) carrying
//                       the bytes as a short block, checksum made right
//   3 n bytes...        a handshake string (DLE, text, NUL)
// so the fuzzer reaches the command parser behind valid frames. A first
// byte with its top bit set queues one job for us to send before the peer's
// turn. Received files go to a fresh spool folder; every run must end.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/spool.h"
#include "installation.h"
#include "uucp/linepair.h"
#include "uucp/uucpsession.h"

using namespace ravenpost;

namespace {

std::vector<std::string> Records(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto take = [&](std::size_t n) {
    n = std::min(n, size - i);
    std::string s(reinterpret_cast<const char*>(data + i), n);
    i += n;
    return s;
  };
  while (i < size) {
    const std::uint8_t kind = data[i++] % 4;
    if (kind == 1) {
      if (i < size) out.push_back(BuildControlPacket(data[i++]));
      continue;
    }
    if (kind == 2) {
      if (i + 3 > size) break;
      const std::uint8_t control = data[i], k = static_cast<std::uint8_t>(data[i + 1] % 8 + 1);
      const std::size_t n = data[i + 2];
      i += 3;
      const std::size_t block = std::size_t{32} << (k - 1);
      std::string payload = take(n);
      if (payload.size() >= block) payload.resize(block - 2);
      out.push_back(BuildDataPacket(k, control, EncodeShortBlock(payload, block)));
      continue;
    }
    if (i >= size) break;
    const std::size_t n = data[i++];
    std::string bytes = take(n);
    out.push_back(kind == 0 ? bytes : HandshakeString(bytes));
  }
  return out;
}

// The peer speaks whenever we wait on a silent line, until it has said all.
class PeerLine : public test::ScriptedLine {
 public:
  explicit PeerLine(std::vector<std::string> records) : records_(std::move(records)) {}
  void WaitForInput(double seconds) override {
    if (!InputWaiting() && next_ < records_.size()) Deliver(records_[next_++]);
    ScriptedLine::WaitForInput(seconds);
  }

 private:
  std::vector<std::string> records_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test::Installation* install = new test::Installation();
  const std::string spool = install->Path("hostspool");
  std::filesystem::remove_all(spool);
  std::filesystem::create_directories(spool);

  const bool queued = size > 0 && (data[0] & 0x80) != 0;
  if (queued) {
    test::WriteBytes(spool + "/0001.CMD", JobCommandText("0001", "alpha"));
    test::WriteBytes(spool + "/0001.XQT", JobExecuteText("0001", "alpha", "bob@beta.example carl@beta.example"));
    test::WriteBytes(spool + "/0001.DAT", "From: anna@alpha.example\r\nTo: bob@beta.example\r\n\r\nhello\r\n");
  }
  PeerLine wire(size > 0 ? Records(data + 1, size - 1) : std::vector<std::string>());
  UucpLine line{&wire, {}, false};

  HostRecord host;
  host.LocalUucpName = "alpha";
  host.RemoteUucpName = "beta";
  host.DialTimeout = 5;
  host.SpoolFolder = spool;
  SessionOptions options;
  options.UucpTimeout = 2;
  options.UucpMaxResend = 4;
  options.ProgressWindow = 60;
  options.MaxReceiveBytes = 1 << 20;
  options.SpoolReserveBytes = 0;
  SessionSinks sinks;
  sinks.UucpLog = [](const std::string&) {};
  sinks.MailLog = [](const std::string&) {};
  UucpTransfer(line, host, options, sinks);
  return 0;
}
