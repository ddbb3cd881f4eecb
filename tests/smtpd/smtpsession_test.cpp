// Dropgate's sessions played as client transcripts against the real server
// on a free port of 127.0.0.1, with the main program's link stood in by a
// topic published in this process.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/spool.h"
#include "common/userdb.h"
#include "components/components.h"
#include "rawclient.h"
#include "smtpd/dropgate.h"
#include "smtpdfixture.h"

namespace ravenpost {
namespace {

using test::PumpUntil;
using test::RawClient;

// Holds the commit threads until opened.
class CommitGate {
 public:
  // Called on a commit thread through the beforeCommit option. The count goes up before the wait
  // and does not come down again, so it tells how many batches have arrived so far. Once the gate
  // is open, later batches pass without stopping.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    wake_.wait(lock, [this] { return open_; });
  }
  // The flag is set under the mutex so that a thread between testing it and going to sleep cannot
  // miss the wake-up. The gate does not close again.
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    wake_.notify_all();
  }
  // Tests poll this to learn that a batch has left the session and is in the hands of a commit
  // thread.
  int Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
  int waiting_ = 0;
};

// Runs a real server in the test's own process. Clients reach it over TCP, control values reach it
// through mainTopic, and the outcome is read from replies and spool files. Pumping events from the
// test's thread is what moves the server along, so waiting goes through PumpUntil or the client's
// read methods.
class DropgateSession : public ::testing::Test {
 protected:
  ~DropgateSession() override {
    gate.Open();  // a held commit thread would keep the server from ending
    // Ending the server here, ahead of the members' own destruction, keeps the gate, the topic and
    // endedWith alive while its threads finish and its callbacks can still run.
    server.reset();
  }
  void SetUp() override { Start({}); }
  // A server whose batches wait at the gate.
  void StartHeld() {
    DropgateServer::Options options;
    // The lambda runs on a commit thread, so the gate has to outlive the server.
    options.beforeCommit = [this] { gate.Pass(); };
    Restart(options);
  }
  // A server with a two-second idle limit whose timers tick by hand.
  void StartTicked() {
    DropgateServer::Options options;
    options.idleLimit = 2;
    // A minute between ticks is longer than a test lasts, which leaves TickTimers as the only
    // source of idle time.
    options.timerMs = 60'000;
    Restart(options);
  }
  // SetUp has already started a server, so both it and the published topic must go before Start
  // can publish the same topic again. Earlier clients lose their connection, and new ones must ask
  // for the port afresh.
  void Restart(DropgateServer::Options options) {
    server.reset();
    mainTopic.Close();
    Start(options);
  }
  // Returns once the server has answered DATA, so whatever the caller sends next is message text.
  // No recipient is given; the server takes DATA without one.
  std::unique_ptr<RawClient> StartMessage(const std::string& sender = "a@b") {
    auto client = Connect();
    EXPECT_TRUE(client->Send("MAIL FROM:<" + sender + ">\r\nDATA\r\n"));
    EXPECT_EQ(client->ReadLines(2), "250 OK\r\n354 Send message..\r\n");
    return client;
  }
  void Start(DropgateServer::Options options) {
    // The topic and its neutral value "0" are in place before the server starts, so that it finds
    // something to link to. Ended is likewise set before Main.
    ASSERT_EQ(mainTopic.Publish(kMainTopic), 0);
    mainTopic.SetItem("RavenPostToSMTP", "0");
    server = std::make_unique<DropgateServer>(options);
    server->Ended = [this](int code) { endedWith = code; };
    ASSERT_EQ(server->Main("/S"), kStartOk);
  }
  std::unique_ptr<RawClient> Connect() {
    auto client = std::make_unique<RawClient>(server->ListeningPort());
    // Reading the greeting first means that a session slot is taken by the time this returns, so
    // clients connected one after another take slots in that order.
    EXPECT_EQ(client->ReadLines(1), "220 office.example ready\r\n");
    return client;
  }
  // Counts line ends, which is the number of reply lines to wait for. An unfinished last line does
  // not count.
  static int Lines(const std::string& text) {
    int n = 0;
    for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) ++n;
    return n;
  }
  // Gives the contents only if exactly one file has the ending. Otherwise the text names the
  // number found, such as "<2 files>", so a failed comparison shows why.
  std::string Job(const char* ending) {
    auto names = inst.SpoolFiles(std::string("*") + ending);
    return names.size() == 1 ? inst.SpoolFile(names[0]) : "<" + std::to_string(names.size()) + " files>";
  }

  test::SmtpInstallation inst;
  CommitGate gate;
  LinkTopic mainTopic;
  std::unique_ptr<DropgateServer> server;
  // Holds a value other than 0 until the server reports its end, so that a 0 can only come from
  // the callback.
  int endedWith = -1;
};

// An empty expect means that the server must stay silent after this piece, as with half a command.
struct Step {
  std::string send, expect;
};
struct Transcript {
  const char* name;
  std::vector<Step> steps;
  bool closedAtEnd = false;
};

TEST_F(DropgateSession, CommandTranscripts) {
  // Longer than the 4,096 bytes a command may have. In the split case the first piece makes 3,005
  // bytes and gets no answer; the second makes 6,005 and is refused before its line end has come.
  // The rest up to that line end is dropped, and HELO is read as a fresh command. "NOOP" with
  // 4,092 blanks is exactly at the limit.
  const std::string longLine(5000, 'x');
  // clang-format off
  const Transcript transcripts[] = {
      {"a command split over chunks", {{"HE", ""}, {"LO cl", ""}, {"ient\r", ""}, {"\nNOOP\r\n",
        "250 office.example\r\n250 No operation - OK\r\n"}}},
      {"many commands in one chunk",
       {{"helo a\r\nmail from:<a@b>\r\nRCPT TO:<c@d>\r\nVRFY x\r\nEHLO y\r\nXYZZY\r\nHEL\r\nsend\r\nTURN\r\n",
         "250 office.example\r\n250 OK\r\n250 OK\r\n502 Not supported\r\n502 Not supported\r\n"
         "500 Command unrecognized\r\n500 Command unrecognized\r\n502 Not supported\r\n502 Not supported\r\n"}}},
      {"the rest of RSET's chunk is dropped",
       {{"RSET\r\nNOOP\r\n", "250 Resetting OK\r\n"}, {"NOOP\r\n", "250 No operation - OK\r\n"}}},
      {"QUIT answers, drops the rest and closes",
       {{"QUIT\r\nNOOP\r\n", "221 office.example Closing\r\n"}}, true},
      {"a line too long is refused and dropped",
       {{"NOOP " + longLine + "\r\nNOOP\r\n", "500 Line too long\r\n250 No operation - OK\r\n"},
        {"NOOP " + longLine.substr(0, 3000), ""},
        {longLine.substr(0, 3000), "500 Line too long\r\n"},
        {"\r\nHELO\r\n", "250 office.example\r\n"}}},
      {"a line of 4,096 bytes is a command",
       {{"NOOP" + std::string(4092, ' ') + "\r\n", "250 No operation - OK\r\n"}}},
  };
  // clang-format on
  for (const Transcript& t : transcripts) {
    SCOPED_TRACE(t.name);
    auto client = Connect();
    for (const Step& step : t.steps) {
      ASSERT_TRUE(client->Send(step.send));
      if (step.expect.empty()) {
        // Silence can only be seen by waiting a little. A reply sent too early would be in
        // received() after the poll.
        Pause(0.05);
        client->Poll();
        EXPECT_EQ(client->received(), "");
        continue;
      }
      EXPECT_EQ(client->ReadLines(Lines(step.expect)), step.expect);
    }
    if (t.closedAtEnd) {
      EXPECT_TRUE(client->WaitClosed());
    } else {
      // ReadLines takes only as many lines as were expected, so a surplus reply to the last step
      // would go unnoticed without this look.
      Pause(0.05);
      client->Poll();
      EXPECT_EQ(client->received(), "") << "no reply beyond the transcript";
    }
  }
}

TEST_F(DropgateSession, MessageIsStoredUnstuffedAndOnlyThenAnswered) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("HELO c\r\nMAIL FROM:<a@nowhere.example>\r\nRCPT TO:<x@y>\r\nrcpt to: <z@w>\r\n"));
  EXPECT_EQ(client->ReadLines(4), "250 office.example\r\n250 OK\r\n250 OK\r\n250 OK\r\n");
  ASSERT_TRUE(client->Send("DATA\r\n"));
  EXPECT_EQ(client->ReadLines(1), "354 Send message..\r\n");
  // While it arrives the job has no job names yet: its files are work or
  // spare files, all held locked.
  ASSERT_TRUE(client->Send("Subject: dots\r\n\r\n..leading dot\r\n...\r\n.x\r\nend\r"));
  // The job is made some time after the text is sent. Waiting for its identifier ensures that the
  // checks below look at a message in progress. Sessions are numbered from 1.
  ASSERT_TRUE(PumpUntil(5, [&] { return server->Session(1)->MessageId() != ""; }));
  EXPECT_EQ(inst.SpoolFiles("A*"), std::vector<std::string>{});
  for (const char* pattern : {"*.part", "*.spare"})
    for (const std::string& name : inst.SpoolFiles(pattern)) EXPECT_TRUE(FileInUse(JoinPath(inst.SpoolRoot(), name)));
  // The end of the message is cut into three sends, between CR and LF on both sides of the dot.
  // The 250 may come only after the last byte.
  ASSERT_TRUE(client->Send("\n.\r"));
  ASSERT_TRUE(client->Send("\n"));
  EXPECT_EQ(client->ReadLines(1), "250 OK\r\n");
  std::string id = server->Session(1)->MessageId();
  EXPECT_EQ(id, "");  // cleared for the next message
  auto dat = inst.SpoolFiles("*.DAT");
  ASSERT_EQ(dat.size(), 1u);
  // The session has forgotten the identifier by now, so it is taken from the five characters ahead
  // of the file's ending.
  id = dat[0].substr(0, 5);
  EXPECT_EQ(inst.SpoolFiles("*.part"), std::vector<std::string>{});
  EXPECT_EQ(Job(".CMD"), JobCommandText(id, "Unknown"));
  EXPECT_EQ(Job(".XQT"), JobExecuteText(id, "Unknown", "x@y z@w"));
  // The server's own lines come first, then the text with one leading dot taken off each line that
  // has one, whatever follows it: ".x" becomes "x" just as "..." becomes "..".
  EXPECT_EQ(test::WithoutStamps(Job(".DAT")), "From a@nowhere.example <stamp>\r\n"
                                              "Received: by office.example (Ravenpost V2.0) via SMTP; <stamp>\r\n"
                                              "Comments: Routed through 'Ravenpost V2.0 for Win95/NT'\r\n"
                                              "Subject: dots\r\n\r\n.leading dot\r\n..\r\nx\r\nend\r\n");
  EXPECT_FALSE(FileInUse(JoinPath(inst.SpoolRoot(), id + ".XQT")));

  // A second message starts with empty sender and recipients.
  ASSERT_TRUE(client->Send("DATA\r\n"));
  // DATA is accepted without a MAIL command. That lets the execute file below show that the
  // recipients of the first message were not carried over.
  EXPECT_EQ(client->ReadLines(1), "354 Send message..\r\n");
  ASSERT_TRUE(client->Send(".\r\n"));
  EXPECT_EQ(client->ReadLines(1), "250 OK\r\n");
  auto xqts = inst.SpoolFiles("*.XQT");
  ASSERT_EQ(xqts.size(), 2u);
  EXPECT_EQ(inst.SpoolFile(xqts[1]), JobExecuteText(xqts[1].substr(0, 5), "Unknown", ""));
}

TEST_F(DropgateSession, CommandsBehindTheFinalDotWaitForItsReply) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("MAIL FROM:<a@b>\r\nDATA\r\nhi\r\n.\r\nNOOP\r\nMAIL FROM:<c@d>\r\nDATA\r\nagain\r\n.\r\n"
                           "QUIT\r\n"));
  // Everything arrived in one chunk, yet NOOP and the second message may be handled only after the
  // first is stored. The order of the replies shows that the rest of the chunk was kept and taken
  // up again.
  EXPECT_EQ(client->ReadLines(7), "250 OK\r\n354 Send message..\r\n250 OK\r\n250 No operation - OK\r\n250 OK\r\n"
                                  "354 Send message..\r\n250 OK\r\n");
  EXPECT_EQ(client->ReadLines(1), "221 office.example Closing\r\n");
  EXPECT_EQ(inst.SpoolFiles("*.XQT").size(), 2u);
}

TEST_F(DropgateSession, AClientGoneAfterItsFinalDotStillHasItsMessageKept) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("MAIL FROM:<a@b>\r\nDATA\r\n"));
  EXPECT_EQ(client->ReadLines(2), "250 OK\r\n354 Send message..\r\n");
  ASSERT_TRUE(client->Send("kept\r\n.\r\n"));
  client->Close();
  // The slot may be freed before or after the execute file appears, so both are awaited together.
  ASSERT_TRUE(PumpUntil(5, [&] { return server->SessionsInUse() == 0 && !inst.SpoolFiles("*.XQT").empty(); }));
  EXPECT_EQ(inst.SpoolFiles("*.part"), std::vector<std::string>{});
  // The text up to "Win95/NT'" ends the server's own header lines, so what follows it is the start
  // of the client's message.
  EXPECT_NE(Job(".DAT").find("Win95/NT'\r\nkept\r\n"), std::string::npos);
}

TEST_F(DropgateSession, ManyClientsEndingTogetherEachGetTheirRepliesInOrder) {
  for (int threads : {kCommitThreads, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " commit threads");
    // Start and stop are done by hand here instead of through Restart, because the jobs of the
    // previous round are deleted while no server is running.
    server.reset();
    mainTopic.Close();
    for (const std::string& name : inst.SpoolFiles("A*")) DeleteFile(JoinPath(inst.SpoolRoot(), name));
    DropgateServer::Options options;
    options.commitThreads = threads;
    Start(options);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 30; ++i) clients.push_back(StartMessage());
    // Each "." with a second message behind it: batches form while others
    // are committed, and each session's replies keep their order.
    for (auto& c : clients) ASSERT_TRUE(c->Send("one\r\n.\r\nNOOP\r\nDATA\r\ntwo\r\n.\r\n"));
    for (auto& c : clients)
      EXPECT_EQ(c->ReadLines(4), "250 OK\r\n250 No operation - OK\r\n354 Send message..\r\n250 OK\r\n");
    // A reply given twice or to the wrong session would come late, after the four expected lines,
    // and needs a moment to show.
    Pause(0.05);
    for (auto& c : clients) {
      c->Poll();
      EXPECT_EQ(c->received(), "");
    }
    // Thirty clients with two messages each make sixty jobs. A lost or doubled one would change
    // the count.
    EXPECT_EQ(inst.SpoolFiles("*.XQT").size(), 60u);
    EXPECT_EQ(inst.SpoolFiles("*.part"), std::vector<std::string>{});
  }
}

TEST_F(DropgateSession, AHangUpWhileTheBatchIsCommittedKeepsTheMessageAndItsReplyGoesNowhere) {
  StartHeld();
  auto first = StartMessage();
  ASSERT_TRUE(first->Send("kept\r\n.\r\n"));
  // From here on the message is with the commit thread and its session is only waiting for the
  // result.
  ASSERT_TRUE(PumpUntil(5, [&] { return gate.Waiting() == 1; }));
  // The files stay locked under their ".part" names until the commit ends.
  EXPECT_EQ(inst.SpoolFiles("*.XQT"), std::vector<std::string>{});
  for (const std::string& name : inst.SpoolFiles("*.part")) EXPECT_TRUE(FileInUse(JoinPath(inst.SpoolRoot(), name)));
  first->Close();
  // The slot is freed while the commit is still held, so the finished job has to find out that its
  // session is no longer the one in slot 1.
  ASSERT_TRUE(PumpUntil(5, [&] { return server->SessionsInUse() == 0; }));
  auto second = Connect();  // takes the freed slot
  ASSERT_NE(server->Session(1), nullptr);
  gate.Open();
  ASSERT_TRUE(PumpUntil(5, [&] { return inst.SpoolFiles("*.XQT").size() == 1; }));
  // Gives a reply that went to the wrong session time to arrive before the client is polled.
  Pause(0.1);
  second->Poll();
  EXPECT_EQ(second->received(), "") << "the reply of the session before";
  EXPECT_NE(Job(".DAT").find("Win95/NT'\r\nkept\r\n"), std::string::npos);
  EXPECT_EQ(inst.SpoolFiles("*.part"), std::vector<std::string>{});
  // The slot's new owner must be able to send a message of its own. Its batch does not stop, as
  // the gate stays open.
  ASSERT_TRUE(second->Send("DATA\r\n.\r\n"));
  EXPECT_EQ(second->ReadLines(2), "354 Send message..\r\n250 OK\r\n");
}

TEST_F(DropgateSession, TheEndSignalWhileABatchIsCommittedAnswersItFirst) {
  StartHeld();
  auto client = StartMessage();
  ASSERT_TRUE(client->Send("last\r\n.\r\n"));
  ASSERT_TRUE(PumpUntil(5, [&] { return gate.Waiting() == 1; }));
  // The server waits for the commit thread; the gate opens a little later.
  std::thread opener([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.Open();
  });
  // The value "100" tells the server to end. The gate is opened from another thread because this
  // one may be blocked inside the server while it waits for the commit.
  mainTopic.SetItem("RavenPostToSMTP", "100");
  bool ended = PumpUntil(10, [&] { return endedWith == 0; });
  // The thread is joined before the assertion, since a failed ASSERT returns from the test and
  // destroying a thread that is still joinable ends the process.
  opener.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(client->ReadLines(1), "250 OK\r\n");
  EXPECT_EQ(inst.SpoolFiles("*.XQT").size(), 1u);
}

TEST_F(DropgateSession, AClientThatSendsOnWithoutWaitingForItsReplyIsLetGoAndItsMessageKept) {
  StartHeld();
  auto client = StartMessage();
  ASSERT_TRUE(client->Send("kept\r\n.\r\n"));
  ASSERT_TRUE(PumpUntil(5, [&] { return gate.Waiting() == 1; }));
  std::string flood;
  while (flood.size() <= kMaxWaitingInput) flood += "NOOP\r\n";
  // The flood is just over kMaxWaitingInput, the amount of input a session may pile up while its
  // reply is pending.
  client->Send(flood);  // may fail half-way once the server has closed
  EXPECT_TRUE(client->WaitClosed());
  // The gate is still shut, so the session was let go without waiting for the commit. The message
  // itself is stored once the gate opens.
  EXPECT_EQ(server->SessionsInUse(), 0);
  gate.Open();
  ASSERT_TRUE(PumpUntil(5, [&] { return inst.SpoolFiles("*.XQT").size() == 1; }));
  EXPECT_NE(Job(".DAT").find("Win95/NT'\r\nkept\r\n"), std::string::npos);
}

TEST_F(DropgateSession, TextCutAnywhereArrivesTheSame) {
  // Dots that begin lines, a lone CR and a line end split across reads.
  const std::string text = "a\r\n.b\r\n..\r\nc\rd\r\n\r\n.\r\r\nend\r\n";
  // One dot is gone from the start of each line. The line "." CR CR LF does not end the message,
  // because the dot is not followed directly by CR LF; it is stored as CR CR LF. The lone CR
  // between "c" and "d" stays as it is.
  const std::string stored = "a\r\nb\r\n.\r\nc\rd\r\n\r\n\r\r\nend\r\n";
  auto client = Connect();
  // The whole is three bytes longer than the text, so the last cut leaves just the final LF for
  // the second send, and the first cut sends nothing ahead.
  for (std::size_t cut = 0; cut <= text.size() + 2; ++cut) {
    SCOPED_TRACE(cut);
    std::string all = text + ".\r\n";
    ASSERT_TRUE(client->Send("DATA\r\n"));
    ASSERT_EQ(client->ReadLines(1), "354 Send message..\r\n");
    ASSERT_TRUE(client->Send(all.substr(0, cut)));
    // Without a pause the two pieces would tend to arrive in one read and the cut would test
    // nothing.
    Pause(0.005);
    ASSERT_TRUE(client->Send(all.substr(cut)));
    ASSERT_EQ(client->ReadLines(1), "250 OK\r\n");
    std::string dat = Job(".DAT");
    // The 11 skipped characters are the nine of "Win95/NT'" and its line end.
    EXPECT_EQ(dat.substr(dat.find("Win95/NT'\r\n") + 11), stored);
    // Job wants exactly one data file, so each round clears away its own.
    for (const std::string& name : inst.SpoolFiles("A*")) DeleteFile(JoinPath(inst.SpoolRoot(), name));
  }
}

TEST_F(DropgateSession, LongLinesCostOneBlockAndArriveWhole) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("MAIL FROM:<a@b>\r\nDATA\r\n"));
  EXPECT_EQ(client->ReadLines(2), "250 OK\r\n354 Send message..\r\n");
  // The line is far longer than a command may be, which does not matter for text. Its leading dot
  // is taken off once, at the line's start, and not again where a later block begins.
  std::string line = "." + std::string(300000, 'L') + "\r\n";
  std::string binary;
  // All byte values but CR and LF, 254 in number and including zero, so that text handled as a C
  // string or cut to seven bits would show.
  for (int c = 0; c < 256; ++c)
    if (c != '\r' && c != '\n') binary.push_back(static_cast<char>(c));
  ASSERT_TRUE(client->Send(line + binary + "\r\n.\r\n"));
  EXPECT_EQ(client->ReadLines(1), "250 OK\r\n");
  std::string dat = Job(".DAT");
  EXPECT_EQ(dat.substr(dat.find("Win95/NT'\r\n") + 11), line.substr(1) + binary + "\r\n");
}

TEST_F(DropgateSession, UnfinishedTransactionsLeaveNoJob) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("MAIL FROM:<a@b>\r\nDATA\r\nhalf a message\r\n"));
  EXPECT_EQ(client->ReadLines(2), "250 OK\r\n354 Send message..\r\n");
  // Closing before the job exists would leave nothing to remove, and the test would pass without
  // checking anything.
  ASSERT_TRUE(PumpUntil(5, [&] { return server->Session(1)->MessageId() != ""; }));
  client->Close();
  ASSERT_TRUE(PumpUntil(5, [&] { return server->SessionsInUse() == 0; }));
  EXPECT_EQ(inst.SpoolFiles("A*"), std::vector<std::string>{});
}

TEST_F(DropgateSession, DataWhoseJobCannotBeMadeGets451) {
  auto client = Connect();
  // No file of a job can be created without these folders, so DATA must fail at once instead of
  // inviting text that could not be stored.
  std::filesystem::remove_all(inst.SpoolRoot());  // with the folders the stock makes its files in
  ASSERT_TRUE(client->Send("MAIL FROM:<a@b>\r\nDATA\r\n"));
  EXPECT_EQ(client->ReadLines(2), "250 OK\r\n451 Requested action aborted: local error in processing\r\n");
  // After the 451 the session is back to reading commands. Had it gone on to take text, this line
  // would get no answer.
  ASSERT_TRUE(client->Send("NOOP\r\n"));
  EXPECT_EQ(client->ReadLines(1), "250 No operation - OK\r\n");
}

TEST_F(DropgateSession, RecipientsAreBounded) {
  auto client = Connect();
  std::string many;
  // The count runs up to and including kMaxRecipients, so one command more than allowed is sent
  // and the last reply is the refusal.
  for (int i = 0; i <= kMaxRecipients; ++i) many += "RCPT TO:<u" + std::to_string(i) + "@x>\r\n";
  ASSERT_TRUE(client->Send(many));
  std::string replies = client->ReadLines(kMaxRecipients + 1);
  // The refusal is 25 characters long with its line end.
  EXPECT_EQ(replies.substr(replies.size() - 25), "452 Too many recipients\r\n");
  EXPECT_EQ(Lines(replies), kMaxRecipients + 1);
}

TEST_F(DropgateSession, EachAddressIsOneWordOfTheExecuteFile) {
  // Blanks, control bytes and overlong addresses are refused rather than
  // mended; a recipient named twice is kept once.
  const std::string longest(kMaxAddress - 2, 'l'), tooLong(kMaxAddress - 1, 'l');
  const std::string blanks = "501 Address refused: it contains blanks (one address per command)\r\n";
  const std::string controls = "501 Address refused: it contains control characters\r\n";
  const std::string length = "501 Address refused: longer than 255 characters\r\n";
  // The order matters: refused commands stand ahead of accepted ones, so a refused address that
  // was kept after all would show in the files at the end. The last recipient differs from the
  // first only in case and must not be added again.
  const Step steps[] = {
      {"MAIL FROM:<a b@office.example>\r\n", blanks},
      {"MAIL FROM:<a@office.example\nC rmail x@y>\r\n", controls},
      {"MAIL FROM:<" + tooLong + "@x>\r\n", length},
      {"MAIL FROM:<a@office.example>\r\n", "250 OK\r\n"},
      {"RCPT TO:<bob@x.example carol@x.example dave@x.example>\r\n", blanks},
      {"RCPT TO:<bob@x.example> <carol@x.example>\r\n", blanks},
      {"RCPT TO:<bob@x.example\nC rmail carol@x.example>\r\n", controls},
      {"RCPT TO:<bob@x.example\rcarol@x.example>\r\n", controls},
      {"RCPT TO:<bob\t@x.example>\r\n", controls},
      {"RCPT TO:<" + tooLong + "@x>\r\n", length},
      {"RCPT TO:bob@x.example\r\n", "501 Address refused: give the recipient as <name@domain>\r\n"},
      {"RCPT TO:<>\r\n", "501 Address refused: give the recipient as <name@domain>\r\n"},
      {"RCPT TO:<bob@x.example>\r\n", "250 OK\r\n"},
      {"RCPT TO:<" + longest + "@x>\r\n", "250 OK\r\n"},
      {"RCPT TO:<next@x.example>\r\n", "250 OK\r\n"},
      {"RCPT TO: <BOB@X.example>\r\n", "250 OK (already a recipient)\r\n"},
      {"DATA\r\n", "354 Send message..\r\n"},
      {".\r\n", "250 OK\r\n"},
  };
  auto client = Connect();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.send);
    ASSERT_TRUE(client->Send(step.send));
    EXPECT_EQ(client->ReadLines(1), step.expect);
  }
  auto xqt = inst.SpoolFiles("*.XQT");
  ASSERT_EQ(xqt.size(), 1u);
  std::string id = xqt[0].substr(0, 5);
  // Recipients stand in the order they were accepted, with one blank between them.
  EXPECT_EQ(inst.SpoolFile(xqt[0]), JobExecuteText(id, "Unknown", "bob@x.example " + longest + "@x next@x.example"));
  EXPECT_EQ(test::WithoutStamps(inst.SpoolFile(id + ".DAT")).substr(0, 22), "From a@office.example ");
}

TEST_F(DropgateSession, ControlBytesOfACommandShowEscapedInTheSessionLog) {
  test::SmtpInstallation::Store("Logging", "SmtpPop3Logging", "1");
  // The switch was written to the store, so the server is started again to read it.
  Restart({});
  auto client = Connect();
  ASSERT_TRUE(client->Send("NOOP x\r03-01-2024 ; 10:00:00 ; (1) ; forged\n\x1b[2J\r\n"));
  EXPECT_EQ(client->ReadLines(1), "250 No operation - OK\r\n");
  std::string log = ReadFile(inst.Spool("smtppop3.log"));
  // Each control byte is written out as visible characters, CR as \r and ESC as \x1B. The forged
  // text therefore stays inside the one log line of the request.
  EXPECT_NE(
      log.find(" ; (1) ; SMTP - request from client: NOOP x\\r03-01-2024 ; 10:00:00 ; (1) ; forged\\n\\x1B[2J<--\r\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(" ; (0) ; SMTP - answer: 220 office.example ready-->\r\n\tAssigned session: 1\r\n"),
            std::string::npos)
      << log;
}

TEST_F(DropgateSession, IdleTimeCountsFromTheLastCompleteLineAndFromOutputThatMoves) {
  // Two seconds of idle time, the timers ticked by hand.
  struct Case {
    const char* name;
    std::string start;    // sent (and answered) first
    std::string perTick;  // sent before each tick
    bool answered;        // each piece gets a reply, read at once
    bool timedOut;
  };
  // A block's worth of text counts as progress even without a line end, unlike the single bytes of
  // the first two cases.
  const std::string block(kDataBlock, 'b');
  const Case cases[] = {
      {"a command one byte a tick", "", "N", false, true},
      {"message text one byte a tick", "DATA\r\n", "x", false, true},
      {"a command each tick", "", "NOOP\r\n", true, false},
      {"a line of text each tick", "DATA\r\n", "line\r\n", false, false},
      {"one long line of text, a block each tick", "DATA\r\n", block, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartTicked();
    auto client = Connect();
    if (!c.start.empty()) {
      ASSERT_TRUE(client->Send(c.start));
      EXPECT_EQ(client->ReadLines(1), "354 Send message..\r\n");
    }
    // Five ticks are more than the limit of two allows, so a session that made no progress is gone
    // before the loop ends. The loop stops then, as sending to it would fail.
    for (int tick = 0; tick < 5 && server->SessionsInUse() == 1; ++tick) {
      ASSERT_TRUE(client->Send(c.perTick));
      if (c.answered) {
        EXPECT_EQ(client->ReadLines(1), "250 No operation - OK\r\n");
      }
      if (c.timedOut) {
        Pause(0.05);
      } else {
        // The tick must not overtake the input. Waiting for the idle count to return to 0 shows
        // that the server has handled this piece.
        ASSERT_TRUE(PumpUntil(5, [&] { return server->Session(1)->IdleSeconds == 0; }));
      }
      server->TickTimers();
    }
    EXPECT_EQ(server->SessionsInUse(), c.timedOut ? 0 : 1);
    if (c.timedOut) {
      EXPECT_EQ(inst.SpoolFiles("A*"), std::vector<std::string>{});
    }
  }
}

TEST_F(DropgateSession, AClientThatReadsNoRepliesTimesOutThoughItSends) {
  StartTicked();
  // The second argument keeps the client's receive window small, so that its unread replies back
  // up in the server.
  RawClient client(server->ListeningPort(), 2048);
  // Replies beyond what the client's small window takes stay queued.
  std::string noops;
  // Each reply is 23 bytes long, so these commands call for 92,000 bytes that the client does not
  // read.
  for (int i = 0; i < 4000; ++i) noops += "NOOP\r\n";
  ASSERT_TRUE(client.Send(noops));
  ASSERT_TRUE(PumpUntil(10, [&] { return server->Session(1) && server->Session(1)->IdleSeconds == 0; }));
  for (int tick = 0; tick < 5 && server->SessionsInUse() == 1; ++tick) {
    // Complete commands would normally restart the idle time. They must not do so while the
    // replies are stuck, or such a client could hold its slot for as long as it kept sending.
    ASSERT_TRUE(client.Send("NOOP\r\n"));
    Pause(0.05);
    server->TickTimers();
  }
  EXPECT_EQ(server->SessionsInUse(), 0);
}

TEST_F(DropgateSession, TheHundredAndFirstConnectionIsNotAccepted) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(Connect());
  EXPECT_EQ(server->SessionsInUse(), 100);
  RawClient extra(server->ListeningPort());
  EXPECT_TRUE(extra.WaitClosed());
  // The refused client gets a reason before the connection is closed, and it takes no slot: the
  // count stays at 100.
  EXPECT_TRUE(extra.received().starts_with("421 ")) << extra.received();
  EXPECT_TRUE(extra.received().ends_with(" Service not available, closing transmission channel\r\n"));
  EXPECT_EQ(server->SessionsInUse(), 100);
  // The fifth client to connect holds slot 5, and once that is free it is the only one the next
  // connection can get.
  clients[4]->Close();  // slot 5
  ASSERT_TRUE(PumpUntil(5, [&] { return server->Session(5) == nullptr; }));
  auto again = Connect();
  EXPECT_NE(server->Session(5), nullptr);
  EXPECT_EQ(server->SessionsInUse(), 100);
}

// However many connections a full server turns away, ravenpost.log gets
// one line for them (the count of the rest follows a minute later), with
// logging off as it is here.
TEST_F(DropgateSession, AFloodOfRefusalsWritesOneLogLine) {
  DropgateServer::Options options;
  // Two slots are enough to fill the server, so the sixty refusals need no hundred clients.
  options.sessionCount = 2;
  Restart(options);
  auto first = Connect();
  auto second = Connect();
  for (int i = 0; i < 60; ++i) {
    RawClient extra(server->ListeningPort());
    ASSERT_TRUE(extra.WaitClosed()) << i;
    ASSERT_TRUE(extra.received().starts_with("421 ")) << extra.received();
  }
  std::string log = ReadFile(inst.Spool("ravenpost.log"));
  // The pattern has to match the whole log, so a second line of any kind fails. The count is 1
  // because the line is written at the first refusal.
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\S+ ; \S+ ; SMTP server ; Dropgate_Accept ; 0 ; )"
                                               R"(Connections refused, every session in use: 1 ; )"
                                               R"(Ravenpost continues\.\.\.\r\n)")))
      << log;
  // The refusals must not disturb the sessions already running.
  ASSERT_TRUE(first->Send("NOOP\r\n"));
  EXPECT_EQ(first->ReadLines(1), "250 No operation - OK\r\n");
}

// AUTH is not offered, but a client may send it anyway: neither its
// credentials nor the lines that answer its challenges reach the log.
TEST_F(DropgateSession, AuthCredentialsNeverReachTheSessionLog) {
  test::SmtpInstallation::Store("Logging", "SmtpPop3Logging", "1");
  Restart({});
  auto client = Connect();
  // The two lines after AUTH LOGIN are what a client would send in answer to challenges. They are
  // masked although AUTH was refused, while the NOOP behind them is logged in full again.
  ASSERT_TRUE(client->Send("AUTH PLAIN AGHfcuTJi9GvlwG4\r\nAUTH LOGIN\r\nYW5uYQ==\r\nc2VjcmV0\r\nNOOP\r\n"));
  EXPECT_EQ(client->ReadLines(5), "500 Command unrecognized\r\n500 Command unrecognized\r\n"
                                  "500 Command unrecognized\r\n500 Command unrecognized\r\n"
                                  "250 No operation - OK\r\n");
  std::string log = ReadFile(inst.Spool("smtppop3.log"));
  for (const char* secret : {"AGHfcuTJi9GvlwG4", "YW5uYQ==", "c2VjcmV0"})
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  for (const char* shown : {"AUTH PLAIN <credentials>", "AUTH LOGIN", "<credentials>", "NOOP"})
    EXPECT_NE(log.find(" ; (1) ; SMTP - request from client: " + std::string(shown) + "<--\r\n"), std::string::npos)
        << shown << "\n"
        << log;
}

TEST_F(DropgateSession, IdleClientIsDroppedAndItsUnfinishedJobRemoved) {
  StartTicked();
  auto client = Connect();
  ASSERT_TRUE(client->Send("DATA\r\npart\r\n"));
  EXPECT_EQ(client->ReadLines(1), "354 Send message..\r\n");
  // Three ticks take the session past its limit of two seconds. The client sends nothing in
  // between.
  for (int tick = 0; tick < 3; ++tick) server->TickTimers();
  EXPECT_TRUE(client->WaitClosed());
  EXPECT_EQ(server->SessionsInUse(), 0);
  EXPECT_EQ(inst.SpoolFiles("A*"), std::vector<std::string>{});
  EXPECT_NE(ReadFile(inst.Spool("ravenpost.log"))
                .find("SMTP server ; Main ; 0 ; SMTP Timeout ; Close tcp/ip and clear client data"),
            std::string::npos);
}

TEST_F(DropgateSession, ReloadOncePerRunOfTwoHundredsAndEndOnHundred) {
  // Counts the reload lines in the event log. A log that does not exist yet counts as none.
  auto count = [&] {
    std::string log = FileExists(inst.Spool("events.log")) ? ReadFile(inst.Spool("events.log")) : "";
    int n = 0;
    for (std::size_t p = log.find("SMTP - Reloading registry data."); p != std::string::npos;
         p = log.find("SMTP - Reloading registry data.", p + 1))
      ++n;
    return n;
  };
  // The two values "200" in a row cause one reload, "000" ends the run, and the last "200" starts
  // another, which makes two.
  for (const char* v : {"200", "200", "000", "200"}) mainTopic.SetItem("RavenPostToSMTP", v);
  ASSERT_TRUE(PumpUntil(5, [&] { return count() == 2; }));
  // A third reload would come only after the count had reached two, so it is given time to appear.
  Pause(0.1);
  EXPECT_EQ(count(), 2);
  mainTopic.SetItem("RavenPostToSMTP", "100");
  ASSERT_TRUE(PumpUntil(5, [&] { return endedWith == 0; }));
  // An ended server may report port 0, which cannot be connected to, so port 1 takes its place.
  // Either a failed connection or a closed one will do.
  RawClient late(server->ListeningPort() ? server->ListeningPort() : 1);
  EXPECT_TRUE(!late.connected() || late.WaitClosed());
}

TEST_F(DropgateSession, PriorityMailIsSignalledAndAnswered) {
  // The setting and the user are put in place while no server runs, so the one started below finds
  // both.
  server.reset();
  mainTopic.Close();
  test::SmtpInstallation::Store("General", "UsePriorityInSubject", "1");
  UserDb users;
  users.Current.UserName = users.Current.MailName = "boss";
  users.Current.Domain = "office.example";
  users.Current.AccessLevel = 1;
  users.PrepareIndexEntry();
  users.SaveUser();
  DropgateServer::Options options;
  options.timerMs = 60'000;
  Start(options);

  LinkedItem fromDropgate;
  std::vector<std::string> seen;
  // Set before the link is opened, so that no change is missed from then on.
  fromDropgate.Changed = [&](const std::string& text) { seen.push_back(text); };
  ASSERT_EQ(fromDropgate.Open(kDropgateTopic, "DDEtoRavenpost", 50), 0);
  auto client = Connect();
  ASSERT_TRUE(
      client->Send("MAIL FROM:<boss@office.example>\r\nDATA\r\nSubject: (Priority) meeting\r\n\r\nhi\r\n.\r\n"));
  EXPECT_EQ(client->ReadLines(3), "250 OK\r\n354 Send message..\r\n250 OK\r\n");
  EXPECT_TRUE(server->PriorityPending());
  // Every stored message says "2" (sort soon) at once; the priority
  // follows at the next WorkTimer.
  ASSERT_TRUE(PumpUntil(5, [&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], "2");
  // Read now, while there is a single data file. After the second message Job would return only
  // the number of files.
  std::string dat = Job(".DAT");
  server->TickTimers();
  ASSERT_TRUE(PumpUntil(5, [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1], "1");
  // A "1" not yet answered is not overwritten: a main program linking
  // only now must find it.
  ASSERT_TRUE(client->Send("MAIL FROM:<boss@office.example>\r\nDATA\r\nSubject: plain\r\n\r\nhi\r\n.\r\n"));
  // This message would also call for a "2", but the unanswered "1" holds it back.
  EXPECT_EQ(client->ReadLines(3), "250 OK\r\n354 Send message..\r\n250 OK\r\n");
  mainTopic.SetItem("RavenPostToSMTP", "-1");
  ASSERT_TRUE(PumpUntil(5, [&] { return seen.size() == 3; }));
  // The answer "-1" resets the item to "0". Three values in all, "2", "1" and "0", show that
  // nothing came in between.
  EXPECT_EQ(seen[2], "0");
  EXPECT_EQ(seen.size(), 3u);
  // The mark was blanked in the stored file: ten blanks for "(Priority)" and the two around it
  // make twelve.
  EXPECT_NE(dat.find("Subject:            meeting\r\n"), std::string::npos);
}

}  // namespace
}  // namespace ravenpost
