// HOSTS.DB2 and HOSTSIDX.DB2, the DomainTable and host spool folders.
#include <gtest/gtest.h>

#include "common/hostdb.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;
using test::ReadBytes;

// Fills Current from blank, lets PrepareIndexEntry build the index entry, saves both, and then
// reloads the domain table so that lookups by domain see the new host. Returns the number the
// record got: 3 for a third host, even after the second was deleted.
std::int32_t AddHost(HostDb& db, const std::string& setup, const std::string& domain, const std::string& remote,
                     bool defaultDomain = false) {
  // Both are cleared so that nothing of the host saved before carries over into this one.
  db.Current = HostRecord{};
  db.CurrentIndexEntry = HostIndexEntry{};
  db.Current.HostSetupName = setup;
  db.Current.MailDomain = domain;
  db.Current.RemoteUucpName = remote;
  db.Current.LocalUucpName = "alpha";
  db.Current.DefaultDomain = defaultDomain ? 1 : 0;
  db.Current.Activated = 1;
  db.Current.ConnectUsing = 1;
  db.Current.TcpHost = "127.0.0.1";
  db.Current.UucpPort = 540;
  db.Current.ModemMaxSpeed = 115200;
  db.Current.DialTimeout = 60;
  db.Current.HostLookupTimeout = 2;
  // The folder that comes back may differ from the remote name: a second host called "beta" gets
  // "beta1".
  db.Current.SpoolFolder = CreateHostSpoolFolder(remote);
  db.PrepareIndexEntry();
  db.SaveHost();
  LoadDomainTable();
  return db.CurrentRecordNumber;
}

// Low byte first: 540 is 0x021C and gives 1C 02, while -1 gives FF FF.
std::string Le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

TEST(HostDb, RecordAndIndexBytes) {
  Installation inst;
  HostDb db;
  AddHost(db, "Main", "example.com", "beta", true);
  std::string rec = ReadBytes(inst.Path("HOSTS.DB2"));
  ASSERT_EQ(rec.size(), 2292u);
  EXPECT_EQ(rec.substr(0, 2), Le16(-1));
  EXPECT_EQ(rec.substr(2, 4), std::string("\x01\0\0\0", 4));
  // The field is 512 bytes wide and padded; the path's length depends on the installation's
  // folder, so the padding is trimmed before comparing.
  EXPECT_EQ(TrimPadding(rec.substr(6, 512)), inst.Spool("beta"));
  EXPECT_EQ(rec.substr(518, 4), "Main");
  EXPECT_EQ(rec.substr(578, 11), "example.com");
  EXPECT_EQ(rec.substr(638, 2), Le16(1));
  EXPECT_EQ(rec.substr(640, 2), Le16(1));
  EXPECT_EQ(rec.substr(642, 5), "alpha");
  EXPECT_EQ(rec.substr(702, 4), "beta");
  // 115200 is 0x0001C200, stored low byte first. The explicit length 4 is needed because the
  // literal starts with a zero byte.
  EXPECT_EQ(rec.substr(1916, 4), std::string("\x00\xC2\x01\x00", 4));  // 115200
  EXPECT_EQ(rec.substr(1992, 4), std::string("\x3C\0\0\0", 4));
  EXPECT_EQ(rec.substr(1996, 2), Le16(1));
  EXPECT_EQ(rec.substr(2002, 9), "127.0.0.1");
  EXPECT_EQ(rec.substr(2062, 2), Le16(540));
  EXPECT_EQ(rec.substr(2178, 2), Le16(2));
  EXPECT_EQ(rec.substr(2180), std::string(112, ' '));

  std::string idx = ReadBytes(inst.Path("HOSTSIDX.DB2"));
  ASSERT_EQ(idx.size(), 194u);
  EXPECT_EQ(idx.substr(0, 12), Le16(-1) + Le16(0) + std::string("\x01\0\0\0\x01\0\0\0", 8));
  EXPECT_EQ(idx.substr(12, 60), "Main" + std::string(56, ' '));
  EXPECT_EQ(idx.substr(72, 11), "example.com");
  EXPECT_EQ(idx.substr(132, 4), Le16(1) + Le16(1));
  // Decoding and encoding again must give back every byte, padding and the blank tail included.
  EXPECT_EQ(HostRecord::Decode(rec).Encode(), rec);
}

TEST(HostDb, ChecksAndDomainTable) {
  Installation inst;
  HostDb db;
  AddHost(db, "Main", "example.com", "beta", true);
  AddHost(db, "Second", "other.org", "gamma");
  // A blank Current stands for a new host, so "Main" and its default domain count as belonging to
  // another record.
  db.Current = HostRecord{};
  EXPECT_TRUE(db.CheckHostExists("MAIN"));
  EXPECT_FALSE(db.CheckHostExists("third"));
  EXPECT_TRUE(db.CheckDefaultDomainExists());
  db.Current = db.LoadHostRecord(1);  // editing the default host itself
  EXPECT_FALSE(db.CheckDefaultDomainExists());
  // With record 1 loaded, its own name is no clash, although the same name was one for the blank
  // record above.
  EXPECT_FALSE(db.CheckHostExists("main"));

  ASSERT_EQ(DomainTable().size(), 2u);
  EXPECT_EQ(FindDomainRow("OTHER.org")->RemoteUucpName, "gamma");
  EXPECT_EQ(DefaultDomainRow()->HostSetupName, "Main");
  EXPECT_EQ(NoOfDomains(), 2);
  EXPECT_EQ(db.FindHostByDomain("Example.Com").HostSetupName, "Main");
  EXPECT_EQ(db.FindDefaultDomainHost().HostSetupName, "Main");
}

TEST(HostDb, SpoolFoldersAndDeletion) {
  Installation inst;
  HostDb db;
  AddHost(db, "One", "a.org", "beta");
  AddHost(db, "Two", "b.org", "beta");
  EXPECT_TRUE(FolderExists(inst.Spool("beta")));
  EXPECT_TRUE(FolderExists(inst.Spool("beta1")));
  // The folder holds a file, so deleting the host has to remove a folder that is not empty.
  test::WriteBytes(inst.Spool("beta1") + "/A0001.CMD", "x");
  db.DeleteHost(2);
  EXPECT_TRUE(FolderExists(inst.Spool("beta")));
  EXPECT_FALSE(FolderExists(inst.Spool("beta1")));
  // Deleting leaves the record in its place, marked Active 1, so the numbers of later records do
  // not shift.
  HostRecord gone = db.LoadHostRecord(2);
  EXPECT_EQ(gone.Active, 1);
  // The result is 0 while the table holds one row, so it is no row count.
  EXPECT_EQ(LoadDomainTable(), 0);
  EXPECT_EQ(DomainTable().size(), 1u);
  // An index entry is 194 bytes long; this skips the first and decodes the second.
  HostIndexEntry e = HostIndexEntry::Decode(ReadBytes(inst.Path("HOSTSIDX.DB2")).substr(194));
  EXPECT_EQ(e.Active, 1);
  EXPECT_EQ(e.HostSetupName, "Deleted");
  // Number 2 is not given out again, and HostList counts just the two hosts left.
  EXPECT_EQ(AddHost(db, "Three", "c.org", "delta"), 3);
  EXPECT_EQ(db.HostList().size(), 2u);
}

TEST(HostDb, NamesThatBecomePaths) {
  for (const char* bad : {"", "..", ".", "a/b", "  "}) EXPECT_FALSE(ValidRemoteUucpName(bad)) << bad;
  EXPECT_TRUE(ValidRemoteUucpName("beta.uucp"));
  for (const char* bad : {"..", "a/b.scp", "c:x.scp", "dir\\x"}) EXPECT_FALSE(ValidScriptFileName(bad)) << bad;
  EXPECT_TRUE(ValidScriptFileName("login"));
  EXPECT_EQ(ScriptFileWithExtension("login"), "login.scp");
  EXPECT_EQ(ScriptFileWithExtension("login.txt"), "login.txt");
}

// A stored value no kind has (a record from elsewhere, or damaged) is a
// modem host for every reader, as the host setup shows it.
TEST(HostDb, TheConnectionWayIsReadOneWay) {
  // Only a stored 1 means TCP/IP; 7 and -1 fall back to the modem just as 0 does.
  const std::pair<std::int16_t, ConnectKind> cases[] = {
      {0, ConnectKind::Modem}, {1, ConnectKind::TcpIp}, {7, ConnectKind::Modem}, {-1, ConnectKind::Modem}};
  for (auto [stored, kind] : cases) {
    HostRecord h;
    h.ConnectUsing = stored;
    EXPECT_EQ(ConnectKindOf(h), kind) << stored;
  }
  HostRecord h;
  SetConnectKind(h, ConnectKind::TcpIp);
  EXPECT_EQ(h.ConnectUsing, 1);
  // An unknown name gives a null pointer, so this stops the test before the next line dereferences
  // one.
  ASSERT_NE(ConnectKindNamed("tcp"), nullptr);
  EXPECT_EQ(*ConnectKindNamed("tcp"), ConnectKind::TcpIp);
  EXPECT_EQ(*ConnectKindNamed("modem"), ConnectKind::Modem);
  EXPECT_EQ(ConnectKindNamed("smtp"), nullptr);
}

}  // namespace
}  // namespace ravenpost
