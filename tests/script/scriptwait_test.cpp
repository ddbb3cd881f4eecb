// WAITFOR against a fake peer on simulated time: matches with and without
// MATCHCASE, THEN jumps, UNTIL limits, cancels and lost lines, a full login
// with its exact log texts, and the bound on the receive buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "scriptharness.h"

namespace ravenpost::test {
namespace {

// Each test plays a script through ScriptHarness against a fake line whose clock runs on simulated
// seconds. The peer's side is set up before Run, since the script has ended when Run returns:
// SendAt gives bytes for a time, AnswerTo replies to what the script writes, and OnWait can change
// the state during a wait. Where this report is appended, the written bytes ok or fail show how
// WAITFOR ended.
constexpr const char* kReport =
    "IF $SUCCESS THEN\nTRANSMIT \"ok\"\nENDIF\nIF $FAILURE THEN\nTRANSMIT \"fail\"\nENDIF\n";

// Written is the whole output of the script, its own texts first and the report's word last: at
// done and ok give at doneok. It is empty where an error stops the script before the report.
struct WaitCase {
  const char* Name;
  std::vector<std::pair<double, std::string>> Peer;
  std::string Text;  // put between PROC and the report
  ScriptResult Result;
  const char* Written;
};

// The limit may be a fraction: x comes at 0.7, after the limit of 0.5, and is missed. Authenticate
// contains the letters of THEN, which must not be taken for the keyword.
TEST(WaitFor, MatchesLimitsAndJumps) {
  // clang-format off
  const WaitCase cases[] = {
      {"no match until limit", {}, "WAITFOR \"login:\" UNTIL 10", ScriptResult::Done, "fail"},
      {"case ignored", {{1, "LOGIN:"}}, "WAITFOR \"login:\" UNTIL 5", ScriptResult::Done, "ok"},
      {"MATCHCASE wrong case", {{1, "LOGIN:"}}, "WAITFOR \"login:\", MATCHCASE UNTIL 5", ScriptResult::Done, "fail"},
      {"MATCHCASE right case", {{1, "login:"}}, "WAITFOR \"login:\", MATCHCASE UNTIL 5", ScriptResult::Done, "ok"},
      {"MATCHCASE text holding THEN", {{1, "Authenticate"}}, "WAITFOR \"Authenticate\", MATCHCASE UNTIL 5",
       ScriptResult::Done, "ok"},
      {"MATCHCASE without comma", {}, "WAITFOR \"x\" MATCHCASE", ScriptResult::CommaMissing, ""},
      {"split over two pieces", {{1, "lo"}, {2, "gin:"}}, "WAITFOR \"login:\" UNTIL 5", ScriptResult::Done, "ok"},
      {"fraction of a second", {{0.7, "x"}}, "WAITFOR \"x\" UNTIL 0.5", ScriptResult::Done, "fail"},
      {"variable ignores case", {{1, "hello JOE"}}, "WAITFOR $USERID UNTIL 5", ScriptResult::Done, "ok"},
      {"empty text is found at once", {}, "WAITFOR \"\" UNTIL 5", ScriptResult::Done, "ok"},
      {"THEN jumps when found", {{1, "ok"}},
       "WAITFOR \"ok\" THEN DONE UNTIL 5\nTRANSMIT \"skipped\"\nDONE:\nTRANSMIT \"at done\"", ScriptResult::Done, "at doneok"},
      {"THEN does not jump when missed", {},
       "WAITFOR \"ok\" THEN DONE UNTIL 1\nTRANSMIT \"missed\"\nDONE:", ScriptResult::Done, "missedfail"},
      {"THEN a number", {}, "WAITFOR \"ok\" THEN 5 UNTIL 1", ScriptResult::IllegalLabel, ""},
      {"THEN bad expression", {}, "WAITFOR \"ok\" THEN 5/0", ScriptResult::CannotSolve, ""},
      {"a number awaited", {}, "WAITFOR 5", ScriptResult::IllegalDataType, ""},
      {"bad expression awaited", {}, "WAITFOR ABC UNTIL 1", ScriptResult::CannotSolve, ""},
  };
  // clang-format on
  for (const WaitCase& c : cases) {
    ScriptHarness h;
    for (const auto& [at, bytes] : c.Peer) h.line.SendAt(at, bytes);
    EXPECT_EQ(h.Run("PROC\n" + c.Text + "\n" + kReport + "ENDPROC"), c.Result) << c.Name;
    EXPECT_EQ(h.line.written, c.Written) << c.Name;
  }
}

TEST(WaitFor, UntilTenSecondsOnASilentPeer) {
  ScriptHarness h;
  EXPECT_EQ(h.Run(std::string("PROC\nWAITFOR \"login:\" UNTIL 10\n") + kReport + "ENDPROC"), ScriptResult::Done);
  EXPECT_EQ(h.line.written, "fail");
  EXPECT_GE(h.line.now, 10.0);
  EXPECT_LT(h.line.now, 10.5);
  EXPECT_LT(h.line.waits, 60);  // a few wake-ups a second, no spinning
  EXPECT_TRUE(h.Logged("Failure, buffer contains: "));
}

TEST(WaitFor, WithoutUntilWaitsForTheText) {
  ScriptHarness h;
  h.line.SendAt(100, "login:");
  EXPECT_EQ(h.Run(std::string("PROC\nWAITFOR \"login:\"\n") + kReport + "ENDPROC"), ScriptResult::Done);
  EXPECT_EQ(h.line.written, "ok");
  EXPECT_GE(h.line.now, 100.0);
  // One wake-up each quarter second makes 400 in 100 seconds; 20 more are allowed.
  EXPECT_LT(h.line.waits, 100 / 0.25 + 20);
}

TEST(WaitFor, CancelEndsTheRun) {
  for (bool transportFlag : {false, true}) {
    ScriptHarness h;
    // The flag is raised from inside the wait at second 5, and the run must end before second 6
    // without reaching TRANSMIT.
    h.line.OnWait = [&](FakeLine& line) {
      if (line.now < 5) return;
      if (transportFlag) h.uucp.CancelRequested = true;
      else h.context.ScriptCancelled = true;
    };
    EXPECT_EQ(h.Run("PROC\nWAITFOR \"never\"\nTRANSMIT \"x\"\nENDPROC"), ScriptResult::TerminatedByUser);
    EXPECT_EQ(h.line.written, "");
    EXPECT_LT(h.line.now, 6.0);
  }
}

TEST(WaitFor, ClosedSocketEndsAnUnlimitedWait) {
  ScriptHarness h;
  h.line.SendAt(1, "partial");
  h.line.OnWait = [](FakeLine& line) {
    if (line.now >= 3) line.closed = true;
  };
  // A lost line counts as a missed match, not as an error of the run: the script goes on to its
  // end and gives Done, and the log keeps what had come in.
  EXPECT_EQ(h.Run("PROC\nWAITFOR \"never\"\nENDPROC"), ScriptResult::Done);
  EXPECT_TRUE(h.Logged("Failure, buffer contains: partial"));
  EXPECT_LT(h.line.now, 4.0);
}

TEST(WaitFor, RestOfTheInputStaysForTheSession) {
  ScriptHarness h;
  h.uucp.ReceiveBuffer = "CONNECT 9600\r\n";
  h.line.SendAt(1, "xx login: rest");
  EXPECT_EQ(h.Run("PROC\nWAITFOR \"login:\" UNTIL 5\nENDPROC"), ScriptResult::Done);
  // Everything up to the colon of the match is gone, the CONNECT line from before the run
  // included; the blank after it is kept.
  EXPECT_EQ(h.uucp.ReceiveBuffer, " rest");
}

TEST(WaitFor, FloodKeepsTheBufferBounded) {
  ScriptHarness h;
  for (int i = 0; i < 2000; ++i) h.line.SendAt(0.01 * i, std::string(1000, 'x'));
  // Two million bytes without a match have come by now, so old ones must be dropped. The prompt is
  // split, lo at 30 and gin: at 31, so the dropping must spare the newest bytes.
  h.line.SendAt(30, "...lo");
  h.line.SendAt(31, "gin: after");
  std::size_t largest = 0;
  h.line.OnWait = [&](FakeLine&) { largest = std::max(largest, h.uucp.ReceiveBuffer.size()); };
  EXPECT_EQ(h.Run(std::string("PROC\nWAITFOR \"login:\" UNTIL 60\n") + kReport + "ENDPROC"), ScriptResult::Done);
  EXPECT_EQ(h.line.written, "ok");
  // The size is read during a wait, so one piece of 1000 bytes is allowed on top of the 65536.
  EXPECT_LE(largest, 65536u + 1000u);
  EXPECT_EQ(h.uucp.ReceiveBuffer, " after");
}

TEST(WaitFor, LoginTranscriptAndLogs) {
  ScriptHarness h;
  h.line.SendAt(1, "\r\nremote login: ");
  h.line.AnswerTo("nuucp\r", "Password:\r\nMOTD");
  // S is no hex digit, so the escape ends after 10. No WAITFOR follows the password, and this
  // answer shows neither in the buffer nor in the logs below.
  h.line.AnswerTo("uupass\r", "\x10Shere=remote");
  const char* script = "PROC\n"
                       "; log in to the remote\n"
                       "WAITFOR \"login:\" UNTIL 30\n"
                       "IF $FAILURE THEN\n"
                       "HALT\n"
                       "ENDIF\n"
                       "TRANSMIT $UUCPLOGIN + \"<CR>\"\n"
                       "WAITFOR \"password:\" UNTIL 30\n"
                       "TRANSMIT $UUCPPASSWORD + \"<CR>\"\n"
                       "ENDPROC\n";
  EXPECT_EQ(h.Run(script), ScriptResult::Done);
  // The password goes out in full here, while both logs below show asterisks in its place.
  EXPECT_EQ(h.line.written, "nuucp\ruupass\r");
  EXPECT_EQ(h.uucp.ReceiveBuffer, "\r\nMOTD");
  const std::vector<std::string> log = {"",
                                        "Script started",
                                        "Waiting for :\"LOGIN:\"",
                                        "Found: LOGIN:",
                                        "Transmitted :nuucp\r",
                                        "Waiting for :\"PASSWORD:\"",
                                        "Found: PASSWORD:",
                                        "Transmitted :********\r",
                                        "Script ended"};
  EXPECT_EQ(h.log, log);
  using Entry = std::pair<std::string, std::string>;
  // The received entries hold whole pieces as they came, with MOTD behind the match, not just the
  // awaited text.
  const std::vector<Entry> com = {{"Script-data received:(Waitfor cmd)", "\r\nremote login: "},
                                  {"Script-data written to com:(Transmit cmd)", "nuucp\r"},
                                  {"Script-data received:(Waitfor cmd)", "Password:\r\nMOTD"},
                                  {"Script-data written to com:(Transmit cmd)", "********\r"}};
  EXPECT_EQ(h.com, com);
}

TEST(WaitFor, MatchCaseLogsTheTextAsWritten) {
  ScriptHarness h;
  h.line.SendAt(1, "Login:");
  EXPECT_EQ(h.Run("PROC\nWAITFOR \"Login:\" , MATCHCASE UNTIL 3\nENDPROC"), ScriptResult::Done);
  // With MATCHCASE the text keeps its case; without it the log shows capitals, as LOGIN: in the
  // transcript test.
  EXPECT_TRUE(h.Logged("Waiting for :\"Login:\""));
  EXPECT_TRUE(h.Logged("Found: Login:"));
}

TEST(WaitFor, CancelBeforeTheRunGivesFour) {
  ScriptHarness h;
  h.uucp.CancelRequested = true;
  h.context.ScriptCancelled = true;  // cleared by the run; the transport's flag stays
  EXPECT_EQ(h.Run("PROC\nTRANSMIT \"x\"\nENDPROC"), ScriptResult::TerminatedByUser);
  EXPECT_FALSE(h.context.ScriptCancelled);
  EXPECT_EQ(h.line.written, "");
}

// No bytes are sent, so the limit of 30 simulated seconds passes, $FAILURE holds and HALT ends the
// run with its own result instead of Done.
TEST(WaitFor, HaltWhenTheLoginPromptNeverComes) {
  ScriptHarness h;
  EXPECT_EQ(h.Run("PROC\nWAITFOR \"login:\" UNTIL 30\nIF $FAILURE THEN\nHALT\nENDIF\nTRANSMIT \"x\"\nENDPROC"),
            ScriptResult::Halt);
  EXPECT_EQ(h.line.written, "");
}

}  // namespace
}  // namespace ravenpost::test
