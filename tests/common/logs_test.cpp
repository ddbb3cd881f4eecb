// Log line forms and the error epilogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "common/logs.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;
using test::ReadBytes;

// An empty text writes a bare CR LF without date or time. The match covers the whole file, so an
// extra byte fails.
TEST(Logs, EventLinesAndEmptyLines) {
  Installation inst;
  LogEvent("hello");
  LogEvent("");
  std::string text = ReadBytes(inst.Spool("events.log"));
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d-\d\d-\d{4} ; \d\d:\d\d:\d\d ; hello\r\n\r\n)"))) << text;
}

// A writer that is switched off must not even create its file, so the test looks for the file and
// not for its contents.
TEST(Logs, SwitchedLogsWriteNothingWhenOff) {
  Installation inst;
  LogMail("m");
  UucpLog("u");
  LogScript("s");
  ComLog("c", "data");
  for (const char* name : {"mail.log", "uucp.log", "script.log", "com.log"})
    EXPECT_FALSE(test::Exists(inst.Spool(name))) << name;
  Settings().MailLogging = true;
  LogMail("m");
  EXPECT_TRUE(test::Exists(inst.Spool("mail.log")));
}

// One session's request lines as its log shows them, in order: the mask
// carries over from an AUTH to the lines that answer it.
TEST(Logs, RequestMaskHidesPasswordsAndCredentials) {
  // Order matters here. After "AUTH LOGIN" the two unknown lines are taken as answers and hidden;
  // the known QUIT ends that, so the unknown "garbage" line after it shows in full. The bare
  // "AUTH" starts it again, which hides even "*".
  const struct {
    const char* line;
    const char* verb;
    bool known;
    const char* shown;
  } session[] = {
      {"USER anna", "USER", true, "USER anna"},
      {"PASS secret", "PASS", true, "PASS <password>   "},
      {"AUTH PLAIN AGFubmEAc2VjcmV0", "AUTH", false, "AUTH PLAIN <credentials>"},
      {"NOOP", "NOOP", true, "NOOP"},
      {"AUTH LOGIN", "AUTH", false, "AUTH LOGIN"},
      {"YW5uYQ==", "YW5U", false, "<credentials>"},
      {"c2VjcmV0", "C2VJ", false, "<credentials>"},
      {"QUIT", "QUIT", true, "QUIT"},
      {"garbage after a command", "GARB", false, "garbage after a command"},
      {"auth   c2VjcmV0 more", "AUTH", false, "AUTH <credentials>"},  // no mechanism name
      {"AUTH", "AUTH", false, "AUTH"},
      {"*", "*", false, "<credentials>"},
  };
  // One mask serves the whole session; a new one per line would forget the AUTH and show the
  // answers.
  RequestMask mask;
  for (const auto& c : session) {
    EXPECT_EQ(mask.Shown(c.line, c.verb, c.known), c.shown) << c.line;
    // Hidden tells whether the line just shown had something replaced, so it must be asked after
    // Shown for the same line.
    EXPECT_EQ(mask.Hidden(), std::string(c.shown) != c.line && std::string(c.shown) != "AUTH LOGIN") << c.line;
  }
}

// A flood of refusals writes one line a minute with the count since the
// last one; a quiet server writes nothing.
TEST(Logs, RefusalsAreReportedOnceAMinuteWithTheirCount) {
  Installation inst;
  Process().ErrorProgram = "SMTP server";
  RefusalReport report("Dropgate_Accept");
  const RefusalReport::Clock::time_point start{};
  // Times are handed in, so the minutes pass without waiting.
  auto at = [&](int seconds) { return start + std::chrono::hours(1) + std::chrono::seconds(seconds); };
  auto lines = [&] {
    std::vector<std::string> out;
    std::string log = test::Exists(inst.Spool("ravenpost.log")) ? ReadBytes(inst.Spool("ravenpost.log")) : "";
    // The one group captures the count, the only part of a line that varies apart from its stamp.
    std::regex line(R"(\S+ ; \S+ ; SMTP server ; Dropgate_Accept ; 0 ; )"
                    R"(Connections refused, every session in use: (\d+) ; Ravenpost continues\.\.\.\r\n)");
    for (std::sregex_iterator i(log.begin(), log.end(), line), end; i != end; ++i) out.push_back((*i)[1]);
    // Nothing else is written.
    EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), out.size()) << log;
    return out;
  };
  report.Tick(at(0));
  EXPECT_EQ(lines(), std::vector<std::string>{});
  // The seconds run from 0 to 58 over and over, so all 5000 fall within the first minute: one is
  // written at once and 4999 are held.
  for (int i = 0; i < 5000; ++i) report.Refused(at(i % 59));  // the first at once, the rest counted
  report.Tick(at(59));
  EXPECT_EQ(lines(), std::vector<std::string>{"1"});
  // Sixty seconds after the first line the held count is written, and a new minute starts from
  // here.
  report.Tick(at(60));  // their minute is over
  EXPECT_EQ(lines(), (std::vector<std::string>{"1", "4999"}));
  report.Refused(at(90));
  report.Refused(at(100));
  // Only 59 seconds have passed since the line at 60, so the refusals at 90 and 100 stay held.
  report.Tick(at(119));
  EXPECT_EQ(lines().size(), 2u);
  // The refusal itself triggers the line, without a Tick: 90, 100 and 125 make 3.
  report.Refused(at(125));  // past the minute: written with those before it
  EXPECT_EQ(lines(), (std::vector<std::string>{"1", "4999", "3"}));
  // Nothing is held, so a Tick long past the minute writes no line with a zero count.
  report.Tick(at(500));
  EXPECT_EQ(lines().size(), 3u);
  report.Refused(at(600));  // after a quiet spell: at once
  EXPECT_EQ(lines(), (std::vector<std::string>{"1", "4999", "3", "1"}));
}

// Empty texts keep their separators, so a reader splitting at " ; " still finds the number in the
// fifth field.
TEST(Logs, ErrorLineHasSevenFields) {
  Installation inst;
  Process().ErrorProgram = "SMTP server";
  ReportError(53, "", "", "");
  std::string line = ReadBytes(inst.Spool("ravenpost.log"));
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\S+ ; \S+ ; SMTP server ;  ; 53 ;  ; \r\n)"))) << line;
}

TEST(Logs, EpilogueReportsLocationProcedureAndGoesOn) {
  Installation inst;
  Process().ErrorLocation = 118;
  // Guarded catches the error, logs it and returns the fallback -4 in place of the callable's
  // result. The fourth field joins the location, the error's text and the procedure name; the
  // error's number follows in its own field.
  int result = Guarded("Proc:Sample", -4, []() -> int { throw FileError(70, "Permission denied"); });
  EXPECT_EQ(result, -4);
  std::string line = ReadBytes(inst.Spool("ravenpost.log"));
  EXPECT_NE(line.find(" ; Ravenpost ; 118 Permission denied Proc:Sample ; 70 ; Unexpected error ; "
                      "Ravenpost continues...\r\n"),
            std::string::npos)
      << line;
}

// The servers' form, taken by their own handlers and by shared routines
// running in a server.
TEST(Logs, ServerEpilogueTexts) {
  Installation inst;
  Process().ErrorProgram = "POP3 server";
  Process().ErrorLocation = 7;
  // This switch changes the wording to "Unknown error" and "continues after OK". It belongs to the
  // process, so the shared routine below gets the same form as the server's handler.
  Process().ServerEpilogue = true;
  // The name is logged as given: its trailing space and the separator's make the two spaces in the
  // pattern below.
  int result = Guarded("Pickgate_Receive - ", -4, []() -> int { throw FileError(70, "Permission denied"); });
  EXPECT_EQ(result, -4);
  Guarded("Proc:CheckPop3Account", 0, []() -> int { throw FileError(53, "File not found"); });
  std::string log = ReadBytes(inst.Spool("ravenpost.log"));
  std::regex form(R"(\S+ ; \S+ ; POP3 server ; 7 Permission denied Pickgate_Receive -  ; 70 ; Unknown error ; )"
                  R"(Ravenpost continues after OK\r\n)"
                  R"(\S+ ; \S+ ; POP3 server ; 7 File not found Proc:CheckPop3Account ; 53 ; Unknown error ; )"
                  R"(Ravenpost continues after OK\r\n)");
  EXPECT_TRUE(std::regex_match(log, form)) << log;
}

TEST(Logs, SilentMessagesGoToEventsLog) {
  Installation inst;
  ShowMessage("Unable to create mail directory!", MessageIcon::Critical);
  EXPECT_NE(ReadBytes(inst.Spool("events.log")).find(" ; Unable to create mail directory!\r\n"), std::string::npos);
}

TEST(Logs, TraceRowsOfSixteen) {
  // Twenty bytes make one full row and one of four. Bytes that do not print show as dots, and the
  // text column is filled to 16 characters while the hex column is not. Two empty lines close the
  // trace.
  std::string data = "ABCDEFGHIJKLMNOP\x01\x10xy";
  EXPECT_EQ(FormatTrace(data), " 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50|ABCDEFGHIJKLMNOP|\r\n"
                               " 01 10 78 79|..xy            |\r\n\r\n\r\n");
}

// An empty text gives a bare CR LF here too, without the session number.
TEST(Logs, SessionLine) {
  Installation inst;
  SessionLog(7, "HELO x");
  SessionLog(7, "");
  std::string text = ReadBytes(inst.Spool("smtppop3.log"));
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\S+ ; \S+ ; \(7\) ; HELO x\r\n\r\n)"))) << text;
}

TEST(Logs, ControlBytesFromOutsideNeverEndALine) {
  // A bare CR or LF (and any other control byte) given to any writer shows
  // escaped within its line; TAB stays. Dates are shown as "<stamp>".
  Installation inst;
  // With a switch off, its writer would leave no file to compare.
  Settings().MailLogging = Settings().UucpTransferLogg = Settings().ScriptLogging = true;
  Process().ComLogging = true;
  // The part after the CR LF looks like a stamped log line of its own, which is what an unescaped
  // line end would let it become.
  const std::string in = "x\rfake\nline\r\n03-01-2024 ; 10:00:00 ; forged\x1b[2J\x7f\tend";
  // In the raw string the backslashes are literal characters: control bytes come out as \r, \n or
  // \x with two upper-case hex digits. The TAB is added from an ordinary literal because it must
  // stay a real one.
  const std::string out = R"(x\rfake\nline\r\n03-01-2024 ; 10:00:00 ; forged\x1B[2J\x7F)"
                          "\tend";
  struct Case {
    const char* file;
    std::function<void()> write;
    std::string bytes;
  };
  // clang-format off
  const Case cases[] = {
      {"events.log", [&] { LogEvent(in); }, "<stamp>" + out + "\r\n"},
      {"mail.log", [&] { LogMail(in); }, "<stamp>" + out + "\r\n"},
      {"uucp.log", [&] { UucpLog(in); }, "<stamp>" + out + "\r\n"},
      {"script.log", [&] { LogScript(in); }, "<stamp>" + out + "\r\n"},
      {"uucpcmd.log", [&] { AppendLogLine("uucpcmd.log", in); }, "<stamp>" + out + "\r\n"},
      {"com.log", [&] { ComLog(in, "\r\n"); }, "<stamp>" + out + "\r\n 0D 0A|..              |\r\n\r\n\r\n"},
      {"smtppop3.log", [&] { SessionLog(4, in); }, "<stamp>(4) ; " + out + "\r\n"},
      {"smtppop3.log", [&] { SessionLogLines(0, {"first", in}); }, "<stamp>(0) ; first\r\n" + out + "\r\n"},
      {"ravenpost.log", [&] { ReportError(5, in, in, in); },
       "<stamp>Ravenpost ; " + out + " ; 5 ; " + out + " ; " + out + "\r\n"},
      // A box text's own CR LF still breaks its lines; a bare LF does not.
      {"events.log", [&] { ShowMessage("one\r\ntwo\nthree"); }, "<stamp>one\r\ntwo\\nthree\r\n"},
  };
  // clang-format on
  const std::regex stamp(R"(\d\d-\d\d-\d{4} ; \d\d:\d\d:\d\d ; )");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Two of the files serve several cases, so each case starts without the file and compares just
    // its own bytes.
    DeleteFile(inst.Spool(c.file));
    c.write();
    // Only the first stamp is replaced. The forged one inside the text must stay as it is, or the
    // comparison with the expected bytes would fail.
    EXPECT_EQ(
        std::regex_replace(ReadBytes(inst.Spool(c.file)), stamp, "<stamp>", std::regex_constants::format_first_only),
        c.bytes);
  }
}

}  // namespace
}  // namespace ravenpost
