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
