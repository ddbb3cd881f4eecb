// Robustness: thousands of random and garbled scripts, built from pieces of
// the language and from raw bytes, run against a peer that sends noise. Each
// run must end (a simulated user presses Cancel after a while) with one of
// the defined results, and never crash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scriptharness.h"

namespace ravenpost::test {
namespace {

// clang-format off
const std::vector<std::string> kPieces = {
    "PROC", "ENDPROC", "TRANSMIT", "WAITFOR", "IF", "THEN", "ENDIF", "GOTO", "DELAY", "HALT", "BEEP",
    "UNTIL", "MATCHCASE", ",", "INTEGER", "STRING", "BOOLEAN", "SET ", "WHILE", "GETIP", "L:", "LOOP:",
    "N", "S", "B", "LOOP", "L", "COUNT", "=", "==", "!=", "<=", ">=", "<", ">", "+", "-", "*", "/", "(",
    ")", "\"", "\"login:\"", "\"a b+c\"", "<CR>", "<lf>", "^", "^M", "\\", "\\\"", "\\\\", "\\<", "\\^",
    "$USERID", "$PASSWORD", "$UUCPLOGIN", "$SUCCESS", "$FAILURE", "$", "TRUE", "FALSE", "0", "1", "-1",
    "2", "10", "0.5", "32767", "99999", "99999999999999999999", ":", ";", " ", "  ", "\t", "\xA7",
    "\xA7" "000", "\xA7" "004", "\xA7" "999", "\xA7" "12", std::string(1, '\0'), "\xFF", "\r", "\n"};
// clang-format on

std::string RandomLine(std::mt19937& rng) {
  // Up to seven pieces, and a blank follows only about half of them. Neighbours can therefore grow
  // together, as "LOOP" and ":" do into a label.
  std::uniform_int_distribution<int> count(0, 7);
  // Both ends of the range are included, hence the - 1.
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string line;
  for (int n = count(rng); n > 0; --n) {
    line += kPieces[pick(rng)];
    if (rng() % 2) line += ' ';
  }
  return line;
}

std::string RandomScript(std::mt19937& rng) {
  std::string text;
  // Four scripts in five get the PROC frame, since without it a script usually ends as an open
  // procedure before a command runs.
  bool framed = rng() % 5 != 0;
  if (framed) text += "PROC\r\n";
  for (int n = static_cast<int>(rng() % 25); n > 0; --n) {
    // About one line in ten is raw bytes, at most 39 of them, and these may contain line ends or
    // NUL themselves.
    if (rng() % 10 == 0) {
      for (int k = static_cast<int>(rng() % 40); k > 0; --k) text += static_cast<char>(rng() % 256);
    } else {
      text += RandomLine(rng);
    }
    text += rng() % 8 == 0 ? "\r" : "\r\n";
  }
  if (framed) text += "ENDPROC";
  return text;
}

// The generator is passed by reference and runs on from script to script, so run 100 can be
// repeated only after the 100 runs before it.
void RunOne(std::mt19937& rng, const std::string& text) {
  ScriptHarness h;
  // A third of the runs use a modem line, where a loss is read from the carrier and not from a
  // closed socket.
  h.line.tcp = rng() % 3 != 0;
  if (rng() % 20 == 0) h.context.Line = nullptr;
  for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
    h.line.SendAt(static_cast<double>(rng() % 20), rng() % 2 ? "login: Password:" : RandomLine(rng));
  }
  h.line.OnWait = [&h](FakeLine& line) {
    // The clock ends scripts that wait. A wait of zero seconds leaves the clock where it is, so
    // the count of waits ends the loops that make only such waits.
    if (line.now > 5 || line.waits > 200000) h.context.ScriptCancelled = true;
  };
  WriteBytes(h.dir / "f.scp", text);
  h.context.ScriptPath = h.dir / "f.scp";
  ScriptResult result = RunScript(h.context);
  // The two results are the ends of the enumeration, so the pair of checks accepts only defined
  // values.
  EXPECT_GE(result, ScriptResult::FileMissing);
  EXPECT_LE(result, ScriptResult::IllegalDataType);
  // Noise that the script does not read must not pile up: the buffer may hold at most 131072
  // bytes.
  EXPECT_LE(h.uucp.ReceiveBuffer.size(), 65536u * 2);
}

TEST(ScriptFuzz, RandomScriptsEnd) {
  // A fixed seed repeats the same engine values, but the distributions may turn them into other
  // scripts under another standard library.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 3000; ++i) {
    std::string text = RandomScript(rng);
    SCOPED_TRACE(i);
    RunOne(rng, text);
  }
}

TEST(ScriptFuzz, RawBytesEnd) {
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    // Half of the texts have the opening and half the ending, drawn separately, so frames open at
    // either end occur too.
    std::string text = rng() % 2 ? "PROC\r\n" : "";
    for (int k = static_cast<int>(rng() % 600); k > 0; --k) text += static_cast<char>(rng() % 256);
    if (rng() % 2) text += "\r\nENDPROC";
    SCOPED_TRACE(i);
    RunOne(rng, text);
  }
}

TEST(ScriptFuzz, EndlessLoopsEndOnCancel) {
  // clang-format off
  const char* loops[] = {"PROC\r\nL: GOTO L\r\nENDPROC",
                         "PROC\r\nLOOP:\r\nBEEP\r\nGOTO LOOP\r\nENDPROC",
                         "PROC\r\nSTRING S = \"ab\"\r\nL: S = S + S\r\nGOTO L\r\nENDPROC",
                         "PROC\r\nINTEGER N\r\nA: IF N == 0 THEN\r\nGOTO A\r\nENDIF\r\nENDPROC"};
  // clang-format on
  for (const char* text : loops) {
    ScriptHarness h;
    long waitsAtCancel = 0;
    h.line.OnWait = [&](FakeLine& line) {
      // The clock moves only when the script waits on the line, so the loop must do so now and
      // then or the cancel would not come.
      if (line.now > 2 && !h.context.ScriptCancelled) {
        h.context.ScriptCancelled = true;
        waitsAtCancel = line.waits;
      }
    };
    WriteBytes(h.dir / "loop.scp", text);
    h.context.ScriptPath = h.dir / "loop.scp";
    ScriptResult result = RunScript(h.context);
    // The doubling string stops itself once it grows too long.
    EXPECT_TRUE(result == ScriptResult::TerminatedByUser || result == ScriptResult::CannotSolve) << text;
    // A cancel cannot be reported before second 2, while the string that grew too long may stop
    // its script at any time.
    EXPECT_GE(h.line.now, result == ScriptResult::TerminatedByUser ? 2.0 : 0.0) << text;
    (void)waitsAtCancel;
  }
}

}  // namespace
}  // namespace ravenpost::test
