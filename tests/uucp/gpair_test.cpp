// Two real g-protocol endpoints over an in-memory line pair: a master sends
// one file and hangs up, a slave receives it. The line drops, duplicates,
// corrupts and splits packets; the file must still arrive intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "linepair.h"
#include "uucp/gprotocol.h"

namespace ravenpost {
namespace {

using test::Chunk;
using test::FaultHook;

// RAVENPOST_GTRACE=1 prints both command logs, each line with side and clock.
GLogSinks Trace(ByteLine& wire, const char* name) {
  GLogSinks sinks;
  if (std::getenv("RAVENPOST_GTRACE") == nullptr) return sinks;
  sinks.CommandLog = [&wire, name](const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "%s %9.2f %s\n", name, wire.Seconds(), text.c_str());
  };
  sinks.TimeText = [] { return std::string(); };
  return sinks;
}

// A half that got an answer it did not expect ends with its own number.
GResult WrongAnswer(int code) { return static_cast<GResult>(code); }

struct Side {
  Side(ByteLine& wire, GSettings settings, const char* name = "?")
      : line{&wire, {}, false}, g(line, stats, settings, Trace(wire, name)) {}
  UucpLine line;
  UucpStatistics stats;
  GProtocol g;
  GResult result = WrongAnswer(99);
};

GSettings Host(int sizeIndex, int windowIndex) {
  GSettings s;
  s.PacketSizeIndex = sizeIndex;
  s.WindowIndex = windowIndex;
  return s;
}

// The master's half: S, data, EOF, then H / HY / HY and CLOSE.
GResult RunMaster(Side& m, const std::string& file) {
  GProtocol& g = m.g;
  std::string answer;
  if (GResult r = g.OpenProtocol(); r != GResult::Ok) return r;
  if (GResult r = g.SendCommand("S D.alphaX0001 D.alphaX0001 uucp - D.alphaX0001 0666 uucp dummy 0x" +
                                std::to_string(file.size()));
      r != GResult::Ok) {
    return r;
  }
  if (GResult r = g.ReceiveCommand(answer, 256); r != GResult::Ok) return r;
  if (answer != "SY") return WrongAnswer(100);
  std::istringstream in(file);
  if (GResult r = g.SendFile(in, file.size()); r != GResult::Ok) return r;
  if (GResult r = g.ReceiveCommand(answer, 256); r != GResult::Ok) return r;
  if (answer != "CY") return WrongAnswer(101);
  m.stats.ReceivingMode = true;
  if (GResult r = g.SendCommand("H", -1, -1); r != GResult::Ok) return r;
  if (GResult r = g.ReceiveCommand(answer, 256); r != GResult::Ok) return r;
  if (answer != "HY") return WrongAnswer(102);
  if (GResult r = g.SendCommand("HY", -2, -2); r != GResult::Ok) return r;
  if (GResult r = g.WaitForAck(); r != GResult::Ok) return r;
  g.SendClose();
  g.SendClose();
  return GResult::Ok;
}

GResult RunSlave(Side& s, std::string& received) {
  GProtocol& g = s.g;
  std::string command;
  if (GResult r = g.OpenProtocol(); r != GResult::Ok) return r;
  if (GResult r = g.ReceiveCommand(command, 1024); r != GResult::Ok) return r;
  if (command.rfind("S D.alphaX0001 ", 0) != 0) return WrongAnswer(200);
  s.stats.ReceivingMode = true;
  if (GResult r = g.SendCommand("SY", -3, -3); r != GResult::Ok) return r;
  if (GResult r = g.ReceiveFile([&received](std::string_view part) {
        received += part;
        return true;
      });
      r != GResult::Ok) {
    return r;
  }
  if (GResult r = g.SendCommand("CY", -4, -4); r != GResult::Ok) return r;
  if (GResult r = g.ReceiveCommand(command, 1024); r != GResult::Ok) return r;
  if (command != "H") return WrongAnswer(201);
  if (GResult r = g.SendCommand("HY", -5, -5); r != GResult::Ok) return r;
  if (GResult r = g.ReceiveCommand(command, 1024); r != GResult::Ok) return r;
  if (command != "HY") return WrongAnswer(202);
  // Stay until the master's CLOSE so a lost acknowledgement can be repaired.
  ReceivedPacket packet;
  const double until = s.line.Line->Seconds() + 60;
  while (s.line.Line->Seconds() < until) {
    const GResult r = g.ReceivePacket(packet, until - s.line.Line->Seconds());
    if (r == GResult::RemoteClosed) return GResult::Ok;
    if (r < GResult::OutOfSequence) return r;
  }
  return GResult::Ok;
}

std::string RandomFile(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string file(size, '\0');
  for (char& c : file) c = static_cast<char>(rng() & 0xFF);
  // Runs of DLE and NUL make resynchronisation harder.
  for (std::size_t i = 0; i + 8 < size; i += 997) file.replace(i, 8, "\x10\x10\x00\x10\x09\x00\x10\x01", 8);
  return file;
}

std::size_t FirstDifference(const std::string& a, const std::string& b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

// True when `bytes` (one write: a packet and its NUL) still reads as a good packet.
bool FrameStillValid(const std::string& bytes) {
  if (bytes.size() < kHeaderSize || bytes[0] != kDle) return false;
  auto at = [&bytes](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t k = at(1);
  const std::uint8_t c = at(4);
  if ((k ^ at(2) ^ at(3) ^ c) != at(5) || k == 0 || k > kControlK) return false;
  const std::uint16_t check = static_cast<std::uint16_t>(at(2) | (at(3) << 8));
  if (k == kControlK) return check == static_cast<std::uint16_t>(kCheckBase - c);
  const std::size_t size = static_cast<std::size_t>(kMinPacketSize) << (k - 1);
  if (bytes.size() < kHeaderSize + size) return false;
  const std::string_view data(bytes.data() + kHeaderSize, size);
  return check == static_cast<std::uint16_t>(kCheckBase - (PacketChecksum(data, size) ^ c));
}

struct Noise {
  double drop = 0, duplicate = 0, corrupt = 0, split = 0;
};

FaultHook NoisyLine(Noise noise, unsigned seed) {
  auto rng = std::make_shared<std::mt19937>(seed);
  // clang-format off
  return [noise, rng](int, const std::string& bytes) -> std::vector<Chunk> {
    // The opening has its own tests; with three tries per step in
    // UucpTimeout, noise there would only end runs before any data.
    const bool init = bytes.size() == kHeaderSize + 1 && bytes[1] == kControlK && ((bytes[4] >> kXxxShift) & 7) >= kInitC;
    if (init) return {{0, bytes}};
    std::uniform_real_distribution<double> roll(0, 1);
    double r = roll(*rng);
    if ((r -= noise.drop) < 0) return {};
    if ((r -= noise.duplicate) < 0) return {{0, bytes}, {0, bytes}};
    if ((r -= noise.corrupt) < 0) {
      // Only damage the frame can see: the g checksum folds the first data
      // byte away in its first step, so a change there often goes unnoticed.
      std::string bad = bytes;
      do {
        bad = bytes;
        bad[(*rng)() % bad.size()] ^= static_cast<char>(1 + (*rng)() % 255);
      } while (FrameStillValid(bad));
      return {{0, bad}};
    }
    if ((r -= noise.split) < 0 && bytes.size() > 1) {
      const std::size_t cut = 1 + (*rng)() % (bytes.size() - 1);
      return {{0, bytes.substr(0, cut)}, {0.3, bytes.substr(cut)}};
    }
    return {{0, bytes}};
  };
  // clang-format on
}

struct Outcome {
  GResult master, slave;
  std::string received;
  UucpStatistics masterStats, slaveStats;
  bool expired;
};

Outcome Transfer(const std::string& file, GSettings master, GSettings slave, Noise noise = {}, unsigned seed = 1) {
  test::LinePair pair;
  if (noise.drop + noise.duplicate + noise.corrupt + noise.split > 0) {
    pair.SetFaults(0, NoisyLine(noise, seed));
    pair.SetFaults(1, NoisyLine(noise, seed + 1000));
  }
  Side m(pair.Side(0), master, "M");
  Side s(pair.Side(1), slave, "S");
  Outcome run{};
  pair.Run([&] { m.result = RunMaster(m, file); }, [&] { s.result = RunSlave(s, run.received); });
  run.master = m.result;
  run.slave = s.result;
  run.masterStats = m.stats;
  run.slaveStats = s.stats;
  run.expired = pair.Expired();
  return run;
}

TEST(GProtocolPair, FilesOfEveryShapeArriveOnACleanLine) {
  for (std::size_t size : {0, 1, 100, 192, 5000}) {
    const std::string file = RandomFile(size, static_cast<unsigned>(size));
    const Outcome run = Transfer(file, Host(1, 2), Host(1, 2));
    EXPECT_EQ(run.master, GResult::Ok) << size;
    EXPECT_EQ(run.slave, GResult::Ok) << size;
    EXPECT_EQ(run.received, file) << size;
    EXPECT_EQ(run.masterStats.Retries, 0) << size;
  }
}

TEST(GProtocolPair, EachDirectionUsesThePacketSizeTheOtherAskedFor) {
  const std::string file = RandomFile(30000, 7);
  for (auto [masterSize, slaveSize] : {std::pair{7, 1}, std::pair{1, 7}, std::pair{0, 5}, std::pair{6, 6}}) {
    const Outcome run = Transfer(file, Host(masterSize, 6), Host(slaveSize, 6));
    EXPECT_EQ(run.master, GResult::Ok) << masterSize << "/" << slaveSize;
    EXPECT_EQ(run.slave, GResult::Ok) << masterSize << "/" << slaveSize;
    EXPECT_EQ(run.received, file) << masterSize << "/" << slaveSize;
  }
}

TEST(GProtocolPair, FilesArriveIntactOverANoisyLine) {
  struct Case {
    int sizeIndex, windowIndex;
    Noise noise;
  };
  // clang-format off
  const Case cases[] = {
      {1, 2, {0.05, 0, 0, 0}},       {1, 2, {0, 0.1, 0, 0}},          {1, 2, {0, 0, 0.08, 0}},
      {1, 2, {0, 0, 0, 0.2}},        {3, 6, {0.04, 0.04, 0.04, 0.1}}, {5, 1, {0.04, 0.04, 0.04, 0.1}},
      {0, 0, {0.05, 0.05, 0.05, 0.1}}, {7, 2, {0.03, 0.03, 0.03, 0.1}},
  };
  // clang-format on
  const std::string file = RandomFile(20000, 3);
  unsigned seed = 11;
  for (const Case& c : cases) {
    GSettings settings = Host(c.sizeIndex, c.windowIndex);
    // Integrity is the point here: at 32-byte packets this much noise can
    // fall below the progress floor, depending on how the pieces meet.
    settings.ProgressWindow = 0;
    const Outcome run = Transfer(file, settings, settings, c.noise, seed++);
    const std::string name = std::to_string(PacketSizeForIndex(c.sizeIndex)) + "/w" +
                             std::to_string(c.windowIndex + 1) + " seed " + std::to_string(seed - 1);
    EXPECT_FALSE(run.expired) << name;
    EXPECT_EQ(run.master, GResult::Ok) << name;
    EXPECT_EQ(run.slave, GResult::Ok) << name;
    EXPECT_TRUE(run.received == file) << name << ": " << run.received.size() << " bytes, first difference at "
                                      << FirstDifference(run.received, file);
  }
}

TEST(GProtocolPair, CorruptionDrawsRjsAndRetransmissions) {
  const std::string file = RandomFile(20000, 5);
  const Outcome run = Transfer(file, Host(1, 2), Host(1, 2), {0, 0, 0.1, 0}, 77);
  ASSERT_EQ(run.master, GResult::Ok);
  EXPECT_EQ(run.received, file);
  EXPECT_GT(run.slaveStats.LocalNaks, 0);
  EXPECT_GT(run.masterStats.RemoteNaks, 0);
  EXPECT_GT(run.masterStats.Retries, 0);
}

TEST(GProtocolPair, LostAcknowledgementsAreRepairedByTheTimer) {
  const std::string file = RandomFile(3000, 9);
  test::LinePair pair;
  // The slave's acknowledgements vanish for a while after the opening.
  pair.SetFaults(1, [](int index, const std::string& bytes) -> std::vector<Chunk> {
    if (index >= 4 && index < 12) return {};
    return {{0, bytes}};
  });
  Side m(pair.Side(0), Host(1, 2));
  Side s(pair.Side(1), Host(1, 2));
  std::string received;
  pair.Run([&] { m.result = RunMaster(m, file); }, [&] { s.result = RunSlave(s, received); });
  EXPECT_EQ(m.result, GResult::Ok);
  EXPECT_EQ(s.result, GResult::Ok);
  EXPECT_EQ(received, file);
  EXPECT_GT(m.stats.Timeouts, 0);
}

TEST(GProtocolPair, DeadPeerEndsInTooManyErrors) {
  GSettings settings = Host(1, 2);
  settings.UucpMaxResend = 5;
  test::LinePair pair;
  pair.SetFaults(1, [](int index, const std::string& bytes) -> std::vector<Chunk> {
    if (index >= 3) return {};  // the slave falls silent after its INIT packets
    return {{0, bytes}};
  });
  Side m(pair.Side(0), settings);
  Side s(pair.Side(1), settings);
  std::string received;
  pair.Run([&] { m.result = RunMaster(m, RandomFile(2000, 1)); }, [&] { s.result = RunSlave(s, received); });
  EXPECT_EQ(m.result, GResult::TooManyErrors);
  EXPECT_EQ(m.stats.Retries, 7);  // six resends, then the round that gives up
}

}  // namespace
}  // namespace ravenpost
