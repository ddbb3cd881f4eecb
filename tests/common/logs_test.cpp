// Log line forms and the error epilogue.
#include <gtest/gtest.h>

#include <regex>

#include "common/logs.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;
using test::ReadBytes;

TEST(Logs, EventLinesAndEmptyLines) {
  Installation inst;
  LogEvent("hello");
  LogEvent("");
  std::string text = ReadBytes(inst.Spool("events.log"));
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d-\d\d-\d{4} ; \d\d:\d\d:\d\d ; hello\r\n\r\n)"))) << text;
}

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
  Process().ServerEpilogue = true;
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
  std::string data = "ABCDEFGHIJKLMNOP\x01\x10xy";
  EXPECT_EQ(FormatTrace(data),
            " 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50|ABCDEFGHIJKLMNOP|\r\n"
            " 01 10 78 79|..xy            |\r\n\r\n\r\n");
}

TEST(Logs, SessionLine) {
  Installation inst;
  SessionLog(7, "HELO x");
  SessionLog(7, "");
  std::string text = ReadBytes(inst.Spool("smtppop3.log"));
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\S+ ; \S+ ; \(7\) ; HELO x\r\n\r\n)"))) << text;
}

}  // namespace
}  // namespace ravenpost
