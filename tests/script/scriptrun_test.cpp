// Whole scripts run against the fake line: the file format, labels and
// loops, IF blocks, declarations, the commands and their error numbers, and
// the exact script.log and com.log texts of a login.
#include <gtest/gtest.h>

#include <string>

#include "scriptharness.h"

namespace ravenpost::test {
namespace {

// Text uses LF, which the harness turns into CR LF before saving. Written is everything the script
// sent, compared byte for byte, and Name only serves the failure message.
struct ScriptCase {
  const char* Name;
  const char* Text;
  ScriptResult Result;
  const char* Written;
};

// Some rows pin down rules that are easy to break. Quoted text in TRANSMIT keeps its case, but
// text assigned to a variable or standing behind a label is upper-cased. Only the first $ name of
// a line is replaced. A second declaration does not reset a variable: N starts at 5, becomes 1,
// and "INTEGER N = 9" leaves it at 1. A label is a variable holding a line number, so "L = 500"
// sends GOTO out of the script.
TEST(RunScript, ResultsAndBytesWritten) {
  // clang-format off
  const ScriptCase cases[] = {
      {"lower-case proc", "proc\nendproc", ScriptResult::Done, ""},
      {"no ENDPROC", "PROC\nTRANSMIT \"x\"", ScriptResult::OpenProcedure, ""},
      {"no PROC", "TRANSMIT \"x\"\nENDPROC", ScriptResult::OpenProcedure, ""},
      {"empty file", "", ScriptResult::OpenProcedure, ""},
      {"comment cuts quotes", "PROC\nTRANSMIT \"a;b\"\nENDPROC", ScriptResult::Done, "a"},
      {"comment lines and TABs", "; head\nPROC\n\tTRANSMIT\t\"x\" ; note\n   ;\nENDPROC", ScriptResult::Done, "x"},
      {"case kept in TRANSMIT", "PROC\nTRANSMIT \"Hello<CR>\"\nENDPROC", ScriptResult::Done, "Hello\r"},
      {"carets", "PROC\nTRANSMIT \"^m^M^J\"\nENDPROC", ScriptResult::Done, "\r\r\n"},
      {"only the first variable name", "PROC\nTRANSMIT $USERID + \"<CR>\" + $UUCPLOGIN\nENDPROC", ScriptResult::Done, "joe\r$UUCPLOGIN"},
      {"password as is", "PROC\nTRANSMIT $PASSWORD\nENDPROC", ScriptResult::Done, "se cr+et"},
      {"label loop",
       "PROC\nINTEGER N = 0\nLOOP:\nN = N + 1\nTRANSMIT \"x\"\nIF N < 3 THEN\nGOTO LOOP\nENDIF\n"
       "TRANSMIT \"done\"\nENDPROC",
       ScriptResult::Done, "xxxdone"},
      {"label before a command", "PROC\nINTEGER I = 2\nAGAIN: TRANSMIT \"y\"\nI = I - 1\nIF I > 0 THEN\n"
       "GOTO AGAIN\nENDIF\nENDPROC", ScriptResult::Done, "YY"},
      {"IF false goes to ENDIF", "PROC\nINTEGER N = 1\nIF N == 2 THEN\nTRANSMIT \"in\"\nENDIF\nTRANSMIT \"after\"\nENDPROC",
       ScriptResult::Done, "after"},
      {"IF true runs the block", "PROC\nINTEGER N = 2\nIF N == 2 THEN\nTRANSMIT \"in\"\nENDIF\nENDPROC", ScriptResult::Done, "in"},
      {"string variable", "PROC\nSTRING Who = \"Anna\"\nTRANSMIT Who + \"!\"\nENDPROC", ScriptResult::Done, "Anna!"},
      {"assignment upper-cases", "PROC\nSTRING W = \"a\"\nW = \"bc\"\nTRANSMIT W\nENDPROC", ScriptResult::Done, "BC"},
      {"undeclared assignment does nothing", "PROC\nFOO = 3\nTRANSMIT \"k\"\nENDPROC", ScriptResult::Done, "k"},
      {"declaration not executed", "PROC\nINTEGER N = 5\nN = 1\nINTEGER N = 9\nIF N == 1 THEN\nTRANSMIT \"one\"\nENDIF\nENDPROC",
       ScriptResult::Done, "one"},
      {"BEEP with letters", "PROC\nBEEPS\nENDPROC", ScriptResult::Done, ""},
      {"HALT", "PROC\nTRANSMIT \"a\"\nHALT\nTRANSMIT \"b\"\nENDPROC", ScriptResult::Halt, "a"},
      {"GOTO a number", "PROC\nGOTO 1\nENDPROC", ScriptResult::IllegalGoto, ""},
      {"GOTO unknown short name", "PROC\nGOTO XY\nENDPROC", ScriptResult::IllegalGoto, ""},
      {"GOTO unknown long name", "PROC\nGOTO NOWHERE\nENDPROC", ScriptResult::CannotSolve, ""},
      {"GOTO a moved label", "PROC\nL:\nL = 500\nGOTO L\nENDPROC", ScriptResult::IllegalGoto, ""},
      {"SET", "PROC\nSET X = 1\nENDPROC", ScriptResult::NotSupported, ""},
      {"WHILE", "PROC\nWHILE 1\nENDPROC", ScriptResult::NotSupported, ""},
      {"ENDWHILE", "PROC\nENDWHILE\nENDPROC", ScriptResult::NotSupported, ""},
      {"GETIP", "PROC\nGETIP\nENDPROC", ScriptResult::NotSupported, ""},
      {"declaration without name", "PROC\nINTEGER\nENDPROC", ScriptResult::DeclarationError, ""},
      {"declaration name missing", "PROC\nSTRING = \"x\"\nENDPROC", ScriptResult::DeclarationError, ""},
      {"label without name", "PROC\n:\nENDPROC", ScriptResult::IllegalLabel, ""},
      {"label without name before text", "PROC\n:X Y\nENDPROC", ScriptResult::IllegalLabel, ""},
      {"TRANSMIT a number", "PROC\nTRANSMIT 5\nENDPROC", ScriptResult::IllegalLabel, ""},
      {"TRANSMIT bad arithmetic", "PROC\nTRANSMIT 5/0\nENDPROC", ScriptResult::CannotSolve, ""},
      {"assignment without =", "PROC\nINTEGER N\nN 5\nENDPROC", ScriptResult::CannotSolve, ""},
      {"DELAY a text", "PROC\nDELAY \"x\"\nENDPROC", ScriptResult::WrongDataType, ""},
      {"DELAY bad", "PROC\nDELAY 1/0\nENDPROC", ScriptResult::CannotSolve, ""},
      {"IF without ENDIF", "PROC\nINTEGER N\nIF N == 0 THEN\nENDPROC", ScriptResult::EndifMissing, ""},
      {"IF without THEN", "PROC\nINTEGER N\nIF N == 0\nENDIF\nENDPROC", ScriptResult::ThenMissing, ""},
      {"nested IF", "PROC\nINTEGER N\nIF N == 0 THEN\nIF N == 0 THEN\nENDIF\nENDIF\nENDPROC", ScriptResult::NestedIf, ""},
      {"IF mixed types", "PROC\nINTEGER N\nSTRING S\nIF N == S THEN\nENDIF\nENDPROC", ScriptResult::TypesMixed, ""},
      {"IF two constants", "PROC\nIF 1 == 1 THEN\nENDIF\nENDPROC", ScriptResult::CannotSolve, ""},
      {"stray token mark", "PROC\n\xA7" "77 = 1\nENDPROC", ScriptResult::CannotSolve, ""},
      {"stray token mark in TRANSMIT", "PROC\nTRANSMIT \"\xA7\"\nENDPROC", ScriptResult::CannotSolve, ""},
  };
  // clang-format on
  for (const ScriptCase& c : cases) {
    // A new harness for each row, because written and the log only grow.
    ScriptHarness h;
    EXPECT_EQ(h.Run(c.Text), c.Result) << c.Name;
    EXPECT_EQ(h.line.written, c.Written) << c.Name;
  }
}

TEST(RunScript, MissingFile) {
  ScriptHarness h;
  int beeps = 0;
  std::string box;
  // The harness is silent by default; the box and the beep appear only with this switched off.
  h.context.SilentMode = false;
  h.context.Beep = [&] { ++beeps; };
  h.context.ShowCriticalBox = [&](const std::string& text) { box = text; };
  // The path is set by hand because Run would create the file first.
  h.context.ScriptPath = h.dir / "none.scp";
  EXPECT_EQ(RunScript(h.context), ScriptResult::FileMissing);
  // The list is compared whole, so "Script started" must not appear for a file that cannot be
  // read.
  EXPECT_EQ(h.log, (std::vector<std::string>{"Scriptfile is missing"}));
  EXPECT_EQ(box, "Scriptfile is missing");
  EXPECT_EQ(beeps, 1);
}

TEST(RunScript, OpenProcedureLogsOnlyTheStart) {
  ScriptHarness h;
  EXPECT_EQ(h.Run("PROC\nTRANSMIT \"x\""), ScriptResult::OpenProcedure);
  // An empty entry precedes each start as a separator. There is no "Script ended", since the
  // missing ENDPROC stops the run before its first command.
  EXPECT_EQ(h.log, (std::vector<std::string>{"", "Script started"}));
}

TEST(RunScript, LineEndsAreCrLfCrOrLf) {
  // Scripts come from any editor: CR LF, CR alone and LF alone each end a
  // line, and a CR LF pair ends only one.
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"CR LF", "PROC\r\nTRANSMIT \"a\"\r\n\r\nTRANSMIT \"b\"\r\nENDPROC\r\n"},
      {"CR", "PROC\rTRANSMIT \"a\"\rTRANSMIT \"b\"\rENDPROC"},
      {"LF", "PROC\nTRANSMIT \"a\"\n\nTRANSMIT \"b\"\nENDPROC\n"},
      {"mixed", "PROC\nTRANSMIT \"a\"\r\n\tTRANSMIT \"b\" ; x\rENDPROC\n"},
      {"LF CR", "PROC\n\rTRANSMIT \"a\"\n\rTRANSMIT \"b\"\n\rENDPROC"},
  };
  for (const Case& c : cases) {
    ScriptHarness h;
    // Written directly, because Run would turn each LF into CR LF and hide the difference under
    // test. In the row with LF CR the CR ends an additional, empty line, which has no effect.
    WriteBytes(h.dir / "ends.scp", c.text);
    h.context.ScriptPath = h.dir / "ends.scp";
    EXPECT_EQ(RunScript(h.context), ScriptResult::Done) << c.name;
    EXPECT_EQ(h.line.written, "ab") << c.name;
  }
}

TEST(RunScript, OversizedFilesAreRefused) {
  std::string many = "PROC\n";
  for (int i = 0; i < 1000; ++i) many += "BEEP\n";
  ScriptHarness h;
  // PROC, 1000 times BEEP and ENDPROC make 1002 lines, one more than is accepted.
  EXPECT_EQ(h.Run(many + "ENDPROC"), ScriptResult::OpenProcedure);  // 1002 lines
  // Five characters are the last "BEEP" with its LF, which leaves 1001 lines.
  many.erase(many.size() - 5);
  EXPECT_EQ(h.Run(many + "ENDPROC"), ScriptResult::Done);  // 1001 lines
  // A single line that is too long is refused with the same result as too many lines.
  EXPECT_EQ(h.Run("PROC\nTRANSMIT \"" + std::string(5000, 'x') + "\"\nENDPROC"), ScriptResult::OpenProcedure);
}

TEST(RunScript, TooManySymbolsIsADeclarationError) {
  std::string text = "PROC\n";
  // The first variable of a script is number 004, as the overflow test below shows, so the 997th
  // would be number 1000 and no longer fit the three digits of a token.
  for (int i = 0; i < 997; ++i) text += "INTEGER V" + std::to_string(i) + "\n";
  ScriptHarness h;
  EXPECT_EQ(h.Run(text + "ENDPROC"), ScriptResult::DeclarationError);
}

TEST(RunScript, OverflowEndsWithErrorSixLine) {
  ScriptHarness h;
  // 30000 is accepted but the sum of 40000 is not. The result is the one of a cancelled script
  // although nobody cancelled, so only the log tells the two apart.
  EXPECT_EQ(h.Run("PROC\nINTEGER N = 30000\nN = N + 10000\nENDPROC"), ScriptResult::TerminatedByUser);
  // The line is logged as the interpreter holds it, with N replaced by its token. The literal is
  // split because a hex escape would otherwise take the digits behind it as its own.
  EXPECT_EQ(h.log.back(), "Error 6 in script, line:\xA7"
                          "004 = \xA7"
                          "004 + 10000");
  EXPECT_FALSE(h.Logged("Script ended"));
  // A second harness keeps the two logs apart.
  ScriptHarness d;
  EXPECT_EQ(d.Run("PROC\nINTEGER N = 40000\nENDPROC"), ScriptResult::TerminatedByUser);
  // The declaration fails while names are still being collected, so the line appears with its name
  // and not with a token.
  EXPECT_EQ(d.log.back(), "Error 6 in script, line:INTEGER N = 40000");
}

TEST(RunScript, HaltLogsTheEnd) {
  ScriptHarness h;
  EXPECT_EQ(h.Run("PROC\nHALT\nENDPROC"), ScriptResult::Halt);
  // HALT counts as a regular end and is logged like one, unlike the overflow above.
  EXPECT_EQ(h.log, (std::vector<std::string>{"", "Script started", "Script ended"}));
}

TEST(RunScript, LongNamesAreOverwrittenInPlace) {
  std::vector<std::string> shown;
  ScriptHarness h;
  h.context.ShowMessageLine = [&](const std::string& text) { shown.push_back(text); };
  // "Count" has five letters and its token four characters, so one blank fills the gap:
  // "Count=Count*2" becomes token, blank, "=", token, blank, "*2". The blanks must not disturb the
  // arithmetic, and 3 * 2 still satisfies the IF.
  EXPECT_EQ(h.Run("PROC\nINTEGER Count = 3\nCount=Count*2\nIF Count == 6 THEN\nTRANSMIT \"six\"\nENDIF\nENDPROC"),
            ScriptResult::Done);
  EXPECT_EQ(h.line.written, "six");
  // Guards the index below; entry 2 is the assignment, the third line of the script.
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[2], "\xA7"
                      "004 =\xA7"
                      "004 *2");
}

TEST(RunScript, DelayWaitsOnTheLineClock) {
  ScriptHarness h;
  EXPECT_EQ(h.Run("PROC\nDELAY 3\nTRANSMIT \"late\"\nENDPROC"), ScriptResult::Done);
  EXPECT_GE(h.line.now, 3.0);
  EXPECT_LT(h.line.now, 3.5);
  // Fewer than 40 waits for three seconds means that the delay sleeps in slices and does not poll.
  EXPECT_LT(h.line.waits, 40);
}

TEST(RunScript, DelayEndsOnCancel) {
  ScriptHarness h;
  h.line.OnWait = [&](FakeLine& line) {
    if (line.now >= 2) h.context.ScriptCancelled = true;
  };
  // The cancel comes at second 2 and must take effect before second 3, so a long delay has to look
  // for it between slices. The TRANSMIT behind it must not run.
  EXPECT_EQ(h.Run("PROC\nDELAY 1000\nTRANSMIT \"no\"\nENDPROC"), ScriptResult::TerminatedByUser);
  EXPECT_LT(h.line.now, 3.0);
  EXPECT_EQ(h.line.written, "");
}

TEST(RunScript, TransmitOnAClosedSocketSendsNothing) {
  ScriptHarness h;
  h.line.closed = true;
  // A line that is already closed is no script error, so the result is still Done, and com.log
  // gets no entry for bytes that were not sent.
  EXPECT_EQ(h.Run("PROC\nTRANSMIT \"x\"\nENDPROC"), ScriptResult::Done);
  EXPECT_EQ(h.line.written, "");
  EXPECT_TRUE(h.com.empty());
}

TEST(RunScript, LostLineGivesZeroEvenAfterAnError) {
  ScriptHarness h;
  // With tcp off the fake line reports its loss through the carrier.
  h.line.tcp = false;
  h.line.carrier = false;
  // HALT alone would give Halt; the lost line takes precedence and turns the result into Done.
  EXPECT_EQ(h.Run("PROC\nHALT\nENDPROC"), ScriptResult::Done);
  EXPECT_TRUE(h.Logged("Script ended"));
}

TEST(RunScript, RunsWithoutALine) {
  ScriptHarness h;
  // A null line is allowed: sending, waiting for text and delaying are all passed over, and the
  // script reaches its end.
  h.context.Line = nullptr;
  EXPECT_EQ(h.Run("PROC\nTRANSMIT \"x\"\nWAITFOR \"y\"\nDELAY 5\nENDPROC"), ScriptResult::Done);
}

TEST(RunScript, ErrorTexts) {
  EXPECT_EQ(ScriptErrorText(1), "Open procedure");
  EXPECT_EQ(ScriptErrorText(2), "Variabel declaration error");
  EXPECT_EQ(ScriptErrorText(14), "Nested loops or IF-THEN is not allowed");
  EXPECT_EQ(ScriptErrorText(16), "Illegal data type");
  // Numbers outside the error range, here 0 below it and 17 above it, give an empty text.
  EXPECT_EQ(ScriptErrorText(0), "");
  EXPECT_EQ(ScriptErrorText(17), "");
}

TEST(RunScript, SetScriptVariablesTrimsPadding) {
  ScriptContext context;
  // The length 4 is needed to get the two NULs into the string, as a plain literal would end at
  // the first. Trailing NULs are cut off just like trailing blanks.
  SetScriptVariables(context, {"joe   ", std::string("pw\0\0", 4), "uu ", "up", "remote  ", "local"});
  EXPECT_EQ(context.Variables.UserId, "joe");
  EXPECT_EQ(context.Variables.Password, "pw");
  EXPECT_EQ(context.Variables.UucpLogin, "uu");
  EXPECT_EQ(context.Variables.RemoteHostName, "remote");
}

}  // namespace
}  // namespace ravenpost::test
