// One g-protocol endpoint against a scripted peer on simulated time: what
// it writes, how it takes packets apart, the NAK rule, the timer, the
// go-back-N rounds and the INIT opening.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "linepair.h"
#include "uucp/gprotocol.h"

namespace ravenpost {
namespace {

// Returns the six header bytes without the NUL that follows a packet on the wire. Tests that
// compare with a write must append '\0' themselves, or go through Count.
std::string Control(int type, int yyy) { return BuildControlPacket(ControlByte(kTtControl, type, yyy)); }

// `seq` goes into the xxx bits and `ack` into the yyy bits of the control byte. The data is padded
// with NULs, or cut, to the size K stands for: k = 1 gives 32 bytes, k = 6 gives 32 << 5 = 1024.
// Unlike Control, the result already ends in the NUL after the packet.
std::string PeerData(int seq, int ack, std::string data, int k = 1, bool isShort = false) {
  data.resize(static_cast<std::size_t>(kMinPacketSize) << (k - 1), '\0');
  return BuildDataPacket(static_cast<std::uint8_t>(k), ControlByte(isShort ? kTtShortData : kTtLongData, seq, ack),
                         data) +
         '\0';
}

std::string BadData(int seq) {
  std::string packet = PeerData(seq, 0, "damaged");
  // Byte 10 is the fifth data byte, after the six of the header. The header still passes its XOR,
  // so the packet is recognised with its full length and only the data checksum fails, which is
  // the case the NAK rule is about.
  packet[10] ^= 0x40;
  return packet;
}

// Ties one GProtocol to a scripted wire. The log sinks capture `this` and `line` points to `wire`,
// so an Endpoint must stay where it was built and not be copied or moved.
struct Endpoint {
  explicit Endpoint(GSettings settings = {}) : g(line, stats, settings, Sinks()) {}

  GLogSinks Sinks() {
    GLogSinks sinks;
    sinks.UucpLog = [this](const std::string& text) { uucpLog.push_back(text); };
    sinks.CommandLog = [this](const std::string& text) { commandLog.push_back(text); };
    sinks.TimeText = [] { return std::string("12:00:00"); };
    return sinks;
  }

  // Open without the INIT exchange.
  void Open(int window, int sizeIndex) {
    // Both directions get the same window and packet size here. K is one more than the size index,
    // to agree with 32 << (K - 1): index 1 means 64 bytes and K = 2.
    GLinkState& s = g.State();
    s.SendWindow = s.LocalWindow = window;
    s.SendSize = s.LocalPacketSize = PacketSizeForIndex(sizeIndex);
    s.SendK = static_cast<std::uint8_t>(sizeIndex + 1);
    s.Open = true;
    // Progress is measured from this moment. The simulated clock does not start at zero, so the
    // field has to be set along with the rest of the open state.
    s.LastProgressTime = wire.Seconds();
  }

  // Takes the packet without its NUL and compares whole writes, so it relies on the endpoint
  // writing a packet and its NUL in one go.
  int Count(const std::string& packet) const {
    int n = 0;
    for (const std::string& w : wire.writes) n += w == packet + '\0';
    return n;
  }

  test::ScriptedLine wire;
  UucpLine line{&wire, {}, false};
  UucpStatistics stats;
  std::vector<std::string> uucpLog;
  std::vector<std::string> commandLog;
  // Must stay the last member. Members are built in declaration order, and `g` takes references to
  // `line` and `stats` and sinks that fill the two logs.
  GProtocol g;
};

TEST(GProtocolSend, DataBlockIsHeaderDataAndOneNul) {
  Endpoint e;
  e.Open(3, 0);
  // SendDataBlock takes its sequence number from the state. NextSendSequence is not called here,
  // so the test sets the number by hand.
  e.g.State().CurrentSendSeq = 1;
  const std::string sy = std::string("SY") + std::string(30, '\0');
  e.g.SendDataBlock(kLongBlock, sy);
  ASSERT_EQ(e.wire.writes.size(), 1u);
  // Control byte 0x88 is binary 10 001 000: long data, sequence 1, acknowledging 0. The check
  // 0x384F is sent low byte first, and the last header byte is the XOR of the four before it: 01 ^
  // 4F ^ 38 ^ 88 = FE.
  EXPECT_EQ(e.wire.writes[0], std::string("\x10\x01\x4F\x38\x88\xFE", 6) + sy + '\0');
}

TEST(GProtocolSend, ControlPacketIsWrittenWithItsNul) {
  Endpoint e;
  e.g.SendClose();
  // For a control packet the check is 0xAAAA minus the control byte: 0xAAAA - 0x08 = 0xAAA2,
  // written as A2 AA. The XOR is 09 ^ A2 ^ AA ^ 08 = 09.
  EXPECT_EQ(e.wire.written, std::string("\x10\x09\xA2\xAA\x08\x09\x00", 7));
}

TEST(GProtocolSend, NothingIsWrittenOnAClosedSocket) {
  Endpoint e;
  e.wire.SocketClosed = true;
  e.g.SendClose();
  EXPECT_TRUE(e.wire.written.empty());
}

TEST(GProtocolWindow, FullAfterThreeUntilAnAckOpensIt) {
  Endpoint e;
  e.Open(3, 0);
  EXPECT_EQ(e.g.NextSendSequence(), 1);
  EXPECT_EQ(e.g.NextSendSequence(), 2);
  EXPECT_EQ(e.g.NextSendSequence(), 3);
  EXPECT_EQ(e.g.NextSendSequence(), -1);
  // The refused fourth call must leave LastSent alone. If it moved, the window arithmetic would
  // count a packet that was never written.
  EXPECT_EQ(e.g.State().LastSent, 3);
  e.wire.Deliver(Control(kRr, 1));
  ReceivedPacket p;
  EXPECT_EQ(e.g.ReceivePacket(p), GResult::GotRr);
  // RR 1 leaves packets 2 and 3 outstanding, so exactly one place is free and the next number is
  // 4.
  EXPECT_EQ(e.g.NextSendSequence(), 4);
}

TEST(GProtocolWindow, StaleAckDoesNotMoveTheWindowBack) {
  Endpoint e;
  e.Open(3, 0);
  for (int i = 0; i < 3; ++i) e.g.NextSendSequence();
  // Packets 1 to 3 are outstanding. RR 2 is inside the window, RR 1 lies behind it once 2 is
  // taken, and RR 7 names a packet that was never sent. Sequence numbers wrap at 8, so a plain
  // "greater than" test would wrongly accept the 7.
  e.wire.Deliver(Control(kRr, 2) + Control(kRr, 1) + Control(kRr, 7));
  ReceivedPacket p;
  EXPECT_EQ(e.g.ReceivePacket(p), GResult::GotRr);
  EXPECT_EQ(e.g.State().LastAcked, 2);
}

TEST(GProtocolReceive, SplitPacketIsAssembled) {
  Endpoint e;
  e.Open(3, 0);
  const std::string packet = PeerData(1, 0, "HY");
  // The packet is 39 bytes with its NUL. The first cut falls inside the header and the second
  // inside the data, so the pieces are 3, 20 and 16 bytes. They arrive at 0, 1 and 2 seconds,
  // within the five-second wait.
  e.wire.Deliver(packet.substr(0, 3));
  e.wire.Deliver(packet.substr(3, 20), 1);
  e.wire.Deliver(packet.substr(23), 2);
  ReceivedPacket p;
  ASSERT_EQ(e.g.ReceivePacket(p, 5), GResult::GotLongData);
  EXPECT_EQ(p.Data.substr(0, 3), std::string("HY\0", 3));
  // One RR for the whole packet: the incomplete pieces draw no answer, neither RR nor RJ.
  EXPECT_EQ(e.wire.written, Control(kRr, 1) + '\0');
}

TEST(GProtocolReceive, NoiseBeforeAndBetweenPacketsIsSkipped) {
  Endpoint e;
  e.Open(3, 0);
  // The junk ends in what looks like the start of a header, so the first bytes of the real packet
  // fall into the false one. After the mismatch the search has to go on inside those bytes;
  // skipping a full header would lose the packet. The second gap ends in a lone DLE directly
  // before a real one.
  e.wire.Deliver(std::string("junk\x10\x01\x02", 7) + PeerData(1, 0, "HN") + "\r\n\x10" + PeerData(2, 0, "HY"));
  ReceivedPacket p;
  ASSERT_EQ(e.g.ReceivePacket(p), GResult::GotLongData);
  EXPECT_EQ(p.Data[1], 'N');
  ASSERT_EQ(e.g.ReceivePacket(p), GResult::GotLongData);
  EXPECT_EQ(p.Data[1], 'Y');
}

TEST(GProtocolReceive, TwoAcksInOneReadAreBothTaken) {
  Endpoint e;
  e.Open(3, 0);
  e.g.NextSendSequence();
  e.g.NextSendSequence();
  // Each RR is followed by its NUL, as on a real line. One call must take both, and the last NUL
  // must not stay in the buffer.
  e.wire.Deliver(Control(kRr, 1) + '\0' + Control(kRr, 2) + '\0');
  ReceivedPacket p;
  EXPECT_EQ(e.g.ReceivePacket(p), GResult::GotRr);
  EXPECT_EQ(e.g.State().LastAcked, 2);
  EXPECT_TRUE(e.line.ReceiveBuffer.empty());
}

TEST(GProtocolReceive, WrongControlCheckDropsOnlyThatPacket) {
  Endpoint e;
  e.Open(3, 0);
  std::string close = Control(kClose, 0);
  close[2] ^= 0x11;  // both check bytes changed alike: X still matches
  close[3] ^= 0x11;
  e.g.NextSendSequence();
  e.wire.Deliver(close + Control(kRr, 1));
  ReceivedPacket p;
  // Had the damaged CLOSE been believed, the result would be RemoteClosed. The RR directly behind
  // it must also survive, so dropping a packet may not empty the buffer.
  EXPECT_EQ(e.g.ReceivePacket(p), GResult::GotRr);
}

TEST(GProtocolReceive, CloseIsReportedBeforeTheClosedSocket) {
  Endpoint e;
  e.Open(3, 0);
  e.wire.Deliver(Control(kClose, 0));
  e.wire.SocketClosed = true;
  ReceivedPacket p;
  // What has already arrived is read before the socket state counts. With the order reversed, an
  // orderly hangup would look like a broken connection.
  EXPECT_EQ(e.g.ReceivePacket(p), GResult::RemoteClosed);
  EXPECT_EQ(e.g.ReceivePacket(p), GResult::SocketClosed);
}

TEST(GProtocolReceive, LineEventsEndTheWait) {
  struct Case {
    bool tcp, closed, carrier, cancel;
    GResult result;
  };
  // A lost carrier ends the wait when the line is not TCP. The last case has no event at all, so
  // the three seconds simply run out.
  for (const Case& c :
       {Case{false, false, false, false, GResult::CarrierLost}, Case{true, true, true, false, GResult::SocketClosed},
        Case{true, false, true, true, GResult::Cancelled}, Case{false, false, true, false, GResult::GotNothing}}) {
    Endpoint e;
    e.Open(3, 0);
    e.wire.Tcp = c.tcp;
    e.wire.SocketClosed = c.closed;
    e.wire.Carrier = c.carrier;
    e.line.CancelRequested = c.cancel;
    ReceivedPacket p;
    EXPECT_EQ(e.g.ReceivePacket(p, 3), c.result);
  }
}

TEST(GProtocolReceive, DuplicateIsNotDeliveredAndDrawsAnRj) {
  Endpoint e;
  e.Open(3, 0);
  e.wire.Deliver(PeerData(1, 0, "SY") + PeerData(1, 0, "SY"));
  ReceivedPacket p;
  EXPECT_EQ(e.g.ReceivePacket(p), GResult::GotLongData);
  EXPECT_EQ(e.g.ReceivePacket(p), GResult::OutOfSequence);
  // The RJ carries 1, the last packet received in order. It therefore acknowledges packet 1 again
  // while asking for 2, which helps a peer that resent because our RR was lost.
  EXPECT_EQ(e.wire.written, Control(kRr, 1) + '\0' + Control(kRj, 1) + '\0');
  EXPECT_EQ(e.stats.LocalNaks, 1);
}

TEST(GProtocolReceive, NakRuleSendsOneRjPerWindowOfBadPackets) {
  struct Case {
    int window;
    int rejects;
  };
  // Seven bad packets in a row: window 2 gives four rejects, as for packets 1, 3, 5 and 7; window
  // 3 gives three, as for 1, 4 and 7; window 7 gives one. Window 1 is the exception, with a single
  // RJ for the whole run instead of one per packet.
  for (const Case& c : {Case{1, 1}, Case{2, 4}, Case{3, 3}, Case{7, 1}}) {
    Endpoint e;
    e.Open(c.window, 0);
    std::string bad;
    for (int i = 0; i < 7; ++i) bad += BadData(1);
    e.wire.Deliver(bad);
    ReceivedPacket p;
    // One call works through all seven, since a failed checksum does not return to the caller. The
    // result is of no interest here, only the rejects written.
    e.g.ReceivePacket(p);
    EXPECT_EQ(e.Count(Control(kRj, 0)), c.rejects) << "window " << c.window;
    EXPECT_EQ(e.stats.LocalNaks, c.rejects);
    // A good packet ends the run: the next bad one is rejected at once.
    e.wire.Deliver(PeerData(1, 0, "x") + BadData(2));
    EXPECT_EQ(e.g.ReceivePacket(p), GResult::GotLongData);
    e.g.ReceivePacket(p);
    EXPECT_EQ(e.Count(Control(kRj, 1)), 1);
  }
}

TEST(GProtocolReceive, TakesEveryPacketSizeUpToTheOneAskedFor) {
  Endpoint e;
  e.Open(7, 5);  // we asked for 1024
  e.stats.ReceivingMode = true;
  const std::string full(1024, 'f');
  const std::string tail = std::string(100, 't');
  e.wire.Deliver(PeerData(1, 0, "HY") +                                  // command in 32 bytes
                 PeerData(2, 0, full, 6) + PeerData(3, 0, full, 6) +     // file data, agreed size
                 PeerData(4, 0, EncodeShortBlock(tail, 128), 3, true) +  // tail in a smaller short block
                 PeerData(5, 0, EncodeEofBlock(32), 1, true));           // EOF in 32 bytes
  std::string command;
  ASSERT_EQ(e.g.ReceiveCommand(command, 256), GResult::Ok);
  EXPECT_EQ(command, "HY");
  std::string file;
  ASSERT_EQ(e.g.ReceiveFile([&file](std::string_view part) {
    file += part;
    return true;
  }),
            GResult::Ok);
  EXPECT_EQ(file, full + full + tail);
  // ByteCount adds up whole blocks, including padding and the command's packet: 2240 here, though
  // the file has only 2148 bytes.
  EXPECT_EQ(e.stats.ByteCount, 32 + 1024 + 1024 + 128 + 32);
}

TEST(GProtocolReceive, CommandInAShortBlockEndsWithIt) {
  Endpoint e;
  e.Open(3, 1);
  e.wire.Deliver(PeerData(1, 0, EncodeShortBlock("HY", 32), 1, true));
  std::string command;
  ASSERT_EQ(e.g.ReceiveCommand(command, 256), GResult::Ok);
  EXPECT_EQ(command, "HY");
}

TEST(GProtocolReceive, OverlongCommandIsRefused) {
  Endpoint e;
  e.Open(7, 0);
  std::string packets;
  // None of these blocks holds a NUL, so the command never ends. The limit of 100 is passed with
  // the fourth packet, at 128 bytes.
  for (int seq = 1; seq <= 5; ++seq) packets += PeerData(seq, 0, std::string(32, 'S'));
  e.wire.Deliver(packets);
  std::string command;
  EXPECT_EQ(e.g.ReceiveCommand(command, 100), GResult::UnusableCommand);
}

TEST(GProtocolRetransmit, TimerResendsTheUnacknowledgedPacket) {
  GSettings settings;
  settings.UucpTimeout = 12;
  Endpoint e(settings);
  e.Open(3, 0);
  std::vector<double> times;
  e.wire.OnWrite = [&](const std::string& bytes) {
    times.push_back(e.wire.Seconds());
    // The first write is the command and stays unanswered, so that the timer has to run out. Only
    // the second, the resend, draws the acknowledgement and the reply.
    if (times.size() == 2) e.wire.Deliver(Control(kRr, 1) + PeerData(1, 1, "SY"), 0.5);
    (void)bytes;
  };
  ASSERT_EQ(e.g.SendCommand("S D.x D.x user - D.x 0666"), GResult::Ok);
  std::string answer;
  ASSERT_EQ(e.g.ReceiveCommand(answer, 256), GResult::Ok);
  EXPECT_EQ(answer, "SY");
  ASSERT_GE(e.wire.writes.size(), 2u);
  // The resend is identical byte for byte because nothing has been received in between: the
  // acknowledgement bits in its header are still 0.
  EXPECT_EQ(e.wire.writes[1], e.wire.writes[0]);
  EXPECT_GT(times[1] - times[0], 12);
  EXPECT_LT(times[1] - times[0], 13);
  EXPECT_EQ(e.stats.Timeouts, 1);
  EXPECT_EQ(e.stats.Retries, 1);
  EXPECT_EQ(e.commandLog.size() > 0, true);
}

TEST(GProtocolRetransmit, GivesUpAfterUucpMaxResendWithClose) {
  GSettings settings;
  settings.UucpMaxResend = 3;
  Endpoint e(settings);
  e.Open(3, 0);
  ASSERT_EQ(e.g.SendCommand("H"), GResult::Ok);
  std::string answer;
  EXPECT_EQ(e.g.ReceiveCommand(answer, 256), GResult::TooManyErrors);
  const std::string h = e.wire.writes.front();
  // With UucpMaxResend = 3 there is the first send, four resends and the CLOSE, six writes in all.
  // The timer runs out five times: four rounds resend and the fifth gives up.
  ASSERT_EQ(e.wire.writes.size(), 1u + 4u + 1u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(e.wire.writes[i], h);
  EXPECT_EQ(e.wire.writes.back(), Control(kClose, 0) + '\0');
  EXPECT_EQ(e.stats.Timeouts, 5);
}

TEST(GProtocolReceive, CommandWhoseEndNeverComesEndsAfterOneTimeout) {
  // The peer sends the first packet of a command and dies: no resend of
  // ours can help, so after one UucpTimeout the command is given up.
  for (bool retransmitOnTimer : {true, false}) {
    GSettings settings;
    settings.UucpTimeout = 12;
    Endpoint e(settings);
    e.Open(3, 0);
    ASSERT_EQ(e.g.SendCommand("SY"), GResult::Ok);
    // The RR clears our SY, so nothing of ours is outstanding and the retransmit setting makes no
    // difference. The 32 bytes hold no NUL, so the command stays open.
    e.wire.Deliver(Control(kRr, 1) + PeerData(1, 1, std::string(32, 'S')), 1);
    const std::size_t writesBefore = e.wire.writes.size();
    std::string command;
    EXPECT_EQ(e.g.ReceiveCommand(command, 4096, retransmitOnTimer), GResult::UnfinishedCommand);
    // The clock starts at 1000. The packet comes after 1 second and the 12-second timeout counts
    // from there, which gives 13.
    EXPECT_GT(e.wire.Seconds() - 1000, 13);
    EXPECT_LT(e.wire.Seconds() - 1000, 14);
    // The RR of the packet and, a third and two thirds of a timer later,
    // an RJ asking for the rest; no resend of ours.
    EXPECT_EQ(std::vector<std::string>(e.wire.writes.begin() + writesBefore, e.wire.writes.end()),
              (std::vector<std::string>{Control(kRr, 1) + '\0', Control(kRj, 1) + '\0', Control(kRj, 1) + '\0'}));
    EXPECT_EQ(e.stats.Timeouts, 0);
  }
}

TEST(GProtocolReceive, RestOfACommandLostOnTheLineIsAskedForAgain) {
  // The second packet of a command is lost; the remote would resend it
  // only after its own timer, which may run longer than ours.
  GSettings settings;
  settings.UucpTimeout = 12;
  Endpoint e(settings);
  e.Open(3, 0);
  e.wire.Deliver(PeerData(1, 0, std::string(32, 'S')), 1);
  e.wire.OnWrite = [&](const std::string& bytes) {
    if (bytes == Control(kRj, 1) + '\0') e.wire.Deliver(PeerData(2, 0, "end"), 0.5);
  };
  std::string command;
  ASSERT_EQ(e.g.ReceiveCommand(command, 4096), GResult::Ok);
  EXPECT_EQ(command, std::string(32, 'S') + "end");
  // The packet arrives at 1 second, the RJ goes out a third of the timer later at about 5, and the
  // rest comes half a second after that. Waiting for the full timeout would take until 13.
  EXPECT_LT(e.wire.Seconds() - 1000, 8);
}

TEST(GProtocolProgress, CallBelowTheFloorEndsWithClose) {
  // Each drip is a valid packet the old timer was happy with; none of them
  // moves a file or completes a command, or moves too little.
  struct Case {
    const char* name;
    std::function<std::string(int)> drip;  // the n-th packet, one every 2 s
  };
  const Case cases[] = {
      {"acknowledgements", [](int) { return Control(kRr, 0); }},
      {"repeated packet", [](int) { return PeerData(1, 0, std::string(32, 'S')); }},
      {"silence", [](int) { return std::string(); }},
      {"one byte of a file", [](int n) { return PeerData((n + 1) % 8, 0, EncodeShortBlock("x", 32), 1, true); }},
  };
  for (const Case& c : cases) {
    GSettings settings;
    settings.ProgressWindow = 60;
    settings.ProgressFloor = 2400;
    Endpoint e(settings);
    e.Open(3, 0);
    e.stats.ReceivingMode = true;
    // The script covers 1000 seconds, far more than the 60-second window, so it is the progress
    // rule that ends the call and not a lack of packets. The one-byte drip moves about 30 bytes in
    // a window, against a floor of 2400.
    for (int n = 0; n < 500; ++n) e.wire.Deliver(c.drip(n), 2.0 * (n + 1));
    std::string file;
    const GResult r = e.g.ReceiveFile([&file](std::string_view part) {
      file += part;
      return true;
    });
    EXPECT_EQ(r, GResult::TooLittleProgress) << c.name;
    EXPECT_GE(e.wire.Seconds() - 1000, 60) << c.name;
    EXPECT_LE(e.wire.Seconds() - 1000, 61) << c.name;
    EXPECT_EQ(e.wire.writes.back(), Control(kClose, 0) + '\0') << c.name;
    EXPECT_EQ(e.uucpLog.back(), "Too little progress (under 2400 bytes in 60 seconds), closing session!") << c.name;
  }
}

TEST(GProtocolProgress, ASlowLineAboveTheFloorGoesOn) {
  // 64 bytes of file data every 2 s, far below a 2400 bit/s modem, but
  // above the floor: the file arrives whole after several windows.
  GSettings settings;
  settings.ProgressWindow = 20;
  settings.ProgressFloor = 300;
  Endpoint e(settings);
  e.Open(3, 1);
  e.stats.ReceivingMode = true;
  const int packets = 40;
  // Each 20-second window sees about ten packets, or 640 bytes, against a floor of 300. The 40
  // packets take 80 seconds, so the rule is tested several times, and sequence numbers wrap at 8
  // on the way.
  for (int n = 0; n < packets; ++n)
    e.wire.Deliver(PeerData((n + 1) % 8, 0, std::string(64, 'a' + n % 26), 2), 2.0 * (n + 1));
  e.wire.Deliver(PeerData((packets + 1) % 8, 0, EncodeEofBlock(64), 2, true), 2.0 * (packets + 1));
  std::string file;
  EXPECT_EQ(e.g.ReceiveFile([&file](std::string_view part) {
    file += part;
    return true;
  }),
            GResult::Ok);
  EXPECT_EQ(file.size(), 64u * packets);
}

TEST(GProtocolRetransmit, RjResendsEverythingAfterTheLastAck) {
  Endpoint e;
  e.Open(3, 0);
  ASSERT_EQ(e.g.SendCommand(std::string(80, 'S')), GResult::Ok);  // three packets
  ASSERT_EQ(e.wire.writes.size(), 3u);
  const auto sent = e.wire.writes;
  // RR 1 leaves packets 2 and 3 outstanding. RJ 1 asks for everything after 1, so both go out
  // again, in order and with their old contents.
  e.wire.Deliver(Control(kRr, 1) + Control(kRj, 1));
  e.wire.OnWrite = [&](const std::string&) {
    // The peer answers only after the fifth write, when both resends are out. An earlier RR 3
    // could cut the round short.
    if (e.wire.writes.size() == 5) e.wire.Deliver(Control(kRr, 3) + PeerData(1, 3, "SY"));
  };
  std::string answer;
  ASSERT_EQ(e.g.ReceiveCommand(answer, 256), GResult::Ok);
  ASSERT_GE(e.wire.writes.size(), 5u);
  EXPECT_EQ(e.wire.writes[3], sent[1]);
  EXPECT_EQ(e.wire.writes[4], sent[2]);
  EXPECT_EQ(e.stats.RemoteNaks, 1);
  EXPECT_EQ(e.stats.Timeouts, 0);
}

TEST(GProtocolRetransmit, RjThatAcknowledgesAllResendsNothing) {
  Endpoint e;
  e.Open(3, 0);
  ASSERT_EQ(e.g.SendCommand(std::string(80, 'S')), GResult::Ok);
  e.wire.Deliver(Control(kRj, 3) + PeerData(1, 3, "SY"));
  std::string answer;
  ASSERT_EQ(e.g.ReceiveCommand(answer, 256), GResult::Ok);
  // RJ 3 acknowledges all three packets before it asks for more, and after 3 there is nothing to
  // resend. Treating each RJ as a reason to resend would put old packets on the line.
  EXPECT_EQ(e.wire.writes.size(), 3u + 1u);  // the three packets and our RR
}

TEST(GProtocolRetransmit, LongCommandTakesAsManyPacketsAsItNeeds) {
  Endpoint e;
  e.Open(3, 0);
  const std::string command = "S D.alphaX1234 D.alphaX1234 uucp - D.alphaX1234 0666 uucp dummy 0x1F4";
  ASSERT_GT(command.size(), 64u);
  e.wire.OnWrite = [&](const std::string& bytes) {
    const int seq = (static_cast<std::uint8_t>(bytes[4]) >> 3) & 7;
    e.wire.Deliver(Control(kRr, seq));
  };
  ASSERT_EQ(e.g.SendCommand(command), GResult::Ok);
  ASSERT_EQ(e.wire.writes.size(), 3u);
  std::string joined;
  // Skips the six header bytes and leaves out the NUL after the packet. The 69-byte command fills
  // two packets and puts 5 bytes in the third, which is padded with 27 NULs.
  for (const std::string& w : e.wire.writes) joined += w.substr(6, 32);
  EXPECT_EQ(joined, command + std::string(96 - command.size(), '\0'));
}

// A scripted peer for the opening: answers each of our INIT packets with
// its own of the same type.
void AnswerInits(Endpoint& e, int window, int sizeCode) {
  e.wire.OnWrite = [&e, window, sizeCode](const std::string& bytes) {
    // A control packet with its NUL is seven bytes. Anything else gets no answer, so later data
    // packets do not disturb the script.
    if (bytes.size() != 7 || bytes[1] != kControlK) return;
    const int xxx = (static_cast<std::uint8_t>(bytes[4]) >> 3) & 7;
    if (xxx == kInitA) e.wire.Deliver(Control(kInitA, window), 0.1);
    if (xxx == kInitB) e.wire.Deliver(Control(kInitB, sizeCode), 0.1);
    if (xxx == kInitC) e.wire.Deliver(Control(kInitC, window), 0.1);
  };
}

TEST(GProtocolOpening, TakesTheRemoteParameters) {
  GSettings settings;
  settings.WindowIndex = 2;
  settings.PacketSizeIndex = 1;
  Endpoint e(settings);
  AnswerInits(e, 5, 3);
  ASSERT_EQ(e.g.OpenProtocol(), GResult::Ok);
  // Each side announces what it can receive, so the peer's values govern our sending and our own
  // settings stay the receive limits. Size code 3 is 32 << 3 = 256 bytes, sent with K = 4.
  EXPECT_EQ(e.g.State().SendWindow, 5);
  EXPECT_EQ(e.g.State().SendSize, 256);
  EXPECT_EQ(e.g.State().SendK, 4);
  EXPECT_EQ(e.g.State().LocalWindow, 3);
  EXPECT_EQ(e.g.State().LocalPacketSize, 64);
  // INITA and INITC carry the window itself, index 2 + 1 = 3, while INITB carries the size index
  // unchanged.
  EXPECT_EQ(e.wire.written, Control(kInitA, 3) + '\0' + Control(kInitB, 1) + '\0' + Control(kInitC, 3) + '\0');
  ASSERT_EQ(e.uucpLog.size(), 1u);
  EXPECT_EQ(e.uucpLog[0], "Starting protocol 'g', requested send parameters - No of win:5  Packetsize: 256");
}

TEST(GProtocolOpening, ForcedParametersOverrideTheRemote) {
  GSettings settings;
  settings.UucpForceSendParams = true;
  settings.WindowIndex = 6;
  settings.PacketSizeIndex = 5;
  Endpoint e(settings);
  AnswerInits(e, 2, 1);
  ASSERT_EQ(e.g.OpenProtocol(), GResult::Ok);
  // The peer asked for a window of 2 and 64-byte packets. Both are set aside for our own indexes:
  // 6 + 1 = 7 and 32 << 5 = 1024.
  EXPECT_EQ(e.g.State().SendWindow, 7);
  EXPECT_EQ(e.g.State().SendSize, 1024);
  EXPECT_EQ(e.g.State().SendK, 6);
}

TEST(GProtocolOpening, WindowOfLargePacketsStaysBelowWhatThePeerCanHold) {
  struct Case {
    int window, sizeCode, expected;
  };
  // At 4096 bytes a window of 4 would put 16384 bytes in flight and is cut to 3, or 12288. Seven
  // packets of 2048 make 14336 and pass uncut, so the limit lies between those two totals.
  for (const Case& c : {Case{7, 7, 3}, Case{4, 7, 3}, Case{3, 7, 3}, Case{7, 6, 7}, Case{7, 5, 7}}) {
    Endpoint e;
    AnswerInits(e, c.window, c.sizeCode);
    ASSERT_EQ(e.g.OpenProtocol(), GResult::Ok);
    EXPECT_EQ(e.g.State().SendWindow, c.expected) << c.window << " x " << PacketSizeForIndex(c.sizeCode);
  }
}

TEST(GProtocolOpening, EarlyInitbIsDroppedAndInitaSentAgainAfterFiveSeconds) {
  Endpoint e;
  std::vector<double> initaTimes;
  const double start = e.wire.Seconds();
  e.wire.OnWrite = [&](const std::string& bytes) {
    const int xxx = (static_cast<std::uint8_t>(bytes[4]) >> 3) & 7;
    if (xxx == kInitA) {
      initaTimes.push_back(e.wire.Seconds() - start);
      // The first INITA draws an INITB, which is out of turn. No other answer follows, so only the
      // five-second repeat can move the opening on.
      e.wire.Deliver(Control(initaTimes.size() == 1 ? kInitB : kInitA, 3), 0.1);
    }
    if (xxx == kInitB) e.wire.Deliver(Control(kInitB, 2), 0.1);
    if (xxx == kInitC) e.wire.Deliver(Control(kInitC, 3), 0.1);
  };
  ASSERT_EQ(e.g.OpenProtocol(), GResult::Ok);
  ASSERT_EQ(initaTimes.size(), 2u);
  EXPECT_NEAR(initaTimes[1], 5.0, 1e-6);
  // Size code 2 from the INITB sent in its proper turn gives 128. Had the early one been kept, its
  // code 3 would give 256.
  EXPECT_EQ(e.g.State().SendSize, 128);
}

TEST(GProtocolOpening, AnInitOfAnEarlierStepIsAnswered) {
  Endpoint e;
  int initaWrites = 0;
  e.wire.OnWrite = [&](const std::string& bytes) {
    const int xxx = (static_cast<std::uint8_t>(bytes[4]) >> 3) & 7;
    // The counter rises only for an INITA, and the lines below depend on its new value. The order
    // is: INITA answered, our INITB met by a repeated INITA, our second INITA answered with INITB,
    // then INITC.
    if (xxx == kInitA && ++initaWrites == 1) e.wire.Deliver(Control(kInitA, 3), 0.1);
    // The peer missed our first INITA: it sends its INITA again, not INITB.
    if (xxx == kInitB && initaWrites == 1) e.wire.Deliver(Control(kInitA, 3), 0.1);
    if (xxx == kInitA && initaWrites == 2) e.wire.Deliver(Control(kInitB, 2), 0.1);
    if (xxx == kInitC) e.wire.Deliver(Control(kInitC, 3), 0.1);
  };
  ASSERT_EQ(e.g.OpenProtocol(), GResult::Ok);
  EXPECT_EQ(initaWrites, 2);
  // Under five seconds means the second INITA was a direct answer to the peer and not the timed
  // repeat.
  EXPECT_LT(e.wire.Seconds() - 1000, 5);
}

TEST(GProtocolOpening, SilentPeerTimesOut) {
  GSettings settings;
  settings.UucpTimeout = 12;
  Endpoint e(settings);
  const double start = e.wire.Seconds();
  EXPECT_EQ(e.g.OpenProtocol(), GResult::TimedOut);
  // A fourth INITA would be due at 15 seconds, but the step ends with UucpTimeout at 12.
  EXPECT_EQ(e.Count(Control(kInitA, 3)), 3);  // at 0, 5 and 10 seconds
  EXPECT_GT(e.wire.Seconds() - start, 12);
  EXPECT_LT(e.wire.Seconds() - start, 13);
  EXPECT_EQ(e.uucpLog, std::vector<std::string>{"Error while initiating protocol!"});
}

TEST(GProtocolOpening, ClosedSocketIsReported) {
  Endpoint e;
  e.wire.SocketClosed = true;
  EXPECT_EQ(e.g.OpenProtocol(), GResult::SocketClosed);
  EXPECT_EQ(e.uucpLog, std::vector<std::string>{"Socket closed by remote host..."});
}

TEST(GProtocolOpening, NoiseDuringTheOpeningIsSkipped) {
  Endpoint e;
  e.wire.OnWrite = [&](const std::string& bytes) {
    const int xxx = (static_cast<std::uint8_t>(bytes[4]) >> 3) & 7;
    // Flipping one bit of the XOR byte spoils an INIT of the right type. It carries 3 even in the
    // INITB step, where the good answer carries 1.
    std::string bad = Control(xxx, 3);
    bad[5] ^= 1;
    e.wire.Deliver(std::string("\x10\x01", 2) + bad + PeerData(1, 0, "x") + Control(xxx, xxx == kInitB ? 1 : 3), 0.1);
  };
  ASSERT_EQ(e.g.OpenProtocol(), GResult::Ok);
  // A single INITA shows that the good answer was found in the same read, behind the fragment, the
  // damaged INIT and the data packet, without waiting for the five-second repeat.
  EXPECT_EQ(e.Count(Control(kInitA, 3)), 1);
}

}  // namespace
}  // namespace ravenpost
