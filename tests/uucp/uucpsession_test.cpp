// The session's handshake and close against a scripted remote: the exact
// bytes we send, each verdict with its result and log line, the protocol
// choice, and the orderly close with "OOOOOO" twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installation.h"
#include "linepair.h"
#include "uucp/uucpsession.h"

namespace ravenpost {
namespace {

using namespace std::string_literals;

// A handshake string as it stands on the wire, with one NUL; the strings we send carry a second
// one, which the tests add as "\0"s. The `s` suffix matters, since a plain "\0" would turn into an
// empty string. The text is joined on separately because a \x escape swallows any hex digits that
// follow it.
std::string Str(const std::string& text) { return "\x10"s + text + "\0"s; }

// A scripted far end on a simulated clock. `line` points at `wire`, and the callbacks hold `this`,
// so an object of this type must stay where it was built and not be copied.
struct Remote {
  test::ScriptedLine wire;
  UucpLine line{&wire, {}, false};
  HostRecord host;
  std::vector<std::string> log;
  std::vector<std::pair<double, std::string>> writes;
  SessionSinks sinks;
  SessionOptions options;

  // `answers` maps a string we send to what the remote says back.
  explicit Remote(std::vector<std::pair<std::string, std::string>> answers) {
    host.LocalUucpName = "alpha";
    host.RemoteUucpName = "beta";
    host.DialTimeout = 30;
    // A folder that is not there: these tests queue no jobs and expect no files.
    host.SpoolFolder = "/nonexistent-spool";
    sinks.UucpLog = [this](const std::string& text) { log.push_back(text); };
    // Matches whole writes, so a reply comes only if our string goes out in one piece with both
    // NULs. `answers` is captured by value, as the parameter is gone when the callback runs.
    // Replies arrive 0.1 s later on the line's clock.
    wire.OnWrite = [this, answers](const std::string& bytes) {
      writes.emplace_back(wire.Seconds(), bytes);
      for (const auto& [sent, reply] : answers) {
        if (bytes == sent) wire.Deliver(reply, 0.1);
      }
    };
  }
  SessionResult Run() { return UucpTransfer(line, host, options, sinks); }
  bool Logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }
  bool Wrote(const std::string& bytes) const {
    return std::any_of(writes.begin(), writes.end(), [&](const auto& w) { return w.second == bytes; });
  }
  int Count(const std::string& bytes) const {
    return static_cast<int>(
        std::count_if(writes.begin(), writes.end(), [&](const auto& w) { return w.second == bytes; }));
  }
};

TEST(UucpHandshake, StringsWeSendEndInTwoNulBytes) {
  // HandshakeString puts the \x10 in front and one NUL behind; SendBinary adds the second NUL.
  EXPECT_EQ(HandshakeString("Salpha"), "\x10Salpha\0"s);
  test::ScriptedLine wire;
  UucpLine line{&wire, {}, false};
  ASSERT_EQ(SendBinary(line, HandshakeString("OOOOOO")), SessionResult::Ok);
  EXPECT_EQ(wire.written, "\x10OOOOOO\0\0"s);
  wire.SocketClosed = true;
  EXPECT_EQ(SendBinary(line, HandshakeString("Ug")), SessionResult::SocketClosed);
  // Still the nine bytes of the first string, 1 + 6 + 2: on a closed socket nothing is written.
  EXPECT_EQ(wire.written.size(), 9u);
}

TEST(UucpHandshake, WaitBinaryTakesTheTextUpToItsNul) {
  test::ScriptedLine wire;
  UucpLine line{&wire, {}, false};
  wire.Deliver("\x10Shere=be"s);
  // The rest of the first string arrives 2 s later together with the whole of the next. The first
  // call must stop at the NUL and leave "\x10ROK\0" in ReceiveBuffer, from which the second call
  // is served.
  wire.Deliver("ta\0\x10ROK\0"s, 2);
  std::string text;
  ASSERT_EQ(WaitBinary(line, '\0', text, 5), SessionResult::Ok);
  EXPECT_EQ(text, "\x10Shere=beta");
  EXPECT_EQ(line.ReceiveBuffer, "\x10ROK\0"s);
  ASSERT_EQ(WaitBinary(line, '\0', text, 5), SessionResult::Ok);
  EXPECT_EQ(text, "\x10ROK");
  EXPECT_EQ(WaitBinary(line, '\0', text, 5), SessionResult::TimedOut);
  // With nothing left to read, a cancel is told apart from a time-out.
  line.CancelRequested = true;
  EXPECT_EQ(WaitBinary(line, '\0', text, 5), SessionResult::Cancelled);
}

// A remote that greets, accepts and offers "g", then never opens the
// protocol: the opening times out and the session still closes in order.
TEST(UucpHandshake, FailedOpeningClosesInOrderWithOOOOOOTwice) {
  // Both answers come in one delivery, so the session has to take "Pgfti" from what was left
  // behind "ROK". "Ug" gets no answer, which makes the opening of the protocol fail.
  Remote remote({{Str("Salpha") + "\0"s, Str("ROK") + Str("Pgfti")}});
  // The text before the greeting is what a login may leave on the line; it must not end up in the
  // "Got ..." entry.
  remote.wire.Deliver("login ok\r\n" + Str("Shere=beta"));
  EXPECT_EQ(remote.Run(), SessionResult::Ok);
  EXPECT_TRUE(remote.Wrote("\x10Salpha\0\0"s));
  EXPECT_TRUE(remote.Wrote("\x10Ug\0\0"s));
  const std::string bye = "\x10OOOOOO\0\0"s;
  // Stops the test here if the count is wrong, since at[0] and at[1] are read below.
  ASSERT_EQ(remote.Count(bye), 2);
  std::vector<double> at;
  for (const auto& [time, bytes] : remote.writes) {
    if (bytes == bye) at.push_back(time);
  }
  EXPECT_NEAR(at[1] - at[0], 0.2, 1e-6);
  EXPECT_EQ(remote.writes.back().second, bye);  // nothing after the close
  for (const char* line : {"Initial handshake, awaiting 'Shere'", "Got Shere=beta", "Sending Salpha", "got OK",
                           "Error while initiating protocol!", "End of UUCP session", "-----------",
                           "Closing uucp channel...", "UUCP channel closed!"}) {
    EXPECT_TRUE(remote.Logged(line)) << line;
  }
}

// Runs one session per row. `protocol` 0 asks for "g" and 1 for "i", so the offer "Pgfti" is
// answered with "Ug" or "Ui", while "Pfti" has no "g" and gets "UN". In `sentLast`, nullptr means
// that nothing at all was written, not even our name.
TEST(UucpHandshake, VerdictsAndOffers) {
  struct Case {
    const char* greeting;
    const char* verdict;
    const char* offer;
    int protocol;
    SessionResult result;
    const char* logged;
    const char* sentLast;  // our last handshake string, "" when none after "S"
  };
  const Case cases[] = {
      {"Shere=beta", "RLCK", "", 0, SessionResult::CallAgain, "Host reports 'lock' (Already talking to you...)", ""},
      {"Shere=beta", "RCB", "", 0, SessionResult::Refused, "Callback requested - not supported!", ""},
      {"Shere=beta", "RBADSEQ", "", 0, SessionResult::Refused, "Sequence no. error - no support", ""},
      {"Shere=beta", "RLOGIN", "", 0, SessionResult::Refused, "The wrong LOGIN-name is used!", ""},
      {"Shere=beta", "RYou are unknown to me", "", 0, SessionResult::Refused,
       "Remote host does not recognize our local hostname", ""},
      {"Shere=beta", "RWHAT", "", 0, SessionResult::Refused, "Unknown respons", ""},
      {"Shere=beta", "ROKN", "Pgfti", 1, SessionResult::Ok, "got OKN", "Ui"},  // "i" has no implementation: done
      {"Shere", "ROK", "Pgfti", 1, SessionResult::Ok, "Got Shere", "Ui"},      // a bare greeting needs no name
      {"SHERE=BETA", "ROK", "Pgfti", 1, SessionResult::Ok, "Got SHERE=BETA", "Ui"},
      {"Shere=beta", "ROK", "Pfti", 0, SessionResult::Refused, "Selected protocol 'g' is not supported!", "UN"},
      {"Shere=beta", "ROK", "Pgfti", 0, SessionResult::Ok, "Sending Salpha", "Ug"},
      {"Shere=gamma", "ROK", "Pg", 0, SessionResult::Refused, "Wrong host! Expected 'beta' got 'gamma'", nullptr},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.greeting) + "/" + c.verdict + "/" + c.offer;
    std::string answer = Str(c.verdict);
    if (*c.offer) answer += Str(c.offer);
    Remote remote({{Str("Salpha") + "\0"s, answer}});
    remote.host.UucpProtocol = static_cast<std::int16_t>(c.protocol == 1 ? 1 : 0);
    // The "Ug" row gets no packets back, so its opening has to run into the time-out.
    remote.options.UucpTimeout = 1;
    remote.wire.Deliver(Str(c.greeting));
    EXPECT_EQ(remote.Run(), c.result) << name;
    EXPECT_TRUE(remote.Logged(c.logged)) << name << ": " << c.logged;
    // The null case comes first because the next branch dereferences the pointer.
    if (c.sentLast == nullptr) {
      EXPECT_TRUE(remote.writes.empty()) << name;  // not even our name
    } else if (*c.sentLast == '\0') {
      // Our name being the last write shows that neither a protocol choice nor the "OOOOOO" close
      // followed the verdict.
      EXPECT_EQ(remote.writes.back().second, "\x10Salpha\0\0"s) << name;
    } else {
      EXPECT_TRUE(remote.Wrote(Str(c.sentLast) + "\0"s)) << name;
    }
  }
}

TEST(UucpHandshake, SilenceAndAClosedSocketAreWorthAnotherCall) {
  Remote silent({});
  EXPECT_EQ(silent.Run(), SessionResult::CallAgain);
  EXPECT_TRUE(silent.Logged("Timeout..."));
  // The simulated clock starts at 1000, so 30 s of waiting and 1 s of pause end at 1031.
  EXPECT_NEAR(silent.wire.Seconds(), 1000 + 30 + 1, 1e-6);  // the dial timeout, then the end pause

  Remote closed({});
  closed.wire.SocketClosed = true;
  std::vector<std::string> shown;
  closed.sinks.ShowMessage = [&shown](const std::string& text) { shown.push_back(text); };
  EXPECT_EQ(closed.Run(), SessionResult::CallAgain);
  EXPECT_TRUE(closed.Logged("TCP/IP - Socket closed by remote host"));
  // Compared as a whole list, so the message must be shown exactly once.
  EXPECT_EQ(shown, std::vector<std::string>{"TCP/IP - Socket closed by remote host"});
}

// Nine different values, so two counters printed in each other's place would be noticed. The flag
// changes just the third line, which gets "BW" added.
TEST(UucpHandshake, StatisticsBlockLines) {
  UucpStatistics s;
  s.FramingErrors = 1;
  s.ParityErrors = 2;
  s.BreaksReceived = 3;
  s.OverrunErrors = 4;
  s.InBufferOverflows = 5;
  s.RemoteNaks = 6;
  s.LocalNaks = 7;
  s.Retries = 8;
  s.Timeouts = 9;
  const std::vector<std::string> expected = {
      "End of UUCP session",
      "Statistics:",
      "-----------BW",
      "Framingerrors: 1  Parity errors: 2",
      "Breaks received: 3  Overrun errors: 4",
      "InbufferOverflow errors: 5",
      "Number of remote NAK: 6  Number of local NAK: 7",
      "Number of retries: 8  Number of timeout errors: 9",
      "",
  };
  EXPECT_EQ(StatisticsBlock(s, true), expected);
  EXPECT_EQ(StatisticsBlock(s)[2], "-----------");
}

TEST(UucpHandshake, LogsGoToUucpLogWithoutSinks) {
  // Must exist before the settings are touched and the session runs, as uucp.log is read back from
  // its spool folder.
  test::Installation installation;
  Settings().UucpTransferLogg = true;
  test::ScriptedLine wire;
  UucpLine line{&wire, {}, false};
  HostRecord host;
  host.RemoteUucpName = "beta";
  host.DialTimeout = 5;
  // No options and no sinks are passed, so the entries go to the file. The " ; " in front of each
  // text parts it from the date and time.
  EXPECT_EQ(UucpTransfer(line, host), SessionResult::CallAgain);
  const std::string log = test::ReadBytes(installation.Spool("uucp.log"));
  EXPECT_NE(log.find(" ; Initial handshake, awaiting 'Shere'\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" ; Timeout...\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace ravenpost
