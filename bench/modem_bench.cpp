// Payload rates over a paced modem line: our test modem joins the serial
// port to Debian's uucico (its login dialogue under socat) and moves the
// bytes at 9600 or 115200 bit/s, ten bits a byte, as a real line does.
// Ravenpost's transport run (dial, login script, session, hang-up) sends
// one mail job to the peer, or fetches one from it; beside it a second
// uucico dials the same peer through the same paced test modem and moves
// the same message. The rate
// is payload over the wall time of the whole call, set against the pace
// itself (bit rate / 10 bytes a second), and so is the data file's own
// transfer as the receiving peer timed it (its Stats file). Needs root and the uucp package,
// as the real-peer tests; not run by ctest.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/logs.h"
#include "components/eventpump.h"
#include "debianpeer.h"
#include "testmodemprocess.h"
#include "transportfixture.h"
#include "uucp/transport.h"

namespace ravenpost {
namespace {

double CpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string Payload(std::size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += "line " + std::to_string(i) + " of a message sent over a modem line\n";
  s.resize(size);
  return s;
}

struct Figure {
  double seconds = 0, cpu = 0;  // CPU of the calling side
  double fileSeconds = 0;       // the data file alone, as the receiving peer timed it
  bool arrived = false;
};

// The peer's own timing of the data file: its Stats line "... received
// (or sent) N bytes in S seconds ...".
double PeerFileSeconds(const test::DebianPeer& peer, bool received, std::size_t size) {
  const std::string path = peer.root + "/Stats";
  if (!test::Exists(path)) return 0;
  const std::string stats = test::ReadBytes(path);
  const std::string key = (received ? "received " : "sent ") + std::to_string(size) + " bytes in ";
  const std::size_t at = stats.find(key);
  return at == std::string::npos ? 0 : std::atof(stats.c_str() + at + key.size());
}

struct Case {
  int bits;
  int window, packetIndex;
  std::size_t size;
  bool toPeer;
};

void Print(const char* who, const Case& c, const Figure& f) {
  const double pace = c.bits / 10.0;
  const double rate = c.size / f.seconds;
  const double file = f.fileSeconds > 0 ? c.size / f.fileSeconds : 0;
  std::printf(
      "| %-11s | %-9s | %6d | %d | %4d | %3zu KiB | %-3s | %6.0f | %3.0f %% | %6.0f | %3.0f %% | %5.1f | %5.2f |\n",
      who, c.toPeer ? "to peer" : "from peer", c.bits, c.window, 32 << c.packetIndex, c.size / 1024,
      f.arrived ? "yes" : "NO", rate, 100 * rate / pace, file, 100 * file / pace, f.seconds, f.cpu);
  std::fflush(stdout);
}

// The test modem's device, readable by the peer's set-uid uucico.
void OpenToUucp(const std::string& link) {
  char target[PATH_MAX];
  if (::realpath(link.c_str(), target) != nullptr) ::chmod(target, 0666);
}

std::vector<std::string> ModemArgs(const test::DebianPeer& peer, int bits) {
  return {"--peer", "127.0.0.1:" + std::to_string(peer.port), "--pace", std::to_string(bits)};
}

Figure RavenpostRun(const Case& c) {
  test::TempDir dir;
  test::Installation inst(dir.path());
  Settings().MachineDomain = "example.test";
  test::DebianPeer peer;
  peer.Start();
  test::TestModem modem(dir.path(), "CONNECT " + std::to_string(c.bits), ModemArgs(peer, c.bits));
  test::TcpHostSetup s;
  s.Modem = true;
  s.Local = "ravenp";
  s.Domain = "example.test";
  s.ScriptText = test::PeerLoginScript();
  s.UucpLogin = "Uravenp";
  s.UucpPassword = "secret";
  s.Window = c.window;
  s.PacketIndex = c.packetIndex;
  s.DialTimeout = 60;
  HostRecord h = test::AddTcpHost(s);
  const std::string spool = TrimPadding(h.SpoolFolder);
  if (c.toPeer) inst.QueueJob(spool, {"A0001", "carl@far.example", Payload(c.size)});
  else peer.QueueMail("bob@example.test", Payload(c.size));
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  TransportOptions o;
  o.SilentMode = true;
  o.SortMail = false;
  o.Pause = [](double) { LetEventsRun(); };  // the run's fixed pauses are not call time
  UUCPTransport(o);
  Figure f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  if (c.toPeer) {
    auto got = peer.AwaitDeliveries(1, 60);
    f.arrived = got.size() == 1 && got[0].Message == Payload(c.size);
  } else {
    f.arrived = ListFolder(spool, "*.x").size() == 1;
  }
  f.fileSeconds = PeerFileSeconds(peer, c.toPeer, c.size);
  return f;
}

// A second uucico, "ravenp", dials the peer through the same test modem.
Figure CopyRun(const Case& c) {
  test::TempDir dir;
  test::DebianPeer peer;
  peer.Start();
  test::TestModem modem(dir.path(), "CONNECT " + std::to_string(c.bits), ModemArgs(peer, c.bits));
  const std::string link = dir.path() + "/ttyModem";
  ::chmod(dir.path().c_str(), 0755);
  OpenToUucp(link);
  test::DebianPeer caller({"ravenp", "beta", "Ubeta", "unused"});
  test::WriteBytes(caller.root + "/port", "port modem\ntype modem\ndevice " + link + "\nspeed " +
                                              std::to_string(c.bits) +
                                              "\ncarrier false\nhardflow false\n"
                                              "dialer hayes\n");
  test::WriteBytes(caller.root + "/dial", "dialer hayes\nchat \"\" ATZ OK ATDT\\T CONNECT\nchat-fail BUSY\n"
                                          "carrier false\n");
  test::WriteBytes(caller.root + "/sys", "system beta\ntime any\nport modem\nphone 5551234\n"
                                         "chat login: Uravenp Password: secret\nprotocol g\n"
                                         "protocol-parameter g window " +
                                             std::to_string(c.window) + "\nprotocol-parameter g packet-size " +
                                             std::to_string(32 << c.packetIndex) +
                                             "\nlocal-send /\nremote-send /\nlocal-receive /\nremote-receive /\n"
                                             "commands rmail\ncommand-path " +
                                             caller.root + "/bin\n");
  const std::string own = "chown -R uucp: '" + caller.root + "'";
  if (std::system(own.c_str()) != 0) return {};
  if (c.toPeer) caller.QueueMail("carl@far.example", Payload(c.size));
  else peer.QueueMail("carl@far.example", Payload(c.size));
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string call = std::string(test::kUucico) + " -I " + caller.root + "/config -S beta -q";
  const int rc = std::system(call.c_str());
  Figure f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
  auto got = (c.toPeer ? peer : caller).AwaitDeliveries(1, 60);
  f.arrived = got.size() == 1 && got[0].Message == Payload(c.size);
  f.fileSeconds = PeerFileSeconds(peer, c.toPeer, c.size);
  if (rc != 0 || !f.arrived) std::fprintf(stderr, "uucico call failed (%d)\n%s\n", rc, caller.Log().c_str());
  return f;
}

}  // namespace
}  // namespace ravenpost

int main(int argc, char** argv) {
  using namespace ravenpost;
  if (std::string why = test::DebianPeerUnavailable(); !why.empty()) {
    std::printf("modem_bench skipped: %s\n", why.c_str());
    return 0;
  }
  test::EnsureEventLoop();
  std::printf("| caller      | direction |  bit/s | W | size | payload | ok  | call B/s | pace | file B/s | pace | "
              "call s | CPU s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  // About half a minute of payload at each pace.
  // clang-format off
  const Case cases[] = {{9600, 3, 1, 24 << 10, true},     {9600, 7, 5, 24 << 10, true},
                        {115200, 3, 1, 288 << 10, true},  {115200, 7, 5, 288 << 10, true},
                        {9600, 7, 5, 24 << 10, false},    {115200, 7, 5, 288 << 10, false}};
  // clang-format on
  // "--quick": an eighth of the payload, to try the set-up.
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  for (Case c : cases) {
    if (quick) c.size /= 8;
    Print("Ravenpost", c, RavenpostRun(c));
    Print("uucico copy", c, CopyRun(c));
  }
  return 0;
}
