// Whole sessions between our side (UucpTransfer as master) and a far end
// built from the same transfer parts, over an in-memory line pair with
// noise: queued jobs cross both ways byte for byte and leave the queue,
// refusals cancel a job, a break mid-file leaves nothing for delivery, and
// a command without its end is cut off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/spool.h"
#include "installation.h"
#include "linepair.h"
#include "routing/routing.h"
#include "uucppeer.h"

namespace ravenpost {
namespace {

using test::Chunk;
using test::FaultHook;

// Received files are named after the hex form of the job's id: "A0001" becomes "4130303031". The
// bytes are taken as unsigned, or one from 0x80 up would give a negative index into the digits.
std::string Hex(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// The form in which a file's size stands in an "S" command, without leading zeros: 300 becomes
// "12C".
std::string UpperHex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%zX", value);
  return text;
}

// Adds a CR to a bare LF and leaves CR LF alone: "a\nb\r\n" becomes "a\r\nb\r\n". Running it over
// text that already has CR LF changes nothing, so it can be used on expected values whatever their
// line ends.
std::string CrLf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Mail text with CR LF line ends and every byte value but a bare LF.
std::string MailData(std::size_t size, unsigned seed) {
  // The same seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::string data = "From: anna@alpha.example\r\nTo: bob@beta.example\r\n\r\n";
  while (data.size() < size) {
    char c = static_cast<char>(rng() & 0xFF);
    // The receiving side turns a bare LF into CR LF, so one in here would make the received file
    // differ from what was queued.
    if (c == '\n') c = '\x10';
    data += c;
    if (rng() % 60 == 0) data += "\r\n";
  }
  // Cuts to the exact size, which may go into the header lines: a size of 1 leaves just "F". The
  // cut can also part a CR from its LF, and the lone CR at the end is then replaced.
  data.resize(size);
  if (!data.empty() && data.back() == '\r') data.back() = 'x';
  return data;
}

struct Job {
  std::string id, data, execute;
};

// Writes the three files of a queued job and returns their contents for later comparison. Without
// `commands` the .CMD file gets the program's usual text; tests pass their own to queue a broken
// or an unusually long one.
Job QueueJob(const std::string& folder, const std::string& id, const std::string& host, const std::string& data,
             const std::string& commands = {}) {
  Job job{id, data, JobExecuteText(id, host, "bob@beta.example carl@beta.example")};
  test::WriteBytes(JoinPath(folder, id + ".CMD"), commands.empty() ? JobCommandText(id, host) : commands);
  test::WriteBytes(JoinPath(folder, id + ".XQT"), job.execute);
  test::WriteBytes(JoinPath(folder, id + ".DAT"), data);
  return job;
}

// Noise on g packets only: the handshake strings have no repair.
FaultHook Noise(double rate, unsigned seed) {
  // Shared, so copies of the hook go on drawing from one sequence instead of each starting it
  // again.
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rate, rng](int, const std::string& bytes) -> std::vector<Chunk> {
    const bool packet = bytes.size() > 6 && bytes[0] == '\x10' && bytes[1] >= 1 && bytes[1] <= 9;
    const bool init = packet && bytes[1] == 9 && ((bytes[4] >> 3) & 7) >= 5;
    if (!packet || init) return {{0, bytes}};
    std::uniform_real_distribution<double> roll(0, 1);
    // Dividing by the rate puts the share `rate` of the rolls below 1, and each quarter of that
    // range is one kind of fault: lost, doubled, damaged, split. At 0.08 each kind hits about 2 %
    // of the packets and 92 % pass unharmed.
    const double r = roll(*rng) / rate;
    if (r < 0.25) return {};
    if (r < 0.5) return {{0, bytes}, {0, bytes}};
    if (r < 0.75) {
      std::string bad = bytes;
      bad[5] = static_cast<char>(bad[5] ^ 0x5A);  // the header check byte: always seen
      return {{0, bad}};
    }
    if (r < 1) {
      // The cut lies between 1 and size - 1, so neither half is empty. The second half arrives 0.3
      // s late.
      const std::size_t cut = 1 + (*rng)() % (bytes.size() - 1);
      return {{0, bytes.substr(0, cut)}, {0.3, bytes.substr(cut)}};
    }
    return {{0, bytes}};
  };
}

// The far end's timer runs shorter than ours, as Taylor UUCP's 10 seconds
// do: after "HN" we wait for its first command without resending, so its
// repeat of a lost one must come before our timer gives up.
GSettings FarEnd(int sizeIndex, int windowIndex) {
  GSettings s;
  s.UucpTimeout = 10;
  s.PacketSizeIndex = sizeIndex;
  s.WindowIndex = windowIndex;
  return s;
}

class UucpTransferTest : public ::testing::Test {
 protected:
  // The two sides get separate folders: ours is the spool folder of host "beta", theirs lies
  // elsewhere in the same installation. The sinks hold `this` and write into the members the tests
  // read.
  UucpTransferTest() {
    ours = installation.Spool("beta");
    theirs = installation.Path("far");
    CreateFolders(ours);
    CreateFolders(theirs);
    host.LocalUucpName = "alpha";
    host.RemoteUucpName = "beta";
    host.SpoolFolder = ours;
    host.DialTimeout = 30;
    sinks.UucpLog = [this](const std::string& text) {
      log.push_back(text);
      // Kept in step with `log`: entry n here is the time of line n there. A test that clears
      // `log` and then asks LoggedAt must clear this too, or it gets the time of an older line.
      logTimes.push_back(current != nullptr ? current->Line->Seconds() : 0);
    };
    sinks.MailLog = [this](const std::string& text) { mailLog.push_back(text); };
    sinks.Statistics = &stats;
    sinks.ShowMessage = [this](const std::string& text) {
      if (onShow) onShow(*current, text);
    };
  }

  // Runs our session against the far end; returns our result.
  SessionResult Session(int sizeIndex, int windowIndex, double noise = 0, double timeLimit = 1e6) {
    test::LinePair pair(timeLimit);
    if (noise > 0) {
      pair.SetFaults(0, Noise(noise, seed));
      // Another seed for the other direction, so the two sides are not hit in the same pattern.
      pair.SetFaults(1, Noise(noise, seed + 100));
    }
    if (breakAfter > 0) {
      auto written = std::make_shared<std::size_t>(0);
      pair.SetFaults(breakSide, [written, limit = breakAfter](int, const std::string& bytes) -> std::vector<Chunk> {
        *written += bytes.size();
        // The write that crosses the limit is already dropped, and so is what follows. This side's
        // bytes vanish without any sign of a closed line; the session has to find that out by
        // itself or run into the pair's time limit.
        if (*written > limit) return {};
        return {{0, bytes}};
      });
    }
    host.PacketSizeIndex = static_cast<std::int16_t>(sizeIndex);
    host.WindowSizeIndex = static_cast<std::int16_t>(windowIndex);
    // Built anew for each session and kept afterwards, so tests can read its commands, statistics
    // and `sawClose`. The line pair is local to this method, so once it returns the peer must not
    // send or receive.
    peer = std::make_unique<test::Peer>(pair.Side(1), theirs, FarEnd(sizeIndex, windowIndex));
    peer->OnCommand = onCommand;
    peer->MasterTurn = masterTurn;
    UucpLine line{&pair.Side(0), {}, false};
    current = &line;
    // 99 is no result of a session, so a run that ended without setting one is noticed.
    SessionResult result = static_cast<SessionResult>(99);
    pair.Run([&] { result = UucpTransfer(line, host, options, sinks); }, [&] { peerResult = peer->Run(); });
    return result;
  }

  bool Logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }
  // Simulated time at which `text` was logged, -1 when it was not.
  double LoggedAt(const std::string& text) const {
    // Finds the first line with this text; later repeats are not looked at.
    const auto at = std::find(log.begin(), log.end(), text);
    return at == log.end() ? -1 : logTimes[static_cast<std::size_t>(at - log.begin())];
  }
  bool LoggedPrefix(const std::string& text) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
  }
  std::string Received(const std::string& folder, const std::string& id, const char* extension) const {
    return test::ReadBytes(JoinPath(folder, Hex(id) + extension));
  }

  test::Installation installation;
  std::string ours, theirs;
  HostRecord host;
  SessionOptions options;
  SessionSinks sinks;
  UucpStatistics stats;
  std::vector<std::string> log, mailLog;
  std::vector<double> logTimes;
  std::unique_ptr<test::Peer> peer;
  std::function<std::optional<int>(test::Peer&, const std::string&)> onCommand;
  std::function<int(test::Peer&)> masterTurn;
  std::function<void(UucpLine&, const std::string&)> onShow;  // on our side's thread
  UucpLine* current = nullptr;
  std::size_t breakAfter = 0;  // bytes written by breakSide before the line goes dead
  int breakSide = 1;
  unsigned seed = 1;
  int peerResult = 99;
};

TEST_F(UucpTransferTest, JobsCrossBothWaysByteForByte) {
  struct Case {
    int sizeIndex, windowIndex;
    double noise;
  };
  const Case cases[] = {{1, 2, 0}, {0, 2, 0.08}, {3, 6, 0.1}, {5, 6, 0.05}, {7, 2, 0.05}};
  // Added up over the cases, since a single one might get through without a repeat. The check at
  // the end guards against noise that touches no packet, which would make the noisy cases prove
  // nothing.
  int noiseSeen = 0;
  for (const Case& c : cases) {
    const std::string name = std::to_string(PacketSizeForIndex(c.sizeIndex)) + "/w" +
                             std::to_string(c.windowIndex + 1) + " noise " + std::to_string(c.noise);
    const std::size_t packet = static_cast<std::size_t>(PacketSizeForIndex(c.sizeIndex));
    // Sizes around the edges: less than two 64-byte packets, exactly three full packets, a long
    // file, and an empty one.
    const std::vector<Job> outgoing = {
        QueueJob(ours, "A0001", "alpha", MailData(100, 1)),
        QueueJob(ours, "A0002", "alpha", MailData(packet * 3, 2)),  // no short block
        QueueJob(ours, "A0003", "alpha", MailData(20000, 3)),
        QueueJob(ours, "A0004", "alpha", ""),
    };
    // In the third job 14 bytes and packet - 15 times "x" make packet - 1, so the CR is the last
    // byte of the first packet and the LF opens the second. With 64-byte packets that is 14 + 49 =
    // 63 bytes before the CR. The receiver must remember the CR across the boundary, or it would
    // put a second one before the LF.
    const std::vector<Job> incoming = {
        QueueJob(theirs, "B0001", "beta", MailData(5000, 4)),
        QueueJob(theirs, "B0002", "beta", MailData(1, 5)),
        // LF line ends as a Unix peer sends them, one CR LF split by a packet boundary.
        QueueJob(theirs, "B0003", "beta", "To: bob\n\nline\n" + std::string(packet - 15, 'x') + "\r\nend\n\n"),
    };
    log.clear();
    mailLog.clear();
    // Gives each case its own noise.
    ++seed;
    const SessionResult result = Session(c.sizeIndex, c.windowIndex, c.noise);
    // The log is printed when a case fails; setting the environment variable prints it for good
    // runs as well.
    if (result != SessionResult::Ok || std::getenv("RAVENPOST_SESSIONLOG") != nullptr) {
      for (const std::string& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
    }
    ASSERT_EQ(result, SessionResult::Ok) << name;
    EXPECT_EQ(peerResult, test::kPeerDone) << name;
    if (c.noise > 0) noiseSeen += stats.Retries + peer->stats.Retries;
    for (const Job& job : outgoing) {
      // The data holds no bare LF and must arrive unchanged, while the execute file is compared in
      // its CR LF form.
      EXPECT_EQ(Received(theirs, job.id, ".d"), job.data) << name << " " << job.id;
      EXPECT_EQ(Received(theirs, job.id, ".x"), CrLf(job.execute)) << name << " " << job.id;
    }
    for (const Job& job : incoming) {
      const std::string x = JoinPath(ours, Hex(job.id) + ".x");
      // This data does hold bare LFs, so the expected text goes through CrLf.
      EXPECT_EQ(Received(ours, job.id, ".d"), CrLf(job.data)) << name << " " << job.id;
      EXPECT_EQ(test::ReadBytes(x), CrLf(job.execute)) << name << " " << job.id;
      EXPECT_EQ(GetMailFileName(x, "alpha", "beta"), Hex(job.id)) << name;  // delivery finds the data file
    }
    // Sent jobs left the queue; nothing but the received files remains.
    EXPECT_EQ(ListFolder(ours, "*").size(), 2 * incoming.size()) << name;
    // A received job is two files, .d and .x: four jobs leave 8 files there and three leave 6
    // here. One more would be a job still queued or a work file left over.
    EXPECT_EQ(ListFolder(theirs, "*").size(), 2 * outgoing.size()) << name;
    EXPECT_TRUE(Logged("Checking for mail to retrieve...")) << name;
    EXPECT_TRUE(Logged("Receiving file: " + Hex("B0003") + ".x")) << name;
    EXPECT_TRUE(Logged("UUCP channel closed!")) << name;  // "HY" both ways is an orderly end
    EXPECT_FALSE(LoggedPrefix("Error handling missing")) << name;
    EXPECT_FALSE(LoggedPrefix("To many errors")) << name;
    // Two lines for each sent job, one with the sender and one with the recipients. Stops here if
    // they are missing, because the next checks index into the list.
    ASSERT_EQ(mailLog.size(), 2 * outgoing.size()) << name;
    EXPECT_EQ(mailLog[0], "Mail from: anna@alpha.example successfully sent via UUCP.") << name;
    EXPECT_EQ(mailLog[1].rfind("Recipients: \t", 0), 0u) << name;
    // The cases share both folders, so files left here would spoil the counts of the next one.
    for (const std::string& file : ListFolder(ours, "*")) DeleteFile(JoinPath(ours, file));
    for (const std::string& file : ListFolder(theirs, "*")) DeleteFile(JoinPath(theirs, file));
  }
  EXPECT_GT(noiseSeen, 0);  // the noise did hit packets
}

TEST_F(UucpTransferTest, CancelKeepsTheJobBeingSentQueued) {
  QueueJob(ours, "A0001", "alpha", MailData(700, 12));
  onShow = [](UucpLine& line, const std::string& text) {
    // This text is shown when the data file is across and the execute file is about to go, the
    // point where half a job has been sent. The hook runs on our side's thread, so it can set the
    // flag directly.
    if (text == "Transfering file:A0001.xqt") line.CancelRequested = true;
  };
  EXPECT_EQ(Session(1, 2), SessionResult::Ok);  // a cancel closes in order
  EXPECT_TRUE(Logged("Session cancelled by user!"));
  EXPECT_TRUE(Logged("UUCP channel closed!"));
  // The .CMD, .XQT and .DAT files are all still there, so the job can go out again as a whole.
  EXPECT_EQ(ListFolder(ours, "*").size(), 3u);
  // The far end has the data file but no execute file that would deliver it.
  EXPECT_TRUE(ListFolder(theirs, "*.x").empty());
}

TEST_F(UucpTransferTest, AJobWithoutBothCommandLinesStaysQueued) {
  // The command file names just the data file. Sent like that, the far end would get data without
  // the execute file that has it delivered.
  QueueJob(ours, "A0001", "alpha", MailData(100, 13), "S A0001.DAT D.alphaA0001 daemon - A0001.DAT 0555\r\n");
  // Queued behind the broken job to show that it does not hold up the queue.
  const Job good = QueueJob(ours, "A0002", "alpha", MailData(100, 14));
  ASSERT_EQ(Session(1, 2), SessionResult::Ok);
  EXPECT_EQ(Received(theirs, "A0002", ".d"), good.data);
  EXPECT_EQ(ListFolder(ours, "*"), (std::vector<std::string>{"A0001.CMD", "A0001.DAT", "A0001.XQT"}));
  // The skipped job is reported in the program's log by the name of its command file.
  EXPECT_NE(test::ReadBytes(installation.Spool("ravenpost.log")).find("A0001.CMD"), std::string::npos);
}

// The far end's queue is empty, so it answers our "H" with "HY" instead of "HN" and the direction
// of transfer is not turned round.
TEST_F(UucpTransferTest, NothingToReceiveEndsAfterHyAndHy) {
  const Job job = QueueJob(ours, "A0001", "alpha", MailData(700, 6));
  ASSERT_EQ(Session(1, 2), SessionResult::Ok);
  EXPECT_EQ(Received(theirs, "A0001", ".d"), job.data);
  EXPECT_TRUE(Logged("No files to receive..."));
  EXPECT_TRUE(Logged("Remote host closed session..."));
  EXPECT_TRUE(Logged("UUCP channel closed!"));
  EXPECT_TRUE(ListFolder(ours, "*").empty());
}

TEST_F(UucpTransferTest, DebugLogsHoldPlainEntriesWithTheReceivedData) {
  QueueJob(ours, "A0001", "alpha", MailData(100, 6));
  QueueJob(theirs, "B0001", "beta", "To: bob\n\nhello\n");
  options.CommandLogging = true;
  options.AdvancedLogging = true;
  ASSERT_EQ(Session(1, 2), SessionResult::Ok);
  const std::string command = test::ReadBytes(installation.Spool("uucpcmd.log"));
  const std::string advanced = test::ReadBytes(installation.Spool("uucpadv.log"));
  for (const std::string* text : {&command, &advanced}) {
    // Plain lines ended by CR LF, without the date of an event line.
    EXPECT_EQ(text->find(" ; "), std::string::npos);
    // The first LF of the file stands right behind the first CR, so the first line has no bare LF.
    EXPECT_EQ(text->find('\n') - 1, text->find("\r\n"));
    EXPECT_EQ(text->substr(text->size() - 2), "\r\n");
  }
  // A received data packet, every line of its entry from column 10.
  const std::size_t at = command.find(" RECEIVED <===\r\n");
  ASSERT_NE(at, std::string::npos);
  // Goes back to the start of the line on which the text was found; the entry then runs up to and
  // including the blank line that closes it.
  const std::size_t start = command.rfind("\r\n", at) + 2;
  const std::string entry = command.substr(start, command.find("\r\n\r\n", at) + 4 - start);
  EXPECT_EQ(entry.substr(0, 9), "         ");
  // Nine blanks lead the line, and the eight characters at 9 to 16 are left out of the comparison.
  EXPECT_EQ(entry.substr(17), " RECEIVED <===\r\n"
                              "         Data packet: 64\r\n"
                              "         Data type: Long data block\r\n"
                              "         Sequence number: 1\r\n"
                              "         Last ACK:ed pack: 1\r\n"
                              "\r\n");
  EXPECT_NE(command.find("\r\nSending 'H' \r\n"), std::string::npos);
  // The far end's "HN" as received: check line, then its rows.
  const std::size_t hn = advanced.find("\r\n48 4E 00 00");
  ASSERT_NE(hn, std::string::npos);
  // Searches backwards from the rows for the nearest check line. The next line end after it must
  // be the one in front of the rows, so nothing stands between the two.
  const std::size_t check = advanced.rfind("Hexdata pack received(Checksum:", hn);
  ASSERT_NE(check, std::string::npos);
  EXPECT_EQ(advanced.find("\r\n", check), hn);
  // One row is 66 characters: 16 bytes at three characters each make 48, and the text column with
  // its two bars makes 18. The command's two bytes are followed by NULs.
  EXPECT_EQ(advanced.substr(hn + 2, 66), "48 4E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |HN..............|");
}

TEST_F(UucpTransferTest, LongCommandsGoOutInAsManyPacketsAsTheyNeed) {
  const std::string dat = "S A0001.DAT D.alphaA0001 daemon-with-a-rather-long-name -dc A0001.DAT 0644 "
                          "postmaster@alpha.example";
  const std::string xqt = "S A0001.XQT X.alphaA0001 daemon-with-a-rather-long-name -dc A0001.XQT 0644 "
                          "postmaster@alpha.example";
  const Job job = QueueJob(ours, "A0001", "alpha", MailData(300, 7), dat + "\r\n" + xqt + "\r\n");
  // The first command has 99 characters as queued, and " dummy 0x12C" for the 300 bytes of data
  // brings it to 111, which takes four packets of 32.
  ASSERT_EQ(Session(0, 2), SessionResult::Ok);  // 32-byte packets: four of them per command
  ASSERT_EQ(peer->commands.size(), 2u);
  // The sender adds the placeholder word and the file's size in hex to what the .CMD file holds.
  EXPECT_EQ(peer->commands[0], dat + " dummy 0x" + UpperHex(job.data.size()));
  EXPECT_EQ(peer->commands[1], xqt + " dummy 0x" + UpperHex(job.execute.size()));
  EXPECT_EQ(Received(theirs, "A0001", ".d"), job.data);
}

TEST_F(UucpTransferTest, ARefusedFileCancelsItsJobAndTheNextJobGoesOut) {
  QueueJob(ours, "A0001", "alpha", MailData(200, 8));
  const Job second = QueueJob(ours, "A0002", "alpha", MailData(200, 9));
  onCommand = [](test::Peer& p, const std::string& command) -> std::optional<int> {
    if (command.find("A0001.DAT") == std::string::npos) return std::nullopt;
    // A successful SendCommand gives 0, the same number as kPeerDone, which tells the peer to go
    // on with the next command. A failed one ends its run with that result.
    return test::Code(p.g.SendCommand("SN2"));
  };
  ASSERT_EQ(Session(1, 2), SessionResult::Ok);
  EXPECT_TRUE(Logged("SN2Host says: Permission denied! (Send file)"));
  EXPECT_TRUE(Logged("Cancelling job:A0001.dat"));
  // The peer notes a command before the hook sees it, so the refused one counts: A0001.DAT,
  // A0002.DAT, A0002.XQT.
  ASSERT_EQ(peer->commands.size(), 3u);  // A0001.XQT is not offered
  EXPECT_EQ(peer->commands[1].rfind("S A0002.DAT ", 0), 0u);
  EXPECT_EQ(Received(theirs, "A0002", ".d"), second.data);
  EXPECT_TRUE(ListFolder(ours, "*").empty());  // the refused job is deleted too
  EXPECT_FALSE(test::Exists(JoinPath(theirs, Hex("A0001") + ".d")));
}

TEST_F(UucpTransferTest, ABreakMidFileLeavesNothingForDelivery) {
  const Job first = QueueJob(theirs, "B0001", "beta", MailData(3000, 10));
  QueueJob(theirs, "B0002", "beta", MailData(200000, 11));
  breakAfter = 60000;  // far in the second job's data
  // The first job's 3000 bytes fit well inside the 60000 the far end gets through, so the line
  // goes dead during the second. The clock starts at 1000, so the limit of 1400 gives the session
  // 400 s.
  const SessionResult result = Session(5, 2, 0, 1400);
  EXPECT_EQ(result, SessionResult::SocketClosed);
  EXPECT_TRUE(Logged("UUCP via TCP/IP - Socket was closed by remote host"));
  EXPECT_TRUE(Logged("-----------BW"));
  // The first job arrived whole; of the second there is no trace, not
  // even the work file.
  EXPECT_EQ(Received(ours, "B0001", ".d"), first.data);
  // The names are compared, not just counted, so neither a partial file nor a work file of B0002
  // could pass.
  EXPECT_EQ(ListFolder(ours, "*"), (std::vector<std::string>{Hex("B0001") + ".d", Hex("B0001") + ".x"}));
  EXPECT_TRUE(test::Exists(JoinPath(theirs, "B0002.CMD")));  // still queued over there
}

TEST_F(UucpTransferTest, AJobBrokenOffMidFileGoesOutOnTheNextRun) {
  const Job job = QueueJob(ours, "A0001", "alpha", MailData(200000, 15));
  breakAfter = 60000;
  // Now our own bytes are lost, so it is the far end that holds half a file.
  breakSide = 0;
  EXPECT_EQ(Session(5, 2, 0, 1400), SessionResult::SocketClosed);
  // A job that did not get across keeps its three files.
  EXPECT_EQ(ListFolder(ours, "*").size(), 3u);
  EXPECT_TRUE(ListFolder(theirs, "*").empty());  // no work file left behind either

  // Zero switches the break off, so the second session runs over a good line with the same queue.
  breakAfter = 0;
  log.clear();
  ASSERT_EQ(Session(5, 2), SessionResult::Ok);
  EXPECT_EQ(Received(theirs, "A0001", ".d"), job.data);
  EXPECT_TRUE(ListFolder(ours, "*").empty());
}

TEST_F(UucpTransferTest, ACommandDuringFileDataKeepsTheJobQueued) {
  QueueJob(ours, "A0001", "alpha", MailData(20000, 16));
  // Accepts the file with "SY" and then sends "H" while our data is on its way. 20000 bytes in
  // 64-byte packets are over 300 packets, far more than a window holds, so we are still sending
  // when it arrives.
  onCommand = [](test::Peer& p, const std::string&) -> std::optional<int> {
    if (GResult r = p.g.SendCommand("SY"); r != GResult::Ok) return test::Code(r);
    if (GResult r = p.g.SendCommand("H"); r != GResult::Ok) return test::Code(r);
    p.Linger();
    // A value other than kPeerDone ends the peer's run here; with kPeerDone it would go back to
    // waiting for commands.
    return 1;
  };
  EXPECT_EQ(Session(1, 2), SessionResult::RemoteSentData);
  // The 8 is the number of RemoteSentData.
  EXPECT_TRUE(Logged("Error handling missing #1: 8 "));
  EXPECT_FALSE(LoggedPrefix("Transfering file:A0001.xqt"));
  EXPECT_EQ(ListFolder(ours, "*").size(), 3u);
}

TEST_F(UucpTransferTest, ACommandWithoutItsEndIsCutOffWithResultTen) {
  masterTurn = [](test::Peer& p) {
    GProtocol& g = p.g;
    if (GResult r = g.SendCommand("HN"); r != GResult::Ok) return test::Code(r);
    // Full blocks without a NUL, so the command has no end to be found. At 64 bytes each, the 65th
    // block goes past the limit of 4096; the 200 of the loop is just a bound for a receiver that
    // does not stop.
    const std::string block(static_cast<std::size_t>(g.State().SendSize), 'S');
    for (int sent = 0; sent < 200;) {
      ReceivedPacket packet;
      // Reading before each block takes in the acknowledgements that free the window. Our side's
      // CLOSE is the good way out of the loop.
      if (g.ReceivePacket(packet, 0.5) == GResult::RemoteClosed) return test::kPeerDone;
      const int seq = g.NextSendSequence();
      // A negative number means that there is no room in the window; the loop then reads again and
      // does not count a block.
      if (seq < 0) continue;
      // The number just obtained has to be stored before the block is sent; the other hand-made
      // senders in these tests keep to the same order.
      g.State().CurrentSendSeq = seq;
      g.SendDataBlock(kLongBlock, block);
      ++sent;
    }
    return 105;
  };
  EXPECT_EQ(Session(1, 2), SessionResult::UnusableCommand);
  EXPECT_EQ(peerResult, test::kPeerDone);  // it saw our CLOSE before its 200th block
  EXPECT_TRUE(Logged("Command without end received (over 4096 bytes)"));
  EXPECT_TRUE(Logged("Unsupported command or unexpected respons...10 "));
  EXPECT_TRUE(Logged("Error handling missing #2: 10 "));
  EXPECT_FALSE(Logged("Closing uucp channel..."));  // the short end: no "OOOOOO"
  EXPECT_TRUE(ListFolder(ours, "*").empty());
}

// Sends the first packet of an "S" command and never the rest; the peer is
// gone (reads nothing more). Notes when it stopped.
int StopMidCommand(test::Peer& p, double& stoppedAt) {
  GProtocol& g = p.g;
  std::string first = "S D.betaB0009 D.betaB0009 uucp - D.betaB0009 0666 dummy 0x10 ";
  // The text has 61 characters, so three "x" fill a 64-byte packet. It holds no NUL, which tells
  // the receiver that more of the command must follow.
  first.resize(static_cast<std::size_t>(g.State().SendSize), 'x');
  for (;;) {
    const int seq = g.NextSendSequence();
    if (seq >= 0) {
      g.State().CurrentSendSeq = seq;
      g.SendDataBlock(kLongBlock, first);
      break;
    }
    ReceivedPacket packet;
    // Failures are the values below Ok. Those above it name kinds of packets and just mean that
    // the window is looked at again.
    if (GResult r = g.ReceivePacket(packet, 1); r < GResult::Ok) return test::Code(r);
  }
  // Taken from the simulated clock, so it can be compared with the times at which our side logged
  // its lines.
  stoppedAt = p.line.Line->Seconds();
  return test::kPeerDone;
}

TEST_F(UucpTransferTest, APeerThatStopsInTheMiddleOfACommandEndsTheCallAfterOneTimeout) {
  // First command after "HN", and a command after a file already taken.
  for (bool afterAFile : {false, true}) {
    SCOPED_TRACE(afterAFile ? "after a file" : "first command");
    log.clear();
    logTimes.clear();
    // Both rounds use the same folders, and the last check counts files.
    for (const std::string& name : ListFolder(ours, "*")) DeleteFile(JoinPath(ours, name));
    if (afterAFile) QueueJob(theirs, "B0001", "beta", MailData(500, 30));
    double stoppedAt = 0;
    masterTurn = [&stoppedAt](test::Peer& p) {
      p.stats.ReceivingMode = false;
      if (GResult r = p.g.SendCommand("HN"); r != GResult::Ok) return test::Code(r);
      // With an empty queue this sends nothing, so in the first round the broken command comes
      // directly after "HN". In the second it follows a job that was taken whole.
      if (TransferResult r = SendAllJobs(p.context); r != TransferResult::Ok) return test::Code(r);
      return StopMidCommand(p, stoppedAt);
    };
    options.UucpTimeout = 12;
    // The line gives out after 30 minutes: the old code was still resending then.
    EXPECT_EQ(Session(1, 2, 0, 1000 + 1800), SessionResult::UnusableCommand);
    const double ended = LoggedAt("Timed out while waiting for end of 'S' or 'E' command");
    ASSERT_GT(ended, 0);
    EXPECT_GT(ended - stoppedAt, 12);
    // One wait of 12 s ends a little after 12. A second wait would bring the gap to 24 or more, so
    // the upper bound shows that the timer was not started again.
    EXPECT_LT(ended - stoppedAt, 14);
    // The text for a command that did not begin at all; here it had begun, so the other one must
    // be used.
    EXPECT_FALSE(Logged("Timed out while waiting for 'S' or 'E' command"));
    EXPECT_TRUE(Logged("Unsupported command or unexpected respons...10 "));
    // What came whole is kept; nothing of the broken command.
    EXPECT_EQ(ListFolder(ours, "*").size(), afterAFile ? 2u : 0u);
  }
}

TEST_F(UucpTransferTest, AFileWithoutEndOrRoomIsRefusedAndStaysQueuedOverThere) {
  struct Case {
    const char* name;
    // `logged` is null where the text depends on the disk; that row is checked by the start of its
    // line. Its reserve of 2 to the power of 62 bytes is more than a disk has free.
    std::int64_t maxReceive, reserve;
    const char* logged;
  };
  const Case cases[] = {
      {"past the size limit", 100000, 0, "File larger than 100000 bytes refused: 4230303031.d"},
      {"below the free-space reserve", 0, std::int64_t{1} << 62, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // Three times the limit of the first row. The job is written again in each round, and as it
    // does not get across, its files stay with the far end.
    QueueJob(theirs, "B0001", "beta", MailData(300000, 31));
    options.MaxReceiveBytes = c.maxReceive;
    options.SpoolReserveBytes = c.reserve;
    EXPECT_EQ(Session(5, 2), SessionResult::UnusableCommand);
    EXPECT_TRUE(Logged("Unable to create file:" + JoinPath(ours, "4230303031.d")));
    if (c.logged != nullptr) {
      EXPECT_TRUE(Logged(c.logged));
    }
    if (c.reserve > 0) {
      EXPECT_TRUE(LoggedPrefix("Less than "));
    }
    EXPECT_TRUE(ListFolder(ours, "*").empty());                // not even the work file
    EXPECT_TRUE(test::Exists(JoinPath(theirs, "B0001.CMD")));  // still queued over there
  }
}

TEST_F(UucpTransferTest, ADripOfFileDataEndsTheCallInOrder) {
  // One byte of a file every 2 s: every packet is good, none is enough.
  masterTurn = [](test::Peer& p) {
    GProtocol& g = p.g;
    p.stats.ReceivingMode = false;
    if (GResult r = g.SendCommand("HN"); r != GResult::Ok) return test::Code(r);
    if (GResult r = g.SendCommand("S D.betaB0001 D.betaB0001 uucp - D.betaB0001 0666"); r != GResult::Ok)
      return test::Code(r);
    std::string answer;
    // "SY" shows that our side has opened the file, so what follows counts as file data.
    if (GResult r = g.ReceiveCommand(answer, kMaxCommandSize); r != GResult::Ok || answer != "SY") return 106;
    for (int n = 0; n < 1000; ++n) {
      const double next = p.line.Line->Seconds() + 2;
      // ReceivePacket returns as soon as a packet comes in, so it is called until the 2 s are
      // over. That keeps acknowledgements moving and notices our CLOSE.
      while (p.line.Line->Seconds() < next) {
        ReceivedPacket packet;
        if (g.ReceivePacket(packet, next - p.line.Line->Seconds()) == GResult::RemoteClosed) return test::kPeerDone;
      }
      const int seq = g.NextSendSequence();
      if (seq < 0) continue;
      g.State().CurrentSendSeq = seq;
      // A short block fills a whole packet but says how much of it is data, here one byte.
      g.SendDataBlock(kShortBlock, EncodeShortBlock("x", static_cast<std::size_t>(g.State().SendSize)));
    }
    return 107;
  };
  options.ProgressWindow = 120;
  // One byte every 2 s is about 60 in a window of 120 s, far below the 2400 asked for.
  options.ProgressFloor = 2400;
  EXPECT_EQ(Session(1, 2, 0, 1000 + 1800), SessionResult::Ok);
  EXPECT_EQ(peerResult, test::kPeerDone);  // it saw our CLOSE
  const double ended = LoggedAt("Too little progress (under 2400 bytes in 120 seconds), closing session!");
  ASSERT_GT(ended, 0);
  // The session started at 1000 and may take two windows and 30 s, so it has to end within 270 s.
  // Going by good packets alone, it would have lasted until the line's limit of 1800 s.
  EXPECT_LT(ended - 1000, 2 * 120 + 30);
  EXPECT_TRUE(Logged("Closing uucp channel..."));  // the orderly close
  EXPECT_TRUE(ListFolder(ours, "*").empty());
}

// The hang-up's two CLOSE packets keep their pauses for a far end that
// stays in the protocol, and go out at once to one that closed with its
// last "HY", as Taylor's uucico does.
TEST_F(UucpTransferTest, HangUpPausesOnlyForAFarEndThatHasNotClosed) {
  for (const bool closesWithHy : {false, true}) {
    log.clear();
    logTimes.clear();
    QueueJob(theirs, "B0001", "beta", MailData(500, 40));
    masterTurn = [closesWithHy](test::Peer& p) {
      p.stats.ReceivingMode = false;
      if (GResult r = p.g.SendCommand("HN"); r != GResult::Ok) return test::Code(r);
      if (TransferResult r = SendAllJobs(p.context); r != TransferResult::Ok) return test::Code(r);
      if (GResult r = p.g.SendCommand("H"); r != GResult::Ok) return test::Code(r);
      std::string answer;
      if (GResult r = p.g.ReceiveCommand(answer, kMaxCommandSize); r != GResult::Ok || answer != "HY") return 107;
      if (GResult r = p.g.SendCommand("HY"); r != GResult::Ok) return test::Code(r);
      if (closesWithHy) {
        // Two CLOSE packets right behind the last "HY", so they are on their way before our side
        // begins to hang up.
        p.g.SendClose();
        p.g.SendClose();
      }
      return test::kPeerDone;
    };
    ASSERT_EQ(Session(1, 2), SessionResult::Ok) << closesWithHy;
    EXPECT_EQ(peerResult, test::kPeerDone);
    // Set while the peer lingers after its turn, so our CLOSE did go out in both rounds.
    EXPECT_TRUE(peer->sawClose);
    EXPECT_EQ(ListFolder(ours, "*.x").size(), 1u);
    // The hang-up lies between these two log lines, so their distance shows whether its pauses
    // were kept. LoggedAt gives -1 for a text it does not find, which the next check rules out for
    // the first of them.
    const double gap = LoggedAt("Closing uucp channel...") - LoggedAt("No more files to receive...");
    ASSERT_GT(LoggedAt("No more files to receive..."), 0);
    if (closesWithHy) {
      EXPECT_LT(gap, 0.1);
    } else {
      EXPECT_GE(gap, 0.4);
    }
    for (const std::string& name : ListFolder(ours, "*")) DeleteFile(JoinPath(ours, name));
  }
}

TEST_F(UucpTransferTest, AnExecuteCommandAfterHnIsUnsupported) {
  masterTurn = [](test::Peer& p) {
    if (GResult r = p.g.SendCommand("HN"); r != GResult::Ok) return test::Code(r);
    // Sent without a check of the answer: the result of sending becomes the peer's result, and our
    // CLOSE is picked up while it lingers.
    return test::Code(p.g.SendCommand("E D.betaX1 X.betaX1 uucp"));
  };
  EXPECT_EQ(Session(1, 2), SessionResult::UnusableCommand);
  EXPECT_TRUE(Logged("Unsupported command: 'E' received"));
  EXPECT_TRUE(peer->sawClose);
}

// The second name of the command decides the target: its "X." or "D." gives the extension, the
// remote's name is taken off and the rest goes into hex, so "X.betaX1" becomes "5831.x". An empty
// target stands for a command that names no file we would store: a path, a name with nothing
// behind the prefix, or too few words.
TEST(UucpReceiveTarget, NamesOfReceivedFiles) {
  struct Case {
    const char *command, *local, *remote, *target;
  };
  const Case cases[] = {
      {"S D.betaX1 X.betaX1 uucp - D.betaX1 0666", "alpha", "beta", "5831.x"},
      {"S  D.betaB0001   D.betaB0001  uucp  -  D.betaB0001 0666  ", "alpha", "beta", "4230303031.d"},
      {"s d.betax1 x.betax1 uucp", "alpha", "beta", "7831.x"},
      {"S A0001.DAT D.alphaA0001 daemon - A0001.DAT 0555 dummy 0x1F", "beta", "alpha", "4130303031.d"},
      // Spool names carry seven characters of a long system name.
      {"S D.betasysB0001 X.betasysX0001 uucp - D.betasysB0001 0666", "alpha", "betasystem", "5830303031.x"},
      {"S D.betasysB0001 D.betasysB0001 uucp - D.betasysB0001 0666", "alpha", "betasystem", "4230303031.d"},
      {"S ~/file ~/copy uucp - ~/work 0666", "alpha", "beta", ""},
      {"S D.betaX1 X. uucp", "alpha", "beta", ""},
      {"S", "alpha", "beta", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReceiveTarget(c.command, c.local, c.remote), c.target) << c.command;
  // Takes the name without its "D." or "X." and returns the hex part without an extension.
  EXPECT_EQ(ReceivedFileName("alpha", "beta", "betaX1"), "5831");
}

TEST(UucpReceiveTarget, ExecuteFileOfASevenCharacterNameLeadsToItsDataFile) {
  test::Installation installation;
  const std::string x = installation.Path("x");
  test::WriteBytes(x, "U uucp betasys\r\nF D.betasysB0001\r\nI D.betasysB0001\r\nC rmail bob@alpha.example\r\n");
  const std::string data = ReceiveTarget("S D.betasysB0001 D.betasysB0001 uucp - D.betasysB0001 0666  ", "alpha",
                                         "betasystem");
  // Two separate ways to one name: the execute file's "F" line and the "S" command. Both must cut
  // "betasystem" to "betasys" before the hex conversion, or delivery would look for a data file
  // under another name.
  EXPECT_EQ(GetMailFileName(x, "alpha", "betasystem") + ".d", data);
}

TEST(UucpRefusal, TextsOfTheRefusalCodes) {
  EXPECT_EQ(RefusalText("SN2"), "Host says: Permission denied! (Send file)");
  EXPECT_EQ(RefusalText("SN8 already"), "Host says: File already received! (Send file)");
  EXPECT_EQ(RefusalText("CN5"), "Host says: File could not be moved into final location! (Send file)");
  EXPECT_EQ(RefusalText("SN"), "Host says: ??? (Send file)");
}

// The logs name an outcome the same way at every layer that passes it up.
TEST(ResultNames, SharedOutcomesHaveOneNameAtEveryLayer) {
  struct Case {
    int value;
    const char* name;
  };
  // clang-format off
  const Case shared[] = {{0, "Ok"},           {10, "UnusableCommand"}, {14, "TooLittleProgress"},
                         {-1, "TimedOut"},    {-2, "RemoteClosed"},    {-3, "TooManyErrors"},
                         {-5, "Cancelled"},   {-6, "CarrierLost"},     {-7, "Unexpected"},
                         {-8, "SocketClosed"}, {-12, "InternalError"},  {99, "Unknown"}};
  // clang-format on
  for (const Case& c : shared) {
    // The names are looked up by number, so the trace tells which one of the table failed.
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(ResultName(static_cast<GResult>(c.value)), c.name);
    // The same number is cast to the three result types in turn, because a layer hands an outcome
    // on by its number. 99 belongs to none of them and must give "Unknown", not an empty or null
    // name.
    EXPECT_STREQ(ResultName(static_cast<SessionResult>(c.value)), c.name);
    EXPECT_STREQ(ResultName(static_cast<TransferResult>(c.value)), c.name);
  }
  EXPECT_STREQ(ResultName(GResult::GotLongData), "GotLongData");
  EXPECT_STREQ(ResultName(GResult::OutOfSequence), "OutOfSequence");
  EXPECT_STREQ(ResultName(SessionResult::RemoteSentData), "RemoteSentData");
  EXPECT_STREQ(ResultName(SessionResult::FilesRefused), "FilesRefused");
  // Here one name covers two readings, so a log line does not claim more than the number can tell.
  EXPECT_STREQ(ResultName(TransferResult::BothHungUp), "RemoteSentData/BothHungUp");
  EXPECT_STREQ(ResultName(TransferResult::Refused), "Refused");
}

}  // namespace
}  // namespace ravenpost
