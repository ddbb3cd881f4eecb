// Exact bytes of the g-protocol frame: checksum, headers, short blocks and
// the debug log layouts.
#include <gtest/gtest.h>

#include <string>

#include "uucp/gdebuglog.h"
#include "uucp/gprotocol.h"

namespace ravenpost {
namespace {

// Pins the wire format with literal bytes, so a change on both the building and the reading side
// cannot cancel itself out. Bytes and SyBlock supply the input. The checksum cases come first,
// then the packet headers that embed that checksum, then the short blocks, and last the two debug
// log layouts, which are fed with packets from the same builders. The tests share no state and can
// run in any order.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  // The cast is explicit because values such as 0xFE do not fit a signed char and would be a
  // narrowing error in a braced char list.
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// "SY" padded with NULs to exactly 32 bytes, the smallest packet size.
std::string SyBlock() { return std::string("SY") + std::string(30, '\0'); }

TEST(PacketChecksum, MatchesTheKnownValueOfAnSyCommand) { EXPECT_EQ(PacketChecksum(SyBlock(), 32), 0x72D3); }

// The length argument must equal the size of the data; a mismatch gives 0, not a checksum over
// part of it.
TEST(PacketChecksum, IsZeroWhenLengthDiffersOrIsZero) {
  EXPECT_EQ(PacketChecksum(SyBlock(), 64), 0);
  EXPECT_EQ(PacketChecksum("SY", 32), 0);
  EXPECT_EQ(PacketChecksum("", 0), 0);
}

TEST(PacketChecksum, DependsOnByteOrder) {
  std::string a(32, '\0');
  std::string b(32, '\0');
  a[0] = 1;
  b[1] = 1;
  EXPECT_NE(PacketChecksum(a, 32), PacketChecksum(b, 32));
}

TEST(BuildDataPacket, LongBlockHeaderOfSequenceOne) {
  const std::string packet = BuildDataPacket(1, 0x88, SyBlock());
  // The check word is 0xAAAA - (0x72D3 ^ 0x88) = 0x384F, sent low byte first as 4F 38. The last
  // byte is the XOR of the four before it: 01 ^ 4F ^ 38 ^ 88 = FE.
  EXPECT_EQ(packet.substr(0, 6), Bytes({0x10, 0x01, 0x4F, 0x38, 0x88, 0xFE}));
  EXPECT_EQ(packet.substr(6), SyBlock());
}

TEST(BuildControlPacket, KnownPackets) {
  struct Case {
    std::uint8_t control;
    std::string bytes;
  };
  // Control packets carry K=9 and no data, so the check word is 0xAAAA minus the control byte: for
  // RR 3, 0xAAAA - 0x23 = 0xAA87.
  const Case cases[] = {
      {ControlByte(kTtControl, kClose, 0), Bytes({0x10, 0x09, 0xA2, 0xAA, 0x08, 0x09})},
      {ControlByte(kTtControl, kRr, 3), Bytes({0x10, 0x09, 0x87, 0xAA, 0x23, 0x07})},
      {ControlByte(kTtControl, kInitA, 3), Bytes({0x10, 0x09, 0x6F, 0xAA, 0x3B, 0xF7})},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildControlPacket(c.control), c.bytes) << int(c.control);
}

// TT fills the top two bits, XXX the middle three and YYY the low three, so RJ 5 is 2 * 8 + 5 =
// 0x15.
TEST(ControlByte, PacksTheThreeFields) {
  EXPECT_EQ(ControlByte(kTtControl, kRj, 5), 0x15);
  EXPECT_EQ(ControlByte(kTtControl, kInitB, 7), 0x37);
  EXPECT_EQ(ControlByte(kTtLongData, 3, 2), 0x80 + 8 * 3 + 2);
  EXPECT_EQ(ControlByte(kTtShortData, 7, 6), 0xC0 + 8 * 7 + 6);
}

TEST(ShortBlock, HundredBytesInSixtyFourBytePackets) {
  const std::string file(100, 'a');
  const std::string tail = file.substr(64);  // 36 bytes after the one long block
  const std::string block = EncodeShortBlock(tail, 64);
  ASSERT_EQ(block.size(), 64u);
  // The count is of unused bytes and includes itself: 64 - 36 = 28, of which 27 are padding.
  EXPECT_EQ(block[0], 28);
  EXPECT_EQ(block.substr(1, 36), tail);
  EXPECT_EQ(block.substr(37), std::string(27, '\0'));
}

TEST(ShortBlock, TwoByteCountFor256BytePackets) {
  const std::string block = EncodeShortBlock("0123456789", 256);
  ASSERT_EQ(block.size(), 256u);
  // 246 unused bytes need two count bytes: the low seven bits with the top bit set (0x76 | 0x80 =
  // 0xF6), then 246 >> 7 = 1.
  EXPECT_EQ(block.substr(0, 2), Bytes({0xF6, 0x01}));
  EXPECT_EQ(block.substr(2, 10), "0123456789");
  EXPECT_EQ(block.substr(12), std::string(244, '\0'));
}

TEST(ShortBlock, EofBlocks) {
  EXPECT_EQ(EncodeEofBlock(32), Bytes({32}) + std::string(31, '\0'));
  EXPECT_EQ(EncodeEofBlock(64), Bytes({64}) + std::string(63, '\0'));
  // An EOF block is wholly unused, so its count is the block size; from 128 on that takes the
  // two-byte form.
  EXPECT_EQ(EncodeEofBlock(128), Bytes({0x80, 0x01}) + std::string(126, '\0'));
  EXPECT_EQ(EncodeEofBlock(256), Bytes({0x80, 0x02}) + std::string(254, '\0'));
  EXPECT_EQ(EncodeEofBlock(4096), Bytes({0x80, 0x20}) + std::string(4094, '\0'));
}

TEST(ShortBlock, DecodesWhatItEncodesForEverySize) {
  for (int index = 0; index <= kMaxPacketSizeIndex; ++index) {
    const std::size_t size = PacketSizeForIndex(index);
    // A payload stops at size - 1, as the count needs at least one byte.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, size / 2, size - 2, size - 1}) {
      std::string payload(length, '\x10');
      if (length > 0) payload[0] = '\0';
      // Old contents must be replaced, even by an empty payload.
      std::string decoded = "junk";
      ASSERT_TRUE(DecodeShortBlock(EncodeShortBlock(payload, size), decoded)) << size << " " << length;
      EXPECT_EQ(decoded, payload) << size << " " << length;
    }
  }
}

TEST(ShortBlock, RejectsAnUnusedCountLargerThanTheBlock) {
  std::string payload;
  EXPECT_FALSE(DecodeShortBlock(Bytes({33}) + std::string(31, '\0'), payload));
  // Decodes to 127 + 127 * 128 = 16383, far beyond 64.
  EXPECT_FALSE(DecodeShortBlock(Bytes({0xFF, 0x7F}) + std::string(62, '\0'), payload));
  EXPECT_FALSE(DecodeShortBlock(Bytes({0}) + std::string(31, '\0'), payload));
  // A count of 1 cannot cover the two bytes it is written in.
  EXPECT_FALSE(DecodeShortBlock(Bytes({0x81, 0}) + std::string(126, '\0'), payload));
  EXPECT_FALSE(DecodeShortBlock(Bytes({0x80}), payload));
  EXPECT_FALSE(DecodeShortBlock("", payload));
}

TEST(DebugLog, CommandLogEntryOfAnAck) {
  const auto lines = SimpleDebugPrintLines("10:11:12", "RECEIVED ACK <===  rec: -1",
                                           BuildControlPacket(ControlByte(kTtControl, kRr, 3)), 0);
  const std::vector<std::string> expected = {"         10:11:12 RECEIVED ACK <===  rec: -1", "         Control packet",
                                             "         ACK", "         Last OK pack: 3", ""};
  EXPECT_EQ(lines, expected);
}

TEST(DebugLog, CommandLogEntriesNameEachField) {
  auto second = [](std::string_view header, std::size_t size) {
    auto lines = SimpleDebugPrintLines("t", "L", header, size);
    // Drops the line with time and label, which the test above already checks.
    lines.erase(lines.begin());
    return lines;
  };
  using Lines = std::vector<std::string>;
  // INITB carries a zero-based size index, 32 << 5 = 1024, whereas K in a data header is one
  // higher.
  EXPECT_EQ(second(BuildControlPacket(ControlByte(kTtControl, kInitB, 5)), 0),
            (Lines{"         Control packet", "         INITB", "         TX Windows size: 1024", ""}));
  EXPECT_EQ(second(BuildControlPacket(ControlByte(kTtControl, kInitA, 7)), 0),
            (Lines{"         Control packet", "         INITA", "         No of TX Windows: 7", ""}));
  EXPECT_EQ(second(BuildControlPacket(ControlByte(kTtControl, kClose, 0)), 0),
            (Lines{"         Control packet", "         CLOSE", ""}));
  EXPECT_EQ(second(BuildDataPacket(1, 0xC8 + 2, SyBlock()).substr(0, 6), 32),
            (Lines{"         Data packet: 32", "         Data type: short data block", "         Sequence number: 1",
                   "         Last ACK:ed pack: 2", ""}));
  EXPECT_EQ(second(Bytes({0x10, 0, 0, 0, 0, 0}), 0), (Lines{"         Illegal packet K=0", ""}));
}

TEST(DebugLog, AdvancedLogDumpsHeaderAndData) {
  const std::string packet = BuildDataPacket(1, 0x88, SyBlock());
  const auto lines = AdvancedDumpLines("10:11:12", "Send datablock: ", packet.substr(0, 6), packet.substr(6));
  // clang-format off
  const std::vector<std::string> expected = {
      "10:11:12 Send datablock: 10 01 4F 38 88 FE",
      "10001000",
      "TT=2 XXX=1 YYY=0 ",
      "53 59 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |SY..............|",
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|",
      ""};
  // clang-format on
  EXPECT_EQ(lines, expected);
  const auto control = AdvancedDumpLines("t", "Send controlPacket: ", BuildControlPacket(0x23), {});
  // With no data the header gets a text column, where bytes from 0x80 up, here 87 and AA, appear
  // raw and control characters become dots.
  EXPECT_EQ(control[0], "t Send controlPacket: 10 09 87 AA 23 07 |..\x87\xAA#.|");
  EXPECT_EQ(control[1], "00100011");
}

}  // namespace
}  // namespace ravenpost
