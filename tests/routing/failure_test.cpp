// No loss under failure: a mailbox that cannot be written during a pass
// keeps its mail queued, and once it can be written again every message of
// the pass is delivered exactly once. As root a permission change blocks
// nothing, so a file standing in place of the folder is used as well.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/common.h"
#include "fixture.h"
#include "routing/routing.h"
#include "testsupport.h"

namespace ravenpost {
namespace {

enum class Breakage { ReadOnlyFolder, FileInPlace };

struct Blocker {
  Breakage kind;
  std::string folder;
  void Block() const {
    if (kind == Breakage::ReadOnlyFolder) {
      ::chmod(folder.c_str(), 0555);
    } else {
      std::rename(folder.c_str(), (folder + ".away").c_str());
      test::WriteBytes(folder, "not a folder");
    }
  }
  void Unblock() const {
    if (kind == Breakage::ReadOnlyFolder) {
      ::chmod(folder.c_str(), 0755);
    } else {
      std::remove(folder.c_str());
      std::rename((folder + ".away").c_str(), folder.c_str());
    }
  }
};

// A pass while anna's mailbox cannot be written, then passes after it can.
void MailboxUnwritableDuringAPass(Breakage kind) {
  test::TempDir dir;
  test::Installation inst(dir.path());
  Routing() = RoutingState{};
  std::string beta = inst.AddHost("beta", "example.com", true);
  inst.AddHost("gamma", "other.org", false);
  test::UserSetup pm = test::Person("pm", "example.com");
  pm.Postmaster = true;
  inst.AddUser(pm);
  for (const char* name : {"anna", "bob"}) inst.AddUser(test::Person(name, "example.com"));
  inst.AddUser(test::Person("carl", "other.org"));

  struct Sent {
    const char* id;
    const char* to;
  } jobs[] = {{"A0001", "anna@example.com bob@example.com"},
              {"A0002", "anna@example.com"},
              {"A0003", "carl@other.org bob@example.com x@remote.net"},
              {"A0004", "postmaster@example.com anna@example.com"}};
  for (const Sent& s : jobs) inst.QueueJob(beta, {s.id, s.to, test::Message("s@remote.net", s.to, s.id)});

  Blocker blocker{kind, inst.MailboxFolder("example.com", "anna")};
  SortInternalMail();
  blocker.Block();
  SortIncommingMail();
  blocker.Unblock();
  EXPECT_EQ(inst.Mailbox("example.com", "anna").size(), 0u);
  EXPECT_EQ(inst.Mailbox("example.com", "bob").size(), 2u);
  EXPECT_EQ(ListFolder(beta, "*.x").size(), 3u);  // the jobs that still hold mail for anna

  for (int pass = 0; pass < 3; ++pass) {
    SortInternalMail();
    SortIncommingMail();
  }
  EXPECT_EQ(inst.Mailbox("example.com", "anna"), (std::vector<std::string>{"A0001.dat", "A0002.dat", "A0004.dat"}));
  EXPECT_EQ(inst.Mailbox("example.com", "bob"), (std::vector<std::string>{"A0001.dat", "A0003.dat"}));
  EXPECT_EQ(inst.Mailbox("other.org", "carl"), std::vector<std::string>{"A0003.dat"});
  EXPECT_EQ(inst.Mailbox("example.com", "pm"), std::vector<std::string>{"A0004.dat"});
  EXPECT_TRUE(ListFolder(beta, "*.x").empty());
  EXPECT_TRUE(ListFolder(beta, "*.d").empty());
  // Only the remote part of A0003 is left, and no bounce was made.
  EXPECT_EQ(inst.OutgoingRecipients(beta), std::vector<std::string>{"x@remote.net"});
  std::string anna = test::ReadBytes(JoinPath(inst.MailboxFolder("example.com", "anna"), "A0002.dat"));
  EXPECT_NE(anna.find("Subject: A0002\r\n\r\nHello.\r\n"), std::string::npos);
  EXPECT_NE(inst.Log("ravenpost.log").find("Could not add 'received by...' to mail"), std::string::npos);
}

TEST(FailureTest, MailboxReadOnlyDuringAPass) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, where permissions do not block writes";
  MailboxUnwritableDuringAPass(Breakage::ReadOnlyFolder);
}

TEST(FailureTest, FileInPlaceOfMailboxDuringAPass) { MailboxUnwritableDuringAPass(Breakage::FileInPlace); }

TEST(FailureTest, FailedMailboxCopyRollsBackListCopies) {
  test::TempDir dir;
  test::Installation inst(dir.path());
  Routing() = RoutingState{};
  std::string beta = inst.AddHost("beta", "example.com", true);
  test::UserSetup team = test::Person("team", "example.com");
  team.Distribution = true;
  std::int32_t t = inst.AddUser(team);
  inst.AddUser(test::Person("anna", "example.com"));
  inst.SetList(t, {"anna@example.com", "zed@far.org"});
  inst.IncomingJob(beta, "A0001", "team@example.com", test::Message("s@remote.net", "team@example.com", "List"));
  // The team mailbox fails after the list copies were written: they go again.
  Blocker blocker{Breakage::FileInPlace, inst.MailboxFolder("example.com", "team")};
  blocker.Block();
  SortIncommingMail();
  blocker.Unblock();
  EXPECT_TRUE(ListFolder(beta, "*.XQT").empty());
  EXPECT_TRUE(test::Exists(JoinPath(beta, "A0001.x")));
  SortIncommingMail();
  EXPECT_EQ(inst.OutgoingRecipients(beta), (std::vector<std::string>{"anna@example.com", "zed@far.org"}));
  EXPECT_EQ(inst.Mailbox("example.com", "team").size(), 1u);
}

}  // namespace
}  // namespace ravenpost
