// The job files and the priority rules of Dropgate on a temporary spool.
#include "common/commit.h"
#include "routing/routing.h"
#include "smtpd/smtpmail.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include "common/spool.h"
#include "smtpdfixture.h"

namespace ravenpost {
namespace {

// The result is what stands between "<" and ">", so an address without brackets or with an
// unclosed one gives an empty string. Several lines in one text give their addresses joined by one
// blank, which is how two TO lines become "x@y z@w". A leading "SMPT:" inside the brackets is
// dropped.
TEST(ExtractAddressFromLine, Table) {
  struct Case {
    const char* text;
    const char* address;
  } cases[] = {
      {"FROM:<a@b.example>\r\n", "a@b.example"},
      {"from: <a@b>\r\n", "a@b"},
      {"TO:<x@y>\r\nTO:<z@w>\r\n", "x@y z@w"},
      {"FROM:a@b\r\n", ""},
      {"FROM:<SMPT:a@b>\r\n", "a@b"},
      {"FROM:<>\r\n", ""},
      {"FROM:<a@b\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractAddressFromLine(c.text), c.address) << c.text;
}

// The second argument switches on the priority fields, the third the mark in the subject; with its
// switch off, a header that would count is ignored. An "X-Priority: 3" ahead of "Priority: urgent"
// leaves the mail without priority. Only the subject case sets subjectMark.
TEST(ReadPriority, Table) {
  struct Case {
    const char* header;
    bool x, subject, priority, mark;
  } cases[] = {
      {"X-Priority: 1 (Highest)\r\n", true, false, true, false},
      {"X-Priority:1\r\n", true, false, true, false},
      {"X-Priority: 3\r\n", true, false, false, false},
      {"Priority: urgent\r\n", true, false, true, false},
      {"Priority: normal\r\n", true, false, false, false},
      {"X-Priority: 3\r\nPriority: urgent\r\n", true, false, false, false},
      {"X-Priority: 1\r\n", false, false, false, false},
      {"Subject: (Priority) meeting\r\n", false, true, true, true},
      {"Subject: (Priority) meeting\r\n", true, false, false, false},
  };
  for (const Case& c : cases) {
    PriorityFinding f = ReadPriority(c.header, c.x, c.subject);
    EXPECT_EQ(f.priority, c.priority) << c.header;
    EXPECT_EQ(f.subjectMark, c.mark) << c.header;
  }
}

// Lone CRs count as line ends too and come back as CR LF. A file without an empty line gives the
// text "No Header found", whereas one that begins with an empty line has a header of length zero,
// so callers can tell the two apart.
TEST(GetHeaderFromMail, UpToTheFirstEmptyLine) {
  test::TempDir dir;
  struct Case {
    std::string file, header;
  } cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nbody\r\n", "A: 1\r\nB: 2\r\n"},
      {"A: 1\rB: 2\r\rbody", "A: 1\r\nB: 2\r\n"},
      {"A: 1\r\nno empty line\r\n", "No Header found"},
      {"\r\nbody", ""},
  };
  for (const Case& c : cases) {
    test::WriteBytes(dir / "m.dat", c.file);
    EXPECT_EQ(GetHeaderFromMail(dir / "m.dat"), c.header);
  }
}

// The ten characters of the mark become ten blanks, which with the blank on either side makes
// twelve, and the file keeps its length. Case is ignored, and the same word in the body is left
// alone.
TEST(RemovePriorityFromMail, BlanksTheMarkInPlace) {
  test::TempDir dir;
  test::WriteBytes(dir / "m.dat", "Subject: (PriORity) x\r\n\r\n(priority) stays\r\n");
  RemovePriorityFromMail(dir / "m.dat");
  EXPECT_EQ(test::ReadBytes(dir / "m.dat"), "Subject:            x\r\n\r\n(priority) stays\r\n");
}

// Each test gets a fixture of its own and so starts on an empty spool, which is why whole folder
// listings can be compared.
class MailJob : public ::testing::Test {
 protected:
  test::SmtpInstallation inst;
};

TEST_F(MailJob, ControlBytesInAddressesCannotAddLinesToTheJob) {
  SmtpMailJob job;
  // A line feed that reached the execute file would start a second "C rmail" line. It is dropped
  // instead, and the remains "x" and "C rmail evil@z" run together on the one line.
  job.Create("FROM:<a\n@b>\r\n", "TO:<x\nC rmail evil@z>\r\n", "office.example", 1);
  ASSERT_EQ(job.Commit(), 0);
  auto xqt = inst.SpoolFiles("*.XQT");
  ASSERT_EQ(xqt.size(), 1u);
  EXPECT_EQ(inst.SpoolFile(xqt[0]), JobExecuteText(xqt[0].substr(0, 5), "Unknown", "xC rmail evil@z"));
}

TEST_F(MailJob, SendersWithoutAServedDomainGoToTheDefaultDomainsFolder) {
  // Saves one activated host with its own spool folder. Its local name is the host name plus
  // "loc", so the name in an execute file tells which host was chosen. The index entry is prepared
  // before the record is saved.
  auto addHost = [&](const char* name, const char* domain, bool isDefault) {
    HostDb db;
    db.Current = HostRecord{};
    db.Current.HostSetupName = db.Current.RemoteUucpName = name;
    db.Current.LocalUucpName = std::string(name) + "loc";
    db.Current.MailDomain = domain;
    db.Current.DefaultDomain = isDefault ? 1 : 0;
    db.Current.Activated = 1;
    db.Current.SpoolFolder = inst.Spool(name);
    CreateFolders(db.Current.SpoolFolder);
    db.PrepareIndexEntry();
    db.SaveHost();
  };
  addHost("far", "served.example", false);
  addHost("home", "office.example", true);
  // Without this switch the default domain's line would be missing in every case and the logged
  // column could not be checked.
  Settings().SmtpPop3Logging = true;
  struct Case {
    const char* mailFrom;
    const char* folder;
    bool logged;  // the default domain's line
  } cases[] = {
      {"FROM:<a@served.example>\r\n", "far", false},
      {"FROM:<a@SERVED.example>\r\n", "far", false},
      {"FROM:<a@>\r\n", "home", true},
      {"FROM:<bare>\r\n", "home", true},
      {"FROM: a@no.brackets\r\n", "home", true},
      {"FROM:<a@nobody.example>\r\n", "home", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mailFrom);
    // The log is removed for each case, since a line left from an earlier sender would satisfy the
    // search below.
    DeleteFile(inst.Spool("smtppop3.log"));
    SmtpMailJob job;
    job.Create(c.mailFrom, "TO:<x@y>\r\n", "office.example", 1);
    std::string folder = inst.Spool(c.folder), id = job.MessageId();
    ASSERT_EQ(job.Commit(), 0);
    // For "far" the job must lie in that host's folder and carry "farloc". The domain is compared
    // without regard to case, and a sender with no brackets, no domain or an unknown domain ends
    // up with "home".
    EXPECT_EQ(ReadFile(JoinPath(folder, id + ".XQT")), JobExecuteText(id, std::string(c.folder) + "loc", "x@y"));
    std::string log = FileExists(inst.Spool("smtppop3.log")) ? ReadFile(inst.Spool("smtppop3.log")) : "";
    EXPECT_EQ(log.find("SMTP - Domain is missing, mail will go to default domain: " + folder) != std::string::npos,
              c.logged);
  }
  EXPECT_TRUE(inst.SpoolFiles("*.XQT").empty());  // nothing in the root, where no sorting looks
}

// Names are compared without regard to case: "a0001.dat" alone makes A0001 taken, although neither
// a command file nor an execute file goes with it. Abort must remove the new job's files and leave
// the old one.
TEST_F(MailJob, IdentifiersInUseAreSkipped) {
  test::WriteBytes(inst.Spool("a0001.dat"), "old");
  SmtpMailJob job;
  job.Create("FROM:<a@b>\r\n", "", "d", 1);
  EXPECT_EQ(job.MessageId(), "A0002");
  job.Abort();
  EXPECT_EQ(inst.SpoolFiles("*"), std::vector<std::string>{"a0001.dat"});
}

TEST_F(MailJob, AFailedWriteFailsTheCommitAndRemovesTheJob) {
  SmtpMailJob job;
  job.Create("FROM:<a@b>\r\n", "", "d", 1);
  // The data file's folder vanishing stands in for a full disk.
  RemoveFolderWithFiles(inst.SpoolRoot());
  EXPECT_NE(job.Commit(), 0);
  // The folder is made again so that the listing can show whether the failed commit left or
  // recreated anything.
  CreateFolders(inst.SpoolRoot());
  EXPECT_EQ(inst.SpoolFiles("*"), std::vector<std::string>{});
}

TEST_F(MailJob, JobsCommittedTogetherFailOneByOne) {
  SmtpMailJob bad, good;
  bad.Create("FROM:<a@b>\r\n", "TO:<x@y>\r\n", "d", 1);
  good.Create("FROM:<a@b>\r\n", "TO:<x@y>\r\n", "d", 2);
  // A file size limit makes the first job's text fail as a full disk would.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
  // the write to fail with an error, which surfaces as the FileError below.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again afterwards. Writing 8192 bytes
  // against a limit of 4096 must fail.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(bad.Write(std::string(8192, 'x')), FileError);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  good.Write("text\r\n");
  std::string id = good.MessageId();
  // The results stand in the order of the jobs passed in. The first job already failed while being
  // written, and its error must show up here without touching its neighbour.
  std::vector<int> results = SmtpMailJob::CommitTogether({&bad, &good});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(inst.SpoolFiles("*"), (std::vector<std::string>{id + ".CMD", id + ".DAT", id + ".XQT"}));
  EXPECT_FALSE(FileInUse(inst.Spool(id + ".XQT")));
}

TEST_F(MailJob, NoStepOfABatchCommitShowsHalfAJob) {
  SmtpMailJob first, second;
  first.Create("FROM:<a@b>\r\n", "TO:<x@y>\r\n", "d", 1);
  second.Create("FROM:<c@d>\r\n", "TO:<x@y>\r\n", "d", 2);
  std::vector<std::string> seen;
  // The hook runs at each step of the commit and looks at the spool as another process would find
  // it at that moment.
  SetCommitStepHook([&](const char* step) {
    seen.push_back(step);
    // Sorting starts from the execute file: its data and command file are there before it.
    for (const std::string& xqt : inst.SpoolFiles("*.XQT"))
      for (const char* need : {".DAT", ".CMD"})
        EXPECT_TRUE(FileExists(inst.Spool(xqt.substr(0, 5) + need))) << xqt << " without " << need << " at " << step;
  });
  std::vector<int> results = SmtpMailJob::CommitTogether({&first, &second});
  // The hook holds references to locals of this test, so it is taken out before they go.
  SetCommitStepHook({});
  EXPECT_EQ(results, (std::vector<int>{0, 0}));
  // The rename step must have been reported, or the checks inside the hook would prove nothing
  // about the moment the names change.
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::string(kStepRename)), seen.end());
  EXPECT_EQ(inst.SpoolFiles("*.XQT").size(), 2u);
}

// Mail to a mail command carries its client's note; it is in place before
// the execute file and named by no command file, so no neighbour gets it.
TEST_F(MailJob, MailCommandsGetTheClientsNoteBesideTheJob) {
  const JobClient client{"127.0.0.2", false};
  struct Case {
    const char* rcptTo;
    bool noted;
  } cases[] = {
      {"TO:<newuser@office.example>\r\n", true},
      {"TO:<bob@office.example><STOPFORWARD@office.example>\r\n", true},
      {"TO:<beta!autoreply>\r\n", true},
      {"TO:<forward>\r\n", true},
      {"TO:<bob@office.example><postmaster@office.example>\r\n", false},
      {"TO:<newuser.x@office.example>\r\n", false},
  };
  // The command word must be the whole name before the "@", in either case. It also counts after a
  // "!", without a domain, or as the second of two addresses, while "newuser.x" is an ordinary
  // recipient.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rcptTo);
    for (const std::string& f : inst.SpoolFiles("*")) DeleteFile(inst.Spool(f));
    SmtpMailJob job;
    job.Create("FROM:<a@b>\r\n", c.rcptTo, "d", 1, client);
    std::string id = job.MessageId();
    // As soon as the execute file is visible, the note must be there for a mail command and absent
    // otherwise. The hook is replaced in each round because it refers to that round's identifier.
    SetCommitStepHook([&](const char*) {
      if (FileExists(inst.Spool(id + ".XQT"))) {
        EXPECT_EQ(FileExists(inst.Spool(id + ".ADR")), c.noted);
      }
    });
    ASSERT_EQ(job.Commit(), 0);
    SetCommitStepHook({});
    std::vector<std::string> files = {id + ".CMD", id + ".DAT", id + ".XQT"};
    // Listings come sorted by name, so the note stands ahead of the command file.
    if (c.noted) files.insert(files.begin(), id + ".ADR");
    EXPECT_EQ(inst.SpoolFiles("*"), files);
    if (c.noted) {
      EXPECT_EQ(inst.SpoolFile(id + ".ADR"), "Client-Address: 127.0.0.2\r\nAllowed-Network: no\r\n");
    }
    EXPECT_EQ(inst.SpoolFile(id + ".CMD").find(".ADR"), std::string::npos);
  }
  // A transaction that ends without its "." leaves no note behind.
  SmtpMailJob open;
  open.Create("FROM:<a@b>\r\n", "TO:<deluser@office.example>\r\n", "d", 1, client);
  open.Abort();
  EXPECT_EQ(inst.SpoolFiles("*.ADR*"), std::vector<std::string>{});
}

TEST_F(MailJob, StaleFilesOfAKilledServerAreRemovedAndJobsKept) {
  auto put = [&](const char* name) { test::WriteBytes(inst.Spool(name), "x"); };
  // A complete job, a job killed while arriving, a job killed inside its
  // commit (execute file not yet renamed).
  for (const char* name : {"A0001.CMD", "A0001.XQT", "A0001.DAT", "A0002.CMD.part", "A0002.XQT.part", "A0002.DAT.part",
                           "A0003.DAT", "A0003.CMD", "A0003.XQT.part"})
    put(name);
  // What goes is decided by the ".part" ending: all three files of A0002, but only the execute
  // file of A0003. A0001 has no such name and stays whole.
  RemoveStaleJobFiles(inst.SpoolRoot());
  // The finished files of the cut commit stay: the main program might have
  // written them (they wait for the postmaster when nobody finishes them).
  EXPECT_EQ(inst.SpoolFiles("*"),
            (std::vector<std::string>{"A0001.CMD", "A0001.DAT", "A0001.XQT", "A0003.CMD", "A0003.DAT"}));
  // Files another Dropgate holds are left alone.
  File held(inst.Spool("A0004.DAT.part"), File::Mode::Create);
  // The lock marks a job still arriving in another process. The File object has to live past the
  // next call, as the lock goes with it.
  ASSERT_TRUE(held.TryLock());
  RemoveStaleJobFiles(inst.SpoolRoot());
  EXPECT_TRUE(FileExists(inst.Spool("A0004.DAT.part")));
}

}  // namespace
}  // namespace ravenpost
