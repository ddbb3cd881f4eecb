// Reserved names, alias editing, distribution lists and name checks.
#include <gtest/gtest.h>

#include "common/reserved.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;
using test::ReadBytes;

TEST(Reserved, DefaultsFileAndTable) {
  Installation inst;
  // The table keeps its content between calls and is changed through the returned reference, so
  // names left in it could hide a load that did nothing.
  ReservedNameTable().clear();
  EXPECT_FALSE(LoadReservedNames());
  // An empty file counts as no file: loading fails and also deletes it.
  test::WriteBytes(inst.Path("RESERVED.DB2"), "");
  EXPECT_FALSE(LoadReservedNames());
  EXPECT_FALSE(test::Exists(inst.Path("RESERVED.DB2")));
  CreateDefaultReservedNames();
  EXPECT_EQ(ReadBytes(inst.Path("RESERVED.DB2")),
            "postmaster\r\nnewuser\r\nautoreply\r\ndeluser\r\ndelautoreply\r\nforward\r\nstopforward\r\n");
  // Cleared again so that the comparison below can succeed only with names read back from the
  // file.
  ReservedNameTable().clear();
  EXPECT_TRUE(LoadReservedNames());
  EXPECT_EQ(ReservedNameTable(), DefaultReservedNames());
  EXPECT_TRUE(IsReservedName("NewUser"));
}

TEST(Reserved, EditingRules) {
  std::vector<std::string> names = DefaultReservedNames();
  // The checks return the message to show, and an empty string when the edit is allowed.
  EXPECT_EQ(CheckAddReservedName(names, "postmaster"), "This name is already registered!");
  EXPECT_EQ(CheckAddReservedName(names, "Postmaster"), "");  // the window compares exactly
  EXPECT_EQ(CheckAddReservedName(names, ".."), "Illegal name!");
  // The argument is an index into the list. The seven defaults take 0 to 6, so 6 is the last one
  // protected and 7 the first that may go.
  EXPECT_EQ(CheckRemoveReservedName(6), "This reserved username is used internally\r\nand cannot be deleted!");
  EXPECT_EQ(CheckRemoveReservedName(7), "");
}

TEST(Reserved, AliasEditing) {
  Installation inst;
  UserDb db;
  db.Current.UserName = db.Current.MailName = "anna";
  db.Current.Domain = "d.org";
  db.PrepareIndexEntry();
  db.SaveUser();
  // Position 0 marks an alias that is not stored yet. Entries that came from LoadAliases carry
  // their position, which is how UpDateAliases tells a rename from an addition.
  SaveAliases(db, {{"one", 0}, {"two", 0}}, "d.org");
  std::vector<AliasEdit> stored = LoadAliases(db);
  ASSERT_EQ(stored.size(), 2u);
  // The user saved above comes first, so the aliases start at 2.
  EXPECT_EQ(stored[0].Position, 2);
  // Remove "one", rename "two", add "three".
  UpDateAliases(db, {{"deux", stored[1].Position}, {"three", 0}}, {stored[0].Position}, "d.org");
  std::vector<AliasEdit> now = LoadAliases(db);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].Name, "deux");
  EXPECT_EQ(now[1].Name, "three");
  // The position freed by "one" is not used again: "three" goes after the old entries, at 4 and
  // not at 2.
  EXPECT_EQ(now[1].Position, 4);
  db.Current = UserRecord{};
  // The removed alias gives 0 and the live one -1, found whatever its case. A caller that tests
  // for a positive result would miss it.
  EXPECT_EQ(db.SearchUser("one", "d.org"), 0);
  EXPECT_EQ(db.SearchUser("THREE", "d.org"), -1);
}

TEST(Reserved, DistributionLists) {
  Installation inst;
  // The number is padded to six digits but not cut when it is longer.
  EXPECT_EQ(DistributionListName(7), "000007.DLT");
  EXPECT_EQ(DistributionListName(1234567), "1234567.DLT");
  SaveDistributionList(7, {"b@d.org", "a@d.org"});
  EXPECT_EQ(ReadBytes(inst.Path("000007.DLT")), "b@d.org\r\na@d.org\r\n");
  EXPECT_EQ(LoadDistributionList(7), (std::vector<std::string>{"b@d.org", "a@d.org"}));
  EXPECT_EQ(LoadDistributerList(7).size(), 2u);
  // Saving an empty list removes the file, and a missing file then reads as an empty list.
  SaveDistributionList(7, {});
  EXPECT_FALSE(test::Exists(inst.Path("000007.DLT")));
  EXPECT_TRUE(LoadDistributerList(7).empty());
  // A list written with a Linux editor: LF alone ends a line, as CR LF does.
  test::WriteBytes(inst.Path("000007.DLT"), "b@d.org\na@d.org\r\nc@d.org\n");
  EXPECT_EQ(LoadDistributerList(7), (std::vector<std::string>{"b@d.org", "a@d.org", "c@d.org"}));
  EXPECT_EQ(LoadDistributionList(7), LoadDistributerList(7));

  std::vector<std::string> full(100, "x@d.org");
  // The new address is not in the list, so this message can only come from the count.
  EXPECT_EQ(CheckAddRecipient(full, "y@d.org"), "Maximum number of recipients reached! (100)");
  EXPECT_EQ(CheckAddRecipient({"A@d.org"}, "a@D.org"), "This recipient is already in this list!");
  EXPECT_EQ(CheckAddRecipient({"A@d.org"}, "b@d.org"), "");
}

TEST(Reserved, NameAndForwardChecks) {
  struct Case {
    const char* name;
    bool valid;
  } names[] = {{"anna.b", true}, {"A_b-9", true}, {"..", false},  {".", false},
               {"", false},      {"a/b", false},  {"a b", false}, {"x@y", false}};
  for (const Case& c : names) EXPECT_EQ(ValidMailName(c.name), c.valid) << c.name;
  // Thirty characters is the longest name accepted, the same as the width of Name in the stored
  // UserIndexEntry.
  EXPECT_TRUE(ValidMailName(std::string(30, 'a')));
  EXPECT_FALSE(ValidMailName(std::string(31, 'a')));
  // The messages follow an order: an empty address first, then a missing @, then a missing dot.
  EXPECT_EQ(CheckForwardAddress(""), "Forward address is missing!");
  EXPECT_EQ(CheckForwardAddress("anna.org"), "Forward address is not valid, @ is missing!");
  EXPECT_EQ(CheckForwardAddress("anna@org"), "Forward address is not valid, '.' is missing!");
  EXPECT_EQ(CheckForwardAddress("anna@else.org"), "");
  // A local part that would name no mailbox, or a folder above one.
  for (const char* address : {"@else.org", ".@else.org", "..@else.org"})
    EXPECT_EQ(CheckForwardAddress(address), "Forward address is not valid!") << address;
}

}  // namespace
}  // namespace ravenpost
