// Internal sorting on fixture spool trees: the four kinds of job, address
// forms, locked jobs and a failure in the middle of a split.
#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "common/common.h"
#include "fixture.h"
#include "routing/routing.h"
#include "testsupport.h"

namespace ravenpost {
namespace {

// The members build on each other from top to bottom: the hosts need inst, and inst needs dir. The
// order of the two AddHost calls also counts, since AddressForms expects index 0 for beta's domain
// and 1 for gamma's. Jobs are queued in beta's folder, and At and Files look only there.
class SortingTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::Installation inst{dir.path()};
  std::string beta = inst.AddHost("beta", "example.com", true);
  std::string gamma = inst.AddHost("gamma", "other.org", false);
  std::string data = test::Message("sender@remote.net", "anna@example.com", "Hi");

  std::string At(const std::string& name) const { return JoinPath(beta, name); }
  std::vector<std::string> Files() const { return ListFolder(beta, "*"); }
};

// A queued job's execute file has LF line ends, and the part that stays for the remote side must
// keep them.
const char* const kHead = "U Daemon ravenp\nZ\nF D.ravenpA0001\nI D.ravenpA0001\n";
// The same lines as they stand in an incoming execute file, where CR LF ends each one.
const char* const kHeadCrLf = "U Daemon ravenp\r\nZ\r\nF D.ravenpA0001\r\nI D.ravenpA0001\r\n";

// The four rows are all recipients remote, all local, a mixture, and none. Remote ones stay in the
// queued CMD, DAT and XQT files, local ones go to a new incoming job in d and x files, and a
// mixture yields both, each with its own "C rmail" line.
TEST_F(SortingTest, ResultTable) {
  struct Case {
    const char* recipients;
    std::vector<std::string> files;
    std::string xqt, x;  // expected bytes, empty when the file must be gone
    bool dataKept, copyMade;
  };
  std::string cmd = JobCommandText("A0001", "ravenp");
  // clang-format off
  Case cases[] = {
      // The client note goes with the local part, and only there.
      {"x@remote.net y@far.org", {"A0001.CMD", "A0001.DAT", "A0001.XQT"},
       std::string(kHead) + "C rmail x@remote.net y@far.org\n", "", true, false},
      {"anna@example.com bob@other.org", {"A0001.a", "A0001.d", "A0001.x"}, "",
       std::string(kHeadCrLf) + "C rmail anna@example.com bob@other.org\r\n", false, true},
      {"anna@example.com x@remote.net", {"A0001.CMD", "A0001.DAT", "A0001.XQT", "A0001.a", "A0001.d", "A0001.x"},
       std::string(kHead) + "C rmail x@remote.net\n", std::string(kHeadCrLf) + "C rmail anna@example.com\r\n", true,
       true},
      // Nobody can receive it: the whole job goes, its data included.
      {"", {}, "", "", false, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients);
    // The rows share the job name A0001, so what the row before left behind would spoil the list
    // of files.
    for (const std::string& f : Files()) DeleteFile(At(f));
    inst.QueueJob(beta, {"A0001", c.recipients, data});
    std::string note = ClientNoteText({"192.0.2.1", false});
    // The note lies beside the job before the pass. None of the expected lists contains A0001.ADR,
    // so it must be gone afterwards, either turned into A0001.a or deleted.
    test::WriteBytes(At("A0001.ADR"), note);
    SortInternalMail();
    // The whole list is compared, which also catches temporary files left over. Capital letters
    // sort before small ones, so A0001.XQT comes before A0001.a.
    EXPECT_EQ(Files(), c.files);
    if (test::Exists(At("A0001.a"))) {
      EXPECT_EQ(test::ReadBytes(At("A0001.a")), note);
    }
    // An empty expectation only skips the comparison of bytes; that the file is absent was already
    // checked through the list.
    if (!c.xqt.empty()) {
      EXPECT_EQ(test::ReadBytes(At("A0001.XQT")), c.xqt);
    }
    if (!c.x.empty()) {
      EXPECT_EQ(test::ReadBytes(At("A0001.x")), c.x);
    }
    if (c.dataKept) {
      EXPECT_EQ(test::ReadBytes(At("A0001.DAT")), data);
    }
    if (c.dataKept) {
      EXPECT_EQ(test::ReadBytes(At("A0001.CMD")), cmd);
    }
    if (c.copyMade) {
      EXPECT_EQ(test::ReadBytes(At("A0001.d")), data);
    }
  }
}

TEST_F(SortingTest, AddressForms) {
  struct Case {
    const char *word, *user, *address, *domain;
    bool external;
    int index;
  } cases[] = {
      {"anna@example.com", "anna", "anna@example.com", "example.com", false, 0},
      {"ANNA@EXAMPLE.COM", "ANNA", "ANNA@EXAMPLE.COM", "EXAMPLE.COM", false, 0},
      {"bob@Other.Org", "bob", "bob@Other.Org", "Other.Org", false, 1},
      {"anna", "anna", "anna@example.com", "example.com", false, 0},
      {"other.org!bob", "bob", "bob@other.org", "other.org", false, 1},
      {"far.net!carl", "carl", "carl@far.net", "far.net", true, -1},
      {"x@remote.net", "x", "x@remote.net", "remote.net", true, -1},
  };
  for (const Case& c : cases) {
    std::vector<Recipient> table = ParseReceivers(std::string("U Daemon x\r\nC rmail ") + c.word + "\r\n");
    ASSERT_EQ(table.size(), 1u) << c.word;
    EXPECT_EQ(table[0].User, c.user);
    EXPECT_EQ(table[0].Address, c.address);
    EXPECT_EQ(table[0].Domain, c.domain);
    EXPECT_EQ(table[0].External, c.external) << c.word;
    EXPECT_EQ(table[0].DomainIndex, c.index) << c.word;
  }
  // Only an rmail command names recipients, so the address behind uux is ignored.
  EXPECT_TRUE(ParseReceivers("U Daemon x\r\nZ\r\nC uux a@b.c\r\n").empty());
  // The command letter may be small, and repeated or trailing blanks make no empty recipients.
  EXPECT_EQ(ParseReceivers("c rmail  a@b.c   d@e.f \r\n").size(), 2u);

  inst.QueueJob(beta, {"A0002", "ANNA@EXAMPLE.COM anna example.com!anna", data});
  SortInternalMail();
  EXPECT_EQ(test::ReadBytes(At("A0002.x")), "U Daemon ravenp\r\nZ\r\nF D.ravenpA0002\r\nI D.ravenpA0002\r\n"
                                            "C rmail ANNA@EXAMPLE.COM anna@example.com anna@example.com\r\n");
}

TEST_F(SortingTest, LockedJobIsSkippedAndTakenLater) {
  inst.QueueJob(beta, {"A0001", "anna@example.com", data});
  {
    // Append opens the file without emptying it, so the job is still complete when the lock goes.
    File arriving(At("A0001.XQT"), File::Mode::Append);  // Dropgate still writing
    ASSERT_TRUE(arriving.TryLock());
    SortInternalMail();
    EXPECT_EQ(Files(), (std::vector<std::string>{"A0001.CMD", "A0001.DAT", "A0001.XQT"}));
    EXPECT_NE(inst.Log("ravenpost.log").find("Mail file locked - proc:SortInternalMail ; This mail is skipped for now"),
              std::string::npos);
  }
  // The lock ended with the block above, so this pass finds the job free.
  SortInternalMail();
  EXPECT_EQ(Files(), (std::vector<std::string>{"A0001.d", "A0001.x"}));
}

// Dropgate's commit holds a job's files locked under their job names for
// the moment it syncs their folder: a pass that meets it waits for it.
TEST_F(SortingTest, JobLockedForTheMomentOfItsCommitIsTakenInTheSamePass) {
  inst.QueueJob(beta, {"A0001", "anna@example.com", data});
  // Held by pointer so that the thread can destroy the File, and with it the lock, while the pass
  // is running.
  auto committing = std::make_unique<File>(At("A0001.XQT"), File::Mode::Append);
  ASSERT_TRUE(committing->TryLock());
  std::thread done([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    committing.reset();
  });
  SortInternalMail();
  // The thread uses committing by reference and must have ended before that leaves scope. A thread
  // still joinable at its destruction would also end the program.
  done.join();
  EXPECT_EQ(Files(), (std::vector<std::string>{"A0001.d", "A0001.x"}));
  // The file list alone would not show whether the job was first skipped; the absent log line
  // does.
  EXPECT_EQ(inst.Log("ravenpost.log").find("Mail file locked"), std::string::npos);
}

TEST_F(SortingTest, FailedSplitLeavesTheJobAsItWas) {
  inst.QueueJob(beta, {"A0001", "anna@example.com x@remote.net", data});
  std::string xqt = test::ReadBytes(At("A0001.XQT"));
  // A folder under the temporary name makes the write fail whatever rights the test runs with.
  CreateFolder(At("A0001.d.part"));  // the copy of the data cannot be written
  SortInternalMail();
  // The list holds files only, so the blocking folder does not show up. No half-made d or x file
  // may be left beside the job.
  EXPECT_EQ(Files(), (std::vector<std::string>{"A0001.CMD", "A0001.DAT", "A0001.XQT"}));
  EXPECT_EQ(test::ReadBytes(At("A0001.XQT")), xqt);
  EXPECT_EQ(test::ReadBytes(At("A0001.DAT")), data);
  EXPECT_NE(inst.Log("ravenpost.log").find("Could not split mail"), std::string::npos);
  ::rmdir(At("A0001.d.part").c_str());
  // With the folder removed the same job splits normally, which proves that the failure changed
  // nothing it needs.
  SortInternalMail();
  EXPECT_EQ(Files(), (std::vector<std::string>{"A0001.CMD", "A0001.DAT", "A0001.XQT", "A0001.d", "A0001.x"}));
}

TEST_F(SortingTest, WaitingIncomingJobOfTheSameNameIsNotOverwritten) {
  inst.IncomingJob(beta, "A0001", "bob@other.org", "old message");
  inst.QueueJob(beta, {"A0001", "anna@example.com", data});
  SortInternalMail();
  // The incoming job already owns A0001.d. Writing the new one over it would lose a message, so
  // the queued job has to wait.
  EXPECT_EQ(test::ReadBytes(At("A0001.d")), "old message");
  EXPECT_TRUE(test::Exists(At("A0001.XQT")));
}

}  // namespace
}  // namespace ravenpost

namespace ravenpost {
namespace {

TEST_F(SortingTest, OrphansOlderThanADayGoToThePostmastersFolder) {
  // Creates the file only when it is missing, so jobs written beforehand keep their bytes. The
  // time is set last because writing would make the file new again.
  auto put = [&](const std::string& name, bool old) {
    if (!test::Exists(At(name))) test::WriteBytes(At(name), "x");
    if (!old) return;
    std::time_t twoDaysAgo = std::time(nullptr) - 2 * 24 * 60 * 60;
    utimbuf times{twoDaysAgo, twoDaysAgo};
    ::utime(At(name).c_str(), &times);
  };
  inst.QueueJob(beta, {"A0001", "x@remote.net", data});  // a whole job, queued for days
  // A received job, its data named inside its execute file.
  std::string rx = ReceivedFileName("ravenp", "beta", "betaX0001") + ".x";
  std::string rd = ReceivedFileName("ravenp", "beta", "betaN0001") + ".d";
  test::WriteBytes(At(rx), "U Daemon beta\r\nZ\r\nF D.betaN0001\r\nI D.betaN0001\r\nC rmail x@far.org\r\n");
  test::WriteBytes(At(rd), data);
  for (const std::string& name : {std::string("A0001.CMD"), std::string("A0001.XQT"), std::string("A0001.DAT"), rx, rd})
    put(name, true);
  struct Case {
    const char* name;
    bool old, moved;
  } cases[] = {
      {"A0002.XQT", true, true},                               // execute file without data
      {"A0003.DAT", true, true},                               // data and command file without execute file
      {"A0003.CMD", true, true}, {"A0004.DAT", false, false},  // not a day old yet
      {"A0005.x", true, true},                                 // incoming execute file without data
      {"D.lost.d", true, true},                                // incoming data that no execute file names
      {"A0007.ADR", true, true},                               // client notes whose jobs are gone
      {"A0008.a", true, true},   {"A0009.ADR", false, false},
  };
  for (const Case& c : cases) put(c.name, c.old);
  // The file must exist before put is called, which then only sets its time back. Age alone would
  // make it an orphan; the lock is what keeps it in place.
  File held(At("A0006.DAT"), File::Mode::Create);  // old, but somebody holds it
  ASSERT_TRUE(held.TryLock());
  put("A0006.DAT", true);

  SortInternalMail();
  // The second pass must find nothing more to move and must not log the same file again.
  SortInternalMail();
  std::string orphans = JoinPath(JoinPath(inst.spool, "orphans"), "beta");
  std::string events = inst.Log("events.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both places are checked, so a file that was deleted instead of moved fails the second line.
    EXPECT_EQ(test::Exists(At(c.name)), !c.moved);
    EXPECT_EQ(test::Exists(JoinPath(orphans, c.name)), c.moved);
    std::string line = "Orphaned spool file moved for the postmaster: " + At(c.name) + " -> " +
                       JoinPath(orphans, c.name);
    std::size_t at = events.find(line);
    EXPECT_EQ(at != std::string::npos, c.moved);
    if (at != std::string::npos) {
      EXPECT_EQ(events.find(line, at + 1), std::string::npos);  // once, not at every pass
    }
  }
  // These are as old as the orphans but belong to a whole job or are locked, so they stay.
  for (const char* name : {"A0001.CMD", "A0001.XQT", "A0001.DAT", "A0006.DAT"}) {
    EXPECT_TRUE(test::Exists(At(name))) << name;
  }
  EXPECT_TRUE(test::Exists(At(rx)) && test::Exists(At(rd))) << events;
}

}  // namespace
}  // namespace ravenpost
