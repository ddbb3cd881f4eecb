// UUCP transfer rates over 127.0.0.1 against Debian's uucico: Ravenpost's
// transport run sending to and receiving from the peer, beside the peer
// talking to a second copy of itself with the same window and packet size.
// Loads: 20 files of 1 KiB, 5 of 256 KiB, one of 8 MiB, each as a mail job.
// Needs root and the uucp package (as the real-peer tests); not run by ctest.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "common/logs.h"
#include "components/eventpump.h"
#include "debianpeer.h"
#include "transportfixture.h"
#include "uucp/transport.h"

namespace ravenpost {
namespace {

struct Load {
  const char* name;
  int count;
  std::size_t size;
};
constexpr Load kLoads[] = {{"20 x 1 KiB", 20, 1024}, {"5 x 256 KiB", 5, 256 * 1024}, {"1 x 8 MiB", 1, 8 << 20}};

double CpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string Payload(std::size_t size, int seed) {
  std::string s(size, 'x');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(' ' + (i * 7 + seed) % 90);
  return s;
}

struct Figure {
  double seconds = 0, cpu = 0;  // CPU of the calling side
  std::size_t bytes = 0;
  std::size_t arrived = 0;  // messages that arrived intact in number
};

// The run of median wall time, its CPU the median CPU of the runs.
Figure Median(std::vector<Figure> runs) {
  std::vector<double> cpu;
  for (const Figure& f : runs) cpu.push_back(f.cpu);
  std::sort(cpu.begin(), cpu.end());
  std::sort(runs.begin(), runs.end(), [](const Figure& a, const Figure& b) { return a.seconds < b.seconds; });
  Figure m = runs[runs.size() / 2];
  m.cpu = cpu[cpu.size() / 2];
  return m;
}

void Print(const char* who, const char* direction, int window, int packet, const Load& load, const Figure& f) {
  std::printf("| %-11s | %-9s | %d | %4d | %-11s | %2zu/%-2d | %8.0f | %6.2f | %6.2f |\n", who, direction, window,
              packet, load.name, f.arrived, load.count, f.bytes / f.seconds / 1024.0, f.seconds, f.cpu);
  std::fflush(stdout);
}

// Ravenpost against the peer, one direction.
Figure RavenpostRun(bool sending, int window, int packetIndex, const Load& load) {
  test::TempDir dir;
  test::Installation inst(dir.path());
  Settings().MachineDomain = "example.test";
  test::DebianPeer peer;
  peer.Start();
  test::TcpHostSetup s;
  s.Local = "ravenp";
  s.Domain = "example.test";
  s.Port = peer.port;
  s.ScriptText = test::PeerLoginScript();
  s.UucpLogin = "Uravenp";
  s.UucpPassword = "secret";
  s.Window = window;
  s.PacketIndex = packetIndex;
  s.DialTimeout = 60;
  HostRecord h = test::AddTcpHost(s);
  Figure f;
  for (int i = 0; i < load.count; ++i) {
    std::string data = Payload(load.size, i);
    f.bytes += data.size();
    if (sending) {
      char id[16];
      std::snprintf(id, sizeof id, "A%04d", i + 1);
      inst.QueueJob(TrimPadding(h.SpoolFolder), {id, "carl@far.example", data});
    } else {
      peer.QueueMail("bob@example.test", data);
    }
  }
  double cpu0 = CpuSeconds(RUSAGE_SELF);
  auto t0 = std::chrono::steady_clock::now();
  TransportOptions o;
  o.SilentMode = true;
  o.SortMail = false;
  o.Pause = [](double) { LetEventsRun(); };  // the run's fixed pauses are not transfer time
  UUCPTransport(o);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  f.arrived = sending ? peer.AwaitDeliveries(load.count, 60).size()
                      : ListFolder(TrimPadding(h.SpoolFolder), "*.x").size();
  return f;
}

// A second uucico, "ravenp", calls the peer with the same settings.
Figure CopyRun(bool sending, int window, int packet, const Load& load) {
  test::DebianPeer peer;
  peer.Start();
  test::DebianPeer caller({"ravenp", "beta", "Ubeta", "unused"});
  std::string config = caller.root + "/config";
  test::WriteBytes(caller.root + "/sys",
                   "system beta\ntime any\nport type tcp\nport service " + std::to_string(peer.port) +
                       "\naddress 127.0.0.1\nchat login: Uravenp Password: secret\n"
                       "protocol g\nprotocol-parameter g window " +
                       std::to_string(window) + "\nprotocol-parameter g packet-size " + std::to_string(packet) +
                       "\nlocal-send /\nremote-send /\nlocal-receive /\nremote-receive /\n"
                       "commands rmail\ncommand-path " +
                       caller.root + "/bin\n");
  std::string own = "chown -R uucp: '" + caller.root + "'";
  if (std::system(own.c_str()) != 0) return {};
  Figure f;
  for (int i = 0; i < load.count; ++i) {
    std::string data = Payload(load.size, i);
    f.bytes += data.size();
    if (sending) caller.QueueMail("carl@far.example", data);
    else peer.QueueMail("bob@example.test", data);
  }
  double peer0 = CpuSeconds(RUSAGE_CHILDREN);
  auto t0 = std::chrono::steady_clock::now();
  std::string call = std::string(test::kUucico) + " -I " + config + " -S beta -q";
  int rc = std::system(call.c_str());
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.cpu = CpuSeconds(RUSAGE_CHILDREN) - peer0;
  f.arrived = (sending ? peer : caller).AwaitDeliveries(load.count, 60).size();
  if (rc != 0) std::fprintf(stderr, "uucico call failed (%d)\n", rc);
  return f;
}

}  // namespace
}  // namespace ravenpost

// uucp_bench [runs [to|from [load [ours]]]]: each row the median of `runs`
// calls (the two callers taking turns); only one direction or one load
// (0, 1, 2) when named; "ours" leaves the second uucico out (for profiles).
int main(int argc, char** argv) {
  using namespace ravenpost;
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  std::string only = argc > 2 ? argv[2] : "";
  int onlyLoad = argc > 3 ? std::atoi(argv[3]) : -1;
  const bool oursOnly = argc > 4 && std::string(argv[4]) == "ours";
  if (std::string why = test::DebianPeerUnavailable(); !why.empty()) {
    std::printf("uucp_bench skipped: %s\n", why.c_str());
    return 0;
  }
  test::EnsureEventLoop();
  std::printf("| caller      | direction | W | size | load        | ok    |    KiB/s |      s |  CPU s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  struct Setting {
    int window, packetIndex;
    bool toPeer;
  };
  // The peer corrupts what it receives at window 4 and more with 4096.
  const Setting settings[] = {{7, 5, true}, {3, 7, true}, {7, 5, false}, {7, 7, false}};
  for (const Setting& s : settings) {
    if ((only == "to" && !s.toPeer) || (only == "from" && s.toPeer)) continue;
    for (int l = 0; l < 3; ++l) {
      if (onlyLoad >= 0 && l != onlyLoad) continue;
      const Load& load = kLoads[l];
      const char* direction = s.toPeer ? "to peer" : "from peer";
      int packet = 32 << s.packetIndex;
      std::vector<Figure> ours, theirs;
      for (int r = 0; r < runs; ++r) {
        if (r % 2 == 0) ours.push_back(RavenpostRun(s.toPeer, s.window, s.packetIndex, load));
        if (!oursOnly) theirs.push_back(CopyRun(s.toPeer, s.window, packet, load));
        if (r % 2 == 1) ours.push_back(RavenpostRun(s.toPeer, s.window, s.packetIndex, load));
      }
      Print("Ravenpost", direction, s.window, packet, load, Median(ours));
      if (!oursOnly) Print("uucico copy", direction, s.window, packet, load, Median(theirs));
    }
  }
  return 0;
}
