// The field tables of the record files against the layouts as stored:
// every field set to a value of its own lands at its offset, the reserved
// bytes between fields hold NUL or blanks, and decoding gives back the
// record. The expected layouts are written out here on their own, so a
// changed offset or a field bound to the wrong member shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/hostdb.h"
#include "common/schedule.h"
#include "common/userdb.h"

namespace ravenpost {
namespace {

// One stored field: where it lies and the member that fills it, or a
// reserved stretch written as NUL (no member) or as blanks.
template <typename R>
struct Stored {
  // Offsets count from byte 0 of the stored record. The size is the full width on disk, padding
  // included, and CheckLayout overwrites that many bytes of the expected text.
  std::size_t offset;
  std::size_t size;
  // The alternative held here picks the encoding in CheckLayout: two bytes, four bytes or padded
  // text. The default is std::monostate, which binds no member.
  std::variant<std::monostate, std::int16_t R::*, std::int32_t R::*, std::string R::*> member{};
  bool blanks = false;
};

// The type of the member pointer chooses among the At overloads and so fixes the width. A member
// widened from 16 to 32 bits would silently move to the next overload and be expected to fill four
// bytes, which the byte comparison then reports.
template <typename R>
Stored<R> At(std::size_t offset, std::int16_t R::*m) {
  return {offset, 2, m};
}
template <typename R>
Stored<R> At(std::size_t offset, std::int32_t R::*m) {
  return {offset, 4, m};
}
template <typename R>
Stored<R> At(std::size_t offset, std::size_t size, std::string R::*m) {
  return {offset, size, m};
}
// R cannot be deduced from two numbers, so callers name it, as in Blanks<H>(672, 30).
template <typename R>
Stored<R> Blanks(std::size_t offset, std::size_t size) {
  return {offset, size, {}, true};
}

// Field n gets a value no other field has: 16-bit 0x0n51, 32-bit
// 0x8n63_0741 (both bytes orders differ), text "<letter>..." one shorter
// than the field so the padding shows.
template <typename R>
void CheckLayout(const std::vector<Stored<R>>& layout, const std::string& keptName = "", std::string R::*kept = nullptr,
                 std::size_t keptOffset = 0) {
  R record;
  // Starting from NUL means that a byte covered by no entry is still checked: it has to be NUL in
  // the encoded record.
  std::string golden(R::kLength, '\0');
  int n = 0;
  for (const Stored<R>& f : layout) {
    // The count also advances for blank stretches, so a field's value depends on its position in
    // the list. The number has to stay below 128 because it shares a byte with the top bit in the
    // 32-bit case; the longest table here has 54 entries.
    ++n;
    if (f.blanks) golden.replace(f.offset, f.size, f.size, ' ');
    if (auto m16 = std::get_if<std::int16_t R::*>(&f.member)) {
      // Low byte first: field 3 holds 0x0351 and is expected as the bytes 51 03.
      record.** m16 = static_cast<std::int16_t>(0x0051 | (n << 8));
      golden[f.offset] = '\x51';
      golden[f.offset + 1] = static_cast<char>(n);
    } else if (auto m32 = std::get_if<std::int32_t R::*>(&f.member)) {
      // Field 2 holds 0x82630741, expected as 41 07 63 82. The top bit makes the number negative,
      // so the sign has to survive decoding too.
      record.** m32 = static_cast<std::int32_t>(0x80630741u | (static_cast<std::uint32_t>(n) << 24));
      golden.replace(f.offset, 4, std::string{'\x41', '\x07', '\x63', static_cast<char>(0x80 | n)});
    } else if (auto text_member = std::get_if<std::string R::*>(&f.member)) {
      // Field 3 of size 30 becomes "3" followed by 28 times "D". The letter alone repeats after 26
      // fields, but fields 3 and 29 still differ in their first digit. The size must be at least
      // 2, since the text would otherwise have no first character to set.
      std::string text(f.size - 1, static_cast<char>('A' + n % 26));
      text[0] = static_cast<char>('0' + n % 10);
      record.** text_member = text;
      // The added blank brings the text back to the field's full size, so the replacement leaves
      // the length of golden and the later offsets unchanged.
      golden.replace(f.offset, f.size, text + " ");
    }
  }
  // A kept member carries raw bytes that must pass through unchanged, among them NUL, 0xFF and a
  // blank that trimming would lose. The explicit length 6 is needed because the literal contains a
  // NUL. This runs after the loop and takes no field number.
  if (kept != nullptr) {
    record.*kept = std::string("\x01\x02\xFF\x00\x20\x7F", 6);
    golden.replace(keptOffset, 6, record.*kept);
  }
  std::string bytes = record.Encode();
  // An ASSERT, because the loop below indexes bytes up to kLength and a shorter result would be
  // read past its end.
  ASSERT_EQ(bytes.size(), R::kLength);
  for (std::size_t i = 0; i < R::kLength; ++i)
    ASSERT_EQ(static_cast<unsigned>(static_cast<unsigned char>(bytes[i])),
              static_cast<unsigned>(static_cast<unsigned char>(golden[i])))
        << "byte " << i << keptName;
  // Decoding the text built by hand checks Decode apart from Encode. Two members swapped in both
  // functions would pass a plain round trip, but not this. Members without an entry keep their
  // defaults, so the NUL bytes have to decode to those.
  EXPECT_TRUE(R::Decode(golden) == record);
  EXPECT_TRUE(R::Decode(bytes) == record);
}

TEST(RecordTables, UserRecordFieldsLieAtTheirStoredOffsets) {
  using U = UserRecord;
  // The kept bytes at 168 to 173 lie between UseGlobalPassword at 166 and AccessLevel at 174. They
  // are passed apart from the list because they have to come back as they were, not as NUL or
  // blanks.
  CheckLayout<U>({At(0, &U::Active), At(2, &U::RecordNumber), At(6, 60, &U::UserName), At(66, 60, &U::MailName),
                  At(126, 40, &U::Pop3Password), At(166, &U::UseGlobalPassword), At(174, &U::AccessLevel),
                  At(176, &U::AutoReplyAllowed), At(433, &U::DistributionActive), At(435, &U::KeepMailboxClosed),
                  At(688, &U::AliasActive), At(947, &U::UseForwarding), At(949, 60, &U::ForwardAddress),
                  At(1009, 30, &U::Domain)},
                 " (user)", &U::Reserved168, 168);
}

TEST(RecordTables, UserIndexEntryFieldsLieAtTheirStoredOffsets) {
  using E = UserIndexEntry;
  // clang-format off
  CheckLayout<E>({At(0, &E::Active), At(2, &E::IsAlias), At(4, &E::OwnerRecord), At(8, &E::TargetRecord),
                  At(12, 30, &E::Name), At(42, 30, &E::Pop3Account), At(72, &E::IsPostmaster),
                  At(74, 30, &E::Domain), Blanks<E>(104, 28)});
  // clang-format on
}

TEST(RecordTables, HostRecordFieldsLieAtTheirStoredOffsets) {
  using H = HostRecord;
  // Two kinds of gap occur here. Bytes 1004 to 1258 are listed as blanks, while 1518 and 1519,
  // between the end of ScriptFileName (1263 + 255) and PhoneNumber, have no entry and so must be
  // NUL. The same holds for 1958 and 1959 after TapiLocation.
  CheckLayout<H>({At(0, &H::Active),
                  At(2, &H::RecordNumber),
                  At(6, 512, &H::SpoolFolder),
                  At(518, 60, &H::HostSetupName),
                  At(578, 60, &H::MailDomain),
                  At(638, &H::Activated),
                  At(640, &H::ConnectUsing),
                  At(642, 30, &H::LocalUucpName),
                  Blanks<H>(672, 30),
                  At(702, 30, &H::RemoteUucpName),
                  Blanks<H>(732, 30),
                  At(762, 60, &H::LoginName),
                  At(822, 60, &H::LoginPassword),
                  At(882, 60, &H::UucpLogin),
                  At(942, 60, &H::UucpPassword),
                  At(1002, &H::UucpProtocol),
                  Blanks<H>(1004, 255),
                  At(1259, &H::RetryTime),
                  At(1261, &H::CallRetries),
                  At(1263, 255, &H::ScriptFileName),
                  At(1520, 60, &H::PhoneNumber),
                  At(1580, &H::ModemMakeIndex),
                  At(1582, &H::ModemModelIndex),
                  At(1584, 30, &H::ModemMake),
                  At(1614, 30, &H::ModemModel),
                  At(1644, 30, &H::ResetCommand),
                  At(1674, 60, &H::InitString),
                  At(1734, 30, &H::AttentionCommand),
                  At(1764, 30, &H::BusyResponse),
                  At(1794, 30, &H::ConnectResponse),
                  At(1824, 30, &H::DialPrefix),
                  At(1854, 30, &H::HangUpCommand),
                  At(1884, 30, &H::AnswerCommand),
                  At(1914, &H::ComPortIndex),
                  At(1916, &H::ModemMaxSpeed),
                  At(1920, &H::SpeedIndex),
                  At(1922, &H::DataBitsIndex),
                  At(1924, &H::StopBitsIndex),
                  At(1926, &H::ParityIndex),
                  At(1928, 30, &H::TapiLocation),
                  At(1960, 30, &H::TapiDevice),
                  At(1992, &H::DialTimeout),
                  At(1996, &H::DefaultDomain),
                  At(1998, &H::WindowSizeIndex),
                  At(2000, &H::PacketSizeIndex),
                  At(2002, 60, &H::TcpHost),
                  At(2062, &H::UucpPort),
                  At(2064, &H::RasEntryIndex),
                  At(2066, 30, &H::RasUser),
                  At(2096, 50, &H::RasPassword),
                  At(2146, 30, &H::RasEntry),
                  At(2176, &H::NoActiveConnection),
                  At(2178, &H::HostLookupTimeout),
                  Blanks<H>(2180, 112)});
}

TEST(RecordTables, HostIndexEntryFieldsLieAtTheirStoredOffsets) {
  using E = HostIndexEntry;
  // The blanks start at 136, after the last flag, and run to byte 193.
  CheckLayout<E>({At(0, &E::Active), At(2, &E::ReservedFlag), At(4, &E::OwnerRecord), At(8, &E::TargetRecord),
                  At(12, 60, &E::HostSetupName), At(72, 60, &E::MailDomain), At(132, &E::Activated),
                  At(134, &E::DefaultDomain), Blanks<E>(136, 58)});
}

// Time is the fifth entry and gets "5FFF" plus a blank, which is no time of day: the record has to
// store such text as it stands. Bytes 15 and 16, between Time and WindowStart, are expected as
// NUL.
TEST(RecordTables, ScheduleRuleFieldsLieAtTheirStoredOffsets) {
  using S = ScheduleRule;
  // clang-format off
  CheckLayout<S>({At(0, &S::InUse), At(4, &S::DayChoice), At(6, &S::Kind), At(8, &S::Interval),
                  At(10, 5, &S::Time), At(17, 5, &S::WindowStart), At(22, 5, &S::WindowEnd)});
  // clang-format on
}

}  // namespace
}  // namespace ravenpost
