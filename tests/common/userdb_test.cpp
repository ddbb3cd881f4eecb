// USER.DB2 and USERIDX.DB2: exact bytes, look-ups and deletion.
#include <gtest/gtest.h>

#include "common/records.h"
#include "common/reserved.h"
#include "common/scramble.h"
#include "common/spool.h"
#include "common/userdb.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;
using test::ReadBytes;

// Checks the two fixed-length files behind UserDb: USER.DB2 with 1264 bytes a user, and
// USERIDX.DB2 with 132 bytes for each name, be it a user's own or an alias. AddUser fills Current,
// prepares the index entry, saves the user and then the aliases, whose entries carry the owner's
// record number. Look-ups leave their hit in FoundOwner and FoundPosition, and DeleteUser takes
// that position. Current is also an input to some checks, so the tests reset it when they want to
// ask as a new user.
std::int32_t AddUser(UserDb& db, const std::string& account, const std::string& mail, const std::string& domain,
                     std::int16_t level = 0, const std::vector<std::string>& aliases = {}) {
  // Both are reset so that nothing of the user added before carries over.
  db.Current = UserRecord{};
  db.CurrentIndexEntry = UserIndexEntry{};
  db.Current.UserName = account;
  db.Current.MailName = mail;
  db.Current.Domain = domain;
  db.Current.AccessLevel = level;
  // The clear password is "pw-" and the account name, the form the postmaster checks below pass
  // in.
  db.Current.Pop3Password = ScramblePassword("E", ScrambleKey(), "pw-" + account);
  db.PrepareIndexEntry();
  db.SaveUser();
  std::vector<AliasEdit> edits;
  for (const std::string& a : aliases) edits.push_back({a, 0});
  SaveAliases(db, edits, domain);
  return db.CurrentRecordNumber;
}

std::string Field(const std::string& bytes, std::size_t off, std::size_t len) { return bytes.substr(off, len); }
// The text must not be longer than len: the subtraction is unsigned and would wrap to a huge
// count.
std::string Padded(const std::string& text, std::size_t len) { return text + std::string(len - text.size(), ' '); }
// Takes the low bytes of the two's complement value, so -1 gives FF FF.
std::string Le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Le32(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>((v >> 24) & 0xFF)};
}

TEST(UserDb, RecordAndIndexBytesSitAtTheirOffsets) {
  Installation inst;
  UserDb db;
  AddUser(db, "Anna", "anna.b", "example.com", 2, {"boss"});
  db.Current.UseForwarding = 1;
  db.Current.ForwardAddress = "anna@else.org";
  db.Current.DistributionActive = 1;
  db.Current.KeepMailboxClosed = 1;
  db.Current.AutoReplyAllowed = 1;
  db.Current.UseGlobalPassword = 1;
  db.Current.AliasActive = 1;
  // Rewrites record 1 in place, so the file must still hold one record afterwards.
  db.UpdateUserDataRecord(1);

  std::string user = ReadBytes(inst.Path("USER.DB2"));
  ASSERT_EQ(user.size(), 1264u);
  // A live record holds -1 here; deletion turns it into 1.
  EXPECT_EQ(Field(user, 0, 2), Le16(-1));
  EXPECT_EQ(Field(user, 2, 4), Le32(1));
  EXPECT_EQ(Field(user, 6, 60), Padded("Anna", 60));
  EXPECT_EQ(Field(user, 66, 60), Padded("anna.b", 60));
  // Scrambled text is two characters longer than twice the clear text: "pw-Anna" has 7, so 16 are
  // stored.
  EXPECT_EQ(TrimPadding(Field(user, 126, 40)).size(), 2u + 2 * 7);
  EXPECT_EQ(Field(user, 166, 2), Le16(1));
  EXPECT_EQ(Field(user, 174, 2), Le16(2));
  EXPECT_EQ(Field(user, 176, 2), Le16(1));
  EXPECT_EQ(Field(user, 433, 2), Le16(1));
  EXPECT_EQ(Field(user, 435, 2), Le16(1));
  EXPECT_EQ(Field(user, 688, 2), Le16(1));
  EXPECT_EQ(Field(user, 947, 2), Le16(1));
  // Fields are packed without alignment: the two-byte value at 947 ends where this address begins,
  // and 949 + 60 gives 1009 for the domain.
  EXPECT_EQ(Field(user, 949, 60), Padded("anna@else.org", 60));
  EXPECT_EQ(Field(user, 1009, 30), Padded("example.com", 30));

  std::string index = ReadBytes(inst.Path("USERIDX.DB2"));
  // One entry for the user's own name and one for the alias "boss".
  ASSERT_EQ(index.size(), 2 * 132u);
  std::string own = index.substr(0, 132), alias = index.substr(132);
  EXPECT_EQ(Field(own, 0, 2), Le16(-1));
  EXPECT_EQ(Field(own, 2, 2), Le16(0));
  EXPECT_EQ(Field(own, 4, 4), Le32(1));
  EXPECT_EQ(Field(own, 8, 4), Le32(1));
  EXPECT_EQ(Field(own, 12, 30), Padded("anna.b", 30));
  EXPECT_EQ(Field(own, 42, 30), Padded("Anna", 30));
  EXPECT_EQ(Field(own, 72, 2), Le16(1));
  EXPECT_EQ(Field(own, 74, 30), Padded("example.com", 30));
  // 1 marks an alias, where the own entry has 0.
  EXPECT_EQ(Field(alias, 2, 2), Le16(1));
  EXPECT_EQ(Field(alias, 4, 4), Le32(1));
  // The alias has -1 where the own entry holds 1, while the owner's record number at offset 4 is
  // the same in both.
  EXPECT_EQ(Field(alias, 8, 4), Le32(-1));
  EXPECT_EQ(Field(alias, 12, 30), Padded("boss", 30));
  EXPECT_EQ(Field(alias, 42, 30), Padded("", 30));
  EXPECT_EQ(Field(alias, 72, 2), Le16(0));

  // What is read back is what was written.
  UserRecord back = db.LoadDataRecord(1);
  // Encoding the decoded record must give the same 1264 bytes, so no field is lost on the way in.
  EXPECT_EQ(back.Encode(), user);
}

TEST(UserDb, LookupsFollowTheCaseRules) {
  Installation inst;
  UserDb db;
  std::int32_t anna = AddUser(db, "Anna", "anna", "Example.COM", 0, {"Sales"});
  AddUser(db, "bob", "bob", "example.com", 2);
  db.Current = UserRecord{};  // a new user is being entered

  // The result is the record number for a user's own name, -1 for an alias and 0 for no match.
  // Only the domain argument counts: "sales@x" is found in example.com.
  struct Case {
    std::string address, domain;
    std::int32_t result;
  } cases[] = {{"ANNA@example.com", "example.com", anna},
               {"anna", "EXAMPLE.com", anna},
               {"sales@x", "example.com", -1},
               {"anna", "other.org", 0},
               {"nobody", "example.com", 0}};
  for (const Case& c : cases) EXPECT_EQ(db.SearchUser(c.address, c.domain), c.result) << c.address;
  db.SearchUser("SALES", "example.com");
  EXPECT_EQ(db.FoundOwner, anna);
  // Index positions start at 1 and count aliases too: anna is 1, her alias Sales 2 and bob 3. The
  // owner is a record number instead.
  EXPECT_EQ(db.FoundPosition, 2);

  EXPECT_TRUE(db.CheckPop3Account("Anna"));
  EXPECT_FALSE(db.CheckPop3Account("anna"));  // accounts count case
  EXPECT_TRUE(db.CheckNameExists("Sales@EXAMPLE.com"));
  EXPECT_FALSE(db.CheckNameExists("sales"));  // no "@": reported, false
  // No user has this name, yet it is not free: 1 stands for that, -1 for a name in use and 0 for a
  // free one.
  EXPECT_EQ(db.USerAlreadyExists("PostMaster@example.com"), 1);
  EXPECT_EQ(db.USerAlreadyExists("anna@example.com"), -1);
  EXPECT_EQ(db.USerAlreadyExists("carl@example.com"), 0);

  // Access level 2 makes bob the postmaster of his domain.
  EXPECT_TRUE(db.CheckPostMasterExists("EXAMPLE.COM"));
  EXPECT_FALSE(db.CheckPostMasterExists("other.org"));
  EXPECT_EQ(db.GetPostMasterAlias("example.com", false), "BOB");
  EXPECT_EQ(db.GetPostMasterAlias("other.org", false), "");
  // With true, a domain without its own postmaster gets the one of another domain.
  EXPECT_EQ(db.GetPostMasterAlias("other.org", true), "BOB");
  EXPECT_EQ(db.GetPostMasterRecord("example.com").UserName, "bob");
  EXPECT_TRUE(db.AuthorizePostmaster("bob", "pw-bob"));
  EXPECT_FALSE(db.AuthorizePostmaster("BOB", "pw-bob"));
  EXPECT_FALSE(db.AuthorizePostmaster("bob", "PW-BOB"));
  // A postmaster without a password is no postmaster to an empty one.
  UserRecord bob = db.LoadDataRecord(2);
  // Even an empty password has a scrambled form, so the record is not simply blank here.
  bob.Pop3Password = ScramblePassword("E", ScrambleKey(), "");
  db.Current = bob;
  db.UpdateUserDataRecord(2);
  EXPECT_FALSE(db.AuthorizePostmaster("bob", ""));
  // The postmaster edited himself is no second postmaster.
  db.Current = db.LoadDataRecord(2);
  EXPECT_FALSE(db.CheckPostMasterExists("example.com"));
}

TEST(UserDb, DeletionKeepsRecordsAndNumbersKeepGrowing) {
  Installation inst;
  UserDb db;
  AddUser(db, "a", "a", "d.org");
  AddUser(db, "b", "b", "d.org");
  // c is the third user, and its entries take index positions 3 and 4, the second for the alias.
  std::int32_t c = AddUser(db, "c", "c", "d.org", 0, {"cee"});
  CreateClientMailDirectory("c", "d.org");
  test::WriteBytes(MailboxFolder("d.org", "c") + "/A0001.dat", "x");
  db.SearchUser("c", "d.org");
  // DeleteUser wants an index position, not a record number, so the search must come just before
  // it.
  db.DeleteUser(db.FoundPosition);
  EXPECT_FALSE(FolderExists(MailboxFolder("d.org", "c")));

  UserRecord deleted = db.LoadDataRecord(c);
  // The record stays in the file and is only marked.
  EXPECT_EQ(deleted.Active, 1);
  for (std::int32_t pos : {3, 4}) {
    UserIndexEntry e = db.ReadIndexEntry(pos);
    EXPECT_EQ(e.Active, 1);
    // Own and alias entries are both renamed, so neither name is found again.
    EXPECT_EQ(e.Name, "Deleted");
  }
  db.Current = UserRecord{};
  EXPECT_EQ(db.SearchUser("cee", "d.org"), 0);
  EXPECT_FALSE(db.CheckPop3Account("c"));
  // Record 3 is not reused: the same account entered again becomes number 4.
  EXPECT_EQ(AddUser(db, "c", "c", "d.org"), 4);
}

TEST(UserDb, EmptyFilesAreDeletedByTheLookupThatMeetsThem) {
  Installation inst;
  test::WriteBytes(inst.Path("USERIDX.DB2"), "");
  test::WriteBytes(inst.Path("USER.DB2"), "");
  UserDb db;
  EXPECT_EQ(db.SearchUser("x", "y"), 0);
  EXPECT_FALSE(test::Exists(inst.Path("USERIDX.DB2")));
  // Set beforehand so that the load can be seen to clear it, not just leave it empty.
  db.Current.UserName = "kept";
  db.LoadUserRecord(1);
  EXPECT_EQ(db.Current.UserName, "");
  EXPECT_FALSE(test::Exists(inst.Path("USER.DB2")));
}

TEST(UserDb, FilesAreFoundWhateverTheCaseOfTheirNames) {
  Installation inst;
  UserDb db;
  AddUser(db, "a", "a", "d.org");
  // On a file system that tells case apart, the name in capitals no longer exists after this.
  RenameFile(inst.Path("USERIDX.DB2"), inst.Path("useridx.db2"));
  EXPECT_EQ(db.SearchUser("a", "d.org"), 1);
}

}  // namespace
}  // namespace ravenpost
