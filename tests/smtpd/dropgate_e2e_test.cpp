// The dropgate program itself, started as a process on a free port with a
// private store and the stand-in of the main program's link, and driven by
// real SMTP clients (Python's smtplib, swaks). Tests whose client is not
// installed are skipped.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <QStandardPaths>
#include <map>
#include <set>

#include "common/commit.h"
#include "common/hostdb.h"
#include "common/spool.h"
#include "rawclient.h"
#include "smtpd/smtpmail.h"
#include "smtpd/workfilestock.h"
#include "smtpdfixture.h"

namespace ravenpost {
namespace {

// The end of the third line Dropgate puts ahead of a message. Message() cuts behind its first
// occurrence, so tests compare only the client's bytes and the date stamps in the lines above do
// not matter.
const char* const kHeaderEnd = "Win95/NT'\r\n";

class DropgateProgram : public ::testing::Test {
 protected:
  DropgateProgram() : port(test::FreePort()), inst(port) {}
  ~DropgateProgram() override {
    for (QProcess* p : {&dropgate, &standin}) {
      if (p->state() != QProcess::NotRunning) {  // a test that failed half-way
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }
  void StartStandin() {
    standin.start(STANDIN_PATH, {});
    ASSERT_TRUE(WaitOutput("READY"));
  }
  // Starts dropgate and waits until it has linked to the stand-in.
  void StartDropgate(bool expectLink = true) {
    dropgate.setProcessChannelMode(QProcess::ForwardedChannels);
    dropgate.start(DROPGATE_PATH, {"/S"});
    ASSERT_TRUE(dropgate.waitForStarted(5000));
    if (expectLink) {
      ASSERT_TRUE(WaitOutput("LINKED RavenPostToSMTP"));
    }
  }
  bool WaitOutput(const std::string& text, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (standinOutput.find(text) == std::string::npos) {
      if (deadline.hasExpired()) return false;
      standin.waitForReadyRead(100);
      standinOutput += standin.readAllStandardOutput().toStdString();
    }
    return true;
  }
  void Tell(const std::string& line) {
    standin.write((line + "\n").c_str());
    standin.waitForBytesWritten(1000);
  }
  static std::string Tool(const char* name) { return QStandardPaths::findExecutable(name).toStdString(); }
  std::string Log(const char* name) {
    return FileExists(inst.Spool(name)) ? ReadFile(inst.Spool(name)) : std::string();
  }
  // Runs a client to its end; its stdout.
  static std::string Run(const std::string& program, const QStringList& args, int* code = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(program), args);
    p.waitForFinished(120000);
    if (code) *code = p.exitCode();
    return p.readAll().toStdString();
  }
  // The message of a job: the data file behind Dropgate's three lines.
  std::string Message(const std::string& datName) {
    std::string dat = inst.SpoolFile(datName);
    std::size_t at = dat.find(kHeaderEnd);
    return at == std::string::npos ? "<no header>" : dat.substr(at + std::strlen(kHeaderEnd));
  }

  // Checks that every job that looks complete (its execute file) is whole,
  // its message the one the load script made for its tag; the tags.
  std::set<std::string> WholeJobs(const std::string& subject, std::size_t size = 30000) {
    std::set<std::string> tags;
    // Starts from the execute files because they alone make a job count as complete; a data or
    // command file without one is no error here.
    for (const std::string& xqt : inst.SpoolFiles("*.XQT")) {
      std::string id = xqt.substr(0, 5);
      EXPECT_TRUE(FileExists(inst.Spool(id + ".CMD"))) << id;
      std::string message = Message(id + ".DAT");
      std::size_t tagEnd = message.find("\r\n");
      // "X-Tag: " is 7 characters long, so the tag runs from offset 7 to the first line end.
      std::string tag = message.substr(7, tagEnd - 7);
      std::string line = "";
      for (int i = 0; i < 10; ++i) line += tag + " ";
      // Rebuilds the message by the load script's rule: two header lines, an empty line, then
      // lines of at most 70 characters until the size is reached. The last line may overshoot: at
      // 29,990 bytes a full 72-byte line still follows, giving 30,062. A change here needs the
      // same change in the scripts.
      std::string expected = "X-Tag: " + tag + "\r\nSubject: " + subject + "\r\n\r\n";
      while (expected.size() < size) expected += line.substr(0, 70) + "\r\n";
      EXPECT_EQ(message, expected) << id;
      tags.insert(tag);
    }
    return tags;
  }

  // Every message the client saw acknowledged ("OK tag" lines) is among
  // the stored ones; a restart then clears what the killed server wrote.
  void CheckKilledServer(const std::string& acknowledged, const std::set<std::string>& stored, int atLeast) {
    int count = 0;
    for (std::size_t p = acknowledged.find("OK "); p != std::string::npos; p = acknowledged.find("OK ", p + 1)) {
      // For "OK t17\n" at position 0 the newline is at 6, so 6 - 0 - 3 = 3 characters are taken:
      // "t17".
      std::string tag = acknowledged.substr(p + 3, acknowledged.find('\n', p) - p - 3);
      // Checked in one direction only: a stored message without an acknowledgment is allowed,
      // since the kill can fall between the commit and its reply.
      EXPECT_TRUE(stored.count(tag)) << tag;
      ++count;
    }
    // Keeps the loop above from passing merely because nothing was acknowledged.
    EXPECT_GE(count, atLeast) << acknowledged;
    // The killed server's spare files (made ahead for the next messages)
    // are left, unheld, and the restart removes them with the work files.
    EXPECT_FALSE(inst.SpoolFiles(std::string("*") + kSpareEnding).empty());
    // The folders the files were made in hold nothing: a file made there
    // had no name before it was linked into the spool folder.
    std::string spread = inst.Spool("~dropgate.spread");
    // Without the expected number of folders, the emptiness check below could pass by having
    // nothing to look into.
    EXPECT_EQ(ListSubFolders(spread).size(), static_cast<std::size_t>(WorkFileStock::kSpreadFolders));
    for (const std::string& sub : ListSubFolders(spread))
      EXPECT_TRUE(std::filesystem::is_empty(JoinPath(spread, sub))) << sub;
    // The first start's "LINKED" line is still in the buffer and would end the wait in
    // StartDropgate() at once.
    standinOutput.clear();
    StartDropgate();
    // StartDropgate() returns when the link is reported, so the clean-up has to be finished by
    // then. Comparing with an empty list makes a failure print the names left over.
    EXPECT_EQ(inst.SpoolFiles(std::string("*") + kPartEnding), std::vector<std::string>{});
    EXPECT_EQ(inst.SpoolFiles(std::string("*") + kSpareEnding), std::vector<std::string>{});
    // stored is a set of tags, so equal counts show both that the restart kept every complete job
    // and that no message was stored under two identifiers.
    EXPECT_EQ(inst.SpoolFiles("*.XQT").size(), stored.size());
    dropgate.kill();
    dropgate.waitForFinished(5000);
  }

  // Declared before inst because the constructor passes it on and members are initialised in the
  // order of declaration. The processes come after inst and are thus destroyed before it.
  std::uint16_t port;
  test::SmtpInstallation inst;
  QProcess standin, dropgate;
  std::string standinOutput;
};

TEST_F(DropgateProgram, WithoutTheMainProgramItEndsWithTheDdeReport) {
  StartDropgate(false);
  ASSERT_TRUE(dropgate.waitForFinished(20000));
  EXPECT_EQ(dropgate.exitCode(), 1);
  EXPECT_NE(Log("ravenpost.log")
                .find(" ; SMTP server ; Main ; 282 ; DDE - Cannot connect to ravenpost ; SMTP server will be "
                      "terminated.\r\n"),
            std::string::npos);
  EXPECT_NE(Log("events.log").find("DDE - Cannot connect to ravenpost\r\nSMTP server will be terminated."),
            std::string::npos);
}

TEST_F(DropgateProgram, PortInUseEndsIt) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, port));
  StartStandin();
  StartDropgate(false);
  ASSERT_TRUE(dropgate.waitForFinished(20000));
  EXPECT_EQ(dropgate.exitCode(), 1);
  EXPECT_NE(Log("ravenpost.log")
                .find("SMTP - Port " + std::to_string(port) +
                      ", is already used by another program!  ; SMTP server will be terminated."),
            std::string::npos);
}

TEST_F(DropgateProgram, SmtplibMessageArrivesByteForByte) {
  std::string python = Tool("python3");
  if (python.empty()) GTEST_SKIP() << "python3 not installed";
  StartStandin();
  StartDropgate();
  std::string body = "Subject: dots and bytes\r\nTo: x@y.example\r\n\r\n.starts with a dot\r\n..two dots\r\n.\r\n"
                     "\r\n" +
                     std::string(100000, 'W') + "\r\n";
  for (int c = 128; c < 256; ++c) body.push_back(static_cast<char>(c));
  body += "\r\nlast line\r\n";
  test::WriteBytes(inst.Path("body.eml"), body);
  std::string out = Run(python, {SMTP_CLIENT_PY, QString::number(port), QString::fromStdString(inst.Path("body.eml")),
                                 "sender@office.example", "x@y.example", "z@w.example", "third@y.example"});
  EXPECT_EQ(out, "EHLO 502\nHELO 250\nREFUSED 0\nNOOP 250\n");
  auto dat = inst.SpoolFiles("*.DAT");
  ASSERT_EQ(dat.size(), 1u);
  EXPECT_EQ(Message(dat[0]), body);
  std::string id = dat[0].substr(0, 5);
  EXPECT_EQ(inst.SpoolFile(id + ".XQT"), JobExecuteText(id, "Unknown", "x@y.example z@w.example third@y.example"));
  EXPECT_EQ(inst.SpoolFile(id + ".CMD"), JobCommandText(id, "Unknown"));
}

TEST_F(DropgateProgram, OnlyTheAllowedNetworksSendMailForRemoteHosts) {
  std::string python = Tool("python3");
  if (python.empty()) GTEST_SKIP() << "python3 not installed";
  test::SmtpInstallation::Store("General", "SmtpAllowedNetworks", "127.0.0.1/32");
  test::SmtpInstallation::Store("Logging", "SmtpPop3Logging", "1");
  HostDb hosts;
  hosts.Current.HostSetupName = hosts.Current.RemoteUucpName = "beta";
  hosts.Current.LocalUucpName = "alpha";
  hosts.Current.MailDomain = "office.example";
  hosts.Current.Activated = 1;
  hosts.Current.DefaultDomain = 1;  // a bare name is local too
  hosts.Current.SpoolFolder = JoinPath(inst.SpoolRoot(), "beta");
  CreateFolders(hosts.Current.SpoolFolder);
  hosts.PrepareIndexEntry();
  hosts.SaveHost();
  StartStandin();
  StartDropgate();
  const std::string denied = "554 Relaying denied: mail for other domains is taken only from the office network";
  // Nobody is a user here: from outside, only the reserved names are taken.
  const struct {
    const char* source;
    std::string replies;
    std::string recipients;  // of the job
  } cases[] = {
      {"127.0.0.2",
       "RCPT far@remote.example " + denied + "\n" +
           "RCPT bob@office.example 550 User unknown.\nRCPT postmaster@office.example 250 OK\n"
           "RCPT postmaster 250 OK\nDATA 250\n",
       "postmaster@office.example postmaster"},
      {"127.0.0.1",
       "RCPT far@remote.example 250 OK\nRCPT bob@office.example 250 OK\nRCPT postmaster@office.example 250 OK\n"
       "RCPT postmaster 250 OK\nDATA 250\n",
       "far@remote.example bob@office.example postmaster@office.example postmaster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    for (const std::string& name : ListFolder(hosts.Current.SpoolFolder, "A*"))
      DeleteFile(JoinPath(hosts.Current.SpoolFolder, name));
    std::string out = Run(python,
                          {SMTP_RCPT_PY, QString::number(port), c.source, "anna@office.example", "far@remote.example",
                           "bob@office.example", "postmaster@office.example", "postmaster"});
    EXPECT_EQ(out, c.replies);
    auto xqt = ListFolder(hosts.Current.SpoolFolder, "*.XQT");
    ASSERT_EQ(xqt.size(), 1u);
    EXPECT_EQ(ReadFile(JoinPath(hosts.Current.SpoolFolder, xqt[0])),
              JobExecuteText(xqt[0].substr(0, 5), "alpha", c.recipients));
    EXPECT_NE(
        Log("smtppop3.log").find(" ; (0) ; SMTP - Connection request from " + std::string(c.source) + " + <--\r\n"),
        std::string::npos);
  }
}

TEST_F(DropgateProgram, ADripInTheMessageTextTimesOut) {
  test::SmtpInstallation::Store("General", "ServerIdleTimeout", "2");
  StartStandin();
  StartDropgate();
  test::RawClient drip(port);
  ASSERT_EQ(drip.ReadLines(1), "220 office.example ready\r\n");
  ASSERT_TRUE(drip.Send("MAIL FROM:<a@b>\r\nDATA\r\n"));
  ASSERT_EQ(drip.ReadLines(2), "250 OK\r\n354 Send message..\r\n");
  // One byte each half second never ends a line.
  bool closed = false;
  // WaitClosed() also paces the drip: 40 rounds of half a second are about 20 seconds, against an
  // idle limit of two.
  for (int i = 0; i < 40 && !closed; ++i) {
    drip.Send("x");
    closed = drip.WaitClosed(0.5);
  }
  EXPECT_TRUE(closed) << "the drip kept its session";
  EXPECT_NE(Log("ravenpost.log").find("SMTP server ; Main ; 0 ; SMTP Timeout ; Close tcp/ip and clear client data"),
            std::string::npos);
  EXPECT_EQ(inst.SpoolFiles("A*"), std::vector<std::string>{});
}

TEST_F(DropgateProgram, SwaksMessageArrives) {
  std::string swaks = Tool("swaks");
  if (swaks.empty()) GTEST_SKIP() << "swaks not installed";
  StartStandin();
  StartDropgate();
  // swaks ends the text with CR LF itself.
  std::string message = "Subject: swaks\r\n\r\n.dot line\r\nplain \xe9t\xe9";
  test::WriteBytes(inst.Path("swaks.eml"), message);
  message += "\r\n";
  int code = -1;
  std::string out = Run(swaks,
                        {"--server", "127.0.0.1", "--port", QString::number(port), "--from", "s@office.example", "--to",
                         "r@y.example", "--data", QString::fromStdString(inst.Path("swaks.eml"))},
                        &code);
  EXPECT_EQ(code, 0) << out;
  auto dat = inst.SpoolFiles("*.DAT");
  ASSERT_EQ(dat.size(), 1u) << out;
  EXPECT_EQ(Message(dat[0]), message);
}

TEST_F(DropgateProgram, SignalsReloadOnceAndEnd) {
  StartStandin();
  StartDropgate();
  // Two equal signals in a row must cause one reload; the "000" ends that run.
  Tell("SMTP 200");
  Tell("SMTP 200");
  Tell("SMTP 000");
  QDeadlineTimer deadline(10000);
  while (Log("events.log").find("SMTP - Reloading registry data.") == std::string::npos && !deadline.hasExpired())
    QThread::msleep(20);
  // Gives a wrong second reload time to reach the log before the count is taken.
  QThread::msleep(300);
  std::string events = Log("events.log");
  std::size_t first = events.find("SMTP - Reloading registry data.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(events.find("SMTP - Reloading registry data.", first + 1), std::string::npos);
  Tell("SMTP 100");
  ASSERT_TRUE(dropgate.waitForFinished(10000));
  EXPECT_EQ(dropgate.exitCode(), 0);
}

TEST_F(DropgateProgram, KilledWhileClientsSendNothingAcceptedIsLostAndNoHalfJobLooksComplete) {
  std::string python = Tool("python3");
  if (python.empty()) GTEST_SKIP() << "python3 not installed";
  // Few large messages, and many small ones with batches on every commit
  // thread when the kill comes.
  const struct {
    int clients;
    std::size_t size;
    int acknowledgedBeforeKill;
  } cases[] = {{20, 30000, 60}, {50, 2048, 300}};
  StartStandin();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.clients) + " clients");
    // Jobs left by the case before would carry tags of another run and fail the comparison in
    // WholeJobs().
    for (const std::string& name : inst.SpoolFiles("A*")) DeleteFile(JoinPath(inst.SpoolRoot(), name));
    standinOutput.clear();
    StartDropgate();
    QProcess flood;
    flood.start(QString::fromStdString(python),
                {SMTP_FLOOD_PY, QString::number(port), QString::number(c.clients), QString::number(c.size)});
    ASSERT_TRUE(flood.waitForStarted(5000));
    std::string acknowledged;
    QDeadlineTimer deadline(20000);
    // Kill once a good number of messages went through.
    while (std::count(acknowledged.begin(), acknowledged.end(), '\n') < c.acknowledgedBeforeKill &&
           !deadline.hasExpired()) {
      flood.waitForReadyRead(100);
      acknowledged += flood.readAllStandardOutput().toStdString();
    }
    dropgate.kill();  // SIGKILL
    dropgate.waitForFinished(5000);
    // The clients end by themselves once their connections break. Acknowledgments received before
    // the kill may still be in the pipe, so the rest is read only after that.
    flood.waitForFinished(60000);
    acknowledged += flood.readAllStandardOutput().toStdString();

    // WholeJobs() is evaluated as an argument, so it sees the spool as the kill left it, before
    // CheckKilledServer() starts the program again.
    CheckKilledServer(acknowledged, WholeJobs("flood", c.size), c.acknowledgedBeforeKill);
  }
}

TEST_F(DropgateProgram, ClientsEndingTogetherGet250OnlyForWholeJobs) {
  std::string python = Tool("python3");
  if (python.empty()) GTEST_SKIP() << "python3 not installed";
  // Many "."s at once are committed in batches on the commit threads; the
  // script kills the server at the first "250", so any reply sent ahead of
  // its job shows here.
  const struct {
    int clients;
    std::size_t size;
  } cases[] = {{20, 30000}, {50, 2048}, {80, 300}};
  StartStandin();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.clients) + " clients");
    for (const std::string& name : inst.SpoolFiles("A*")) DeleteFile(JoinPath(inst.SpoolRoot(), name));
    standinOutput.clear();
    StartDropgate();
    // The script gets the process id because it does the killing itself, without a detour through
    // this test.
    std::string out = Run(python, {SMTP_BURST_PY, QString::number(port), QString::number(c.clients),
                                   QString::number(c.size), QString::number(dropgate.processId())});
    // Lets QProcess notice the end; otherwise it would still count as running when
    // CheckKilledServer() starts it again.
    dropgate.waitForFinished(5000);
    // Shows that the script ran to its end, so the acknowledgments in out are complete.
    ASSERT_NE(out.find("END\n"), std::string::npos) << out;
    // Only one acknowledgment is demanded, as the kill comes with the very first "250".
    CheckKilledServer(out, WholeJobs("burst", c.size), 1);
  }
}

TEST_F(DropgateProgram, ACommitStepSetOffWhileEveryCommitThreadIsBusyIsMetOnce) {
  std::string python = Tool("python3");
  if (python.empty()) GTEST_SKIP() << "python3 not installed";
  // The commit threads count the steps of the seam together: the fortieth
  // rename of the run fails, once, whichever thread makes it (a job has
  // three renames, so it comes while all of them have batches).
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("RAVENPOST_COMMIT_FAIL", "rename:40");
  dropgate.setProcessEnvironment(env);
  StartStandin();
  StartDropgate();
  QProcess flood;
  flood.start(QString::fromStdString(python), {SMTP_FLOOD_PY, QString::number(port), "10", "2048"});
  ASSERT_TRUE(flood.waitForStarted(5000));
  std::string acknowledged;
  QDeadlineTimer deadline(30000);
  while (std::count(acknowledged.begin(), acknowledged.end(), '\n') < 100 && !deadline.hasExpired()) {
    flood.waitForReadyRead(100);
    acknowledged += flood.readAllStandardOutput().toStdString();
  }
  Tell("SMTP 100");
  ASSERT_TRUE(dropgate.waitForFinished(20000));
  EXPECT_EQ(dropgate.exitCode(), 0);
  flood.waitForFinished(60000);
  acknowledged += flood.readAllStandardOutput().toStdString();
  std::string log = Log("ravenpost.log");
  std::size_t failed = 0;
  for (std::size_t p = log.find(" ; CloseMail ; "); p != std::string::npos; p = log.find(" ; CloseMail ; ", p + 1))
    ++failed;
  EXPECT_EQ(failed, 1u) << log;
  std::set<std::string> stored = WholeJobs("flood", 2048);
  for (std::size_t p = acknowledged.find("OK "); p != std::string::npos; p = acknowledged.find("OK ", p + 1))
    EXPECT_TRUE(stored.count(acknowledged.substr(p + 3, acknowledged.find('\n', p) - p - 3)));
}

}  // namespace
}  // namespace ravenpost
