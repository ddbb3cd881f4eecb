// Log writers and the error epilogue. Paths come from HostSpoolDir of the
// process settings; switches come from the settings and ProcessInfo.
#include "common/logs.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <new>

#include "common/settings.h"

namespace ravenpost {

namespace {

MessageSink* gSink = nullptr;

std::string TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

void Append(std::string_view file, std::string_view bytes) {
  try {
    AppendFile(JoinPath(Settings().HostSpoolDir, file), bytes);
  } catch (const FileError&) {
    // A log that cannot be written must not stop the work it records.
  }
}

std::string EventLine(std::string_view text) {
  if (text.empty()) return "\r\n";
  std::tm now = LocalNow();
  return LogDate(now) + " ; " + LogTime(now) + " ; " + std::string(text) + "\r\n";
}

}  // namespace

ProcessInfo& Process() {
  static ProcessInfo info;
  return info;
}

void PauseSeconds(double seconds) {
  if (Process().Pause) {
    Process().Pause(seconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::tm LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::string LogDate(const std::tm& t) {
  return TwoDigits(t.tm_mon + 1) + "-" + TwoDigits(t.tm_mday) + "-" + std::to_string(t.tm_year + 1900);
}

std::string LogTime(const std::tm& t) {
  return TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) + ":" + TwoDigits(t.tm_sec);
}

void AppendLogLine(std::string_view fileName, std::string_view text) { Append(fileName, EventLine(text)); }

void LogEvent(std::string_view text) { AppendLogLine("events.log", text); }

void LogMail(std::string_view text) {
  if (Settings().MailLogging) AppendLogLine("mail.log", text);
}

void UucpLog(std::string_view text) {
  if (Settings().UucpTransferLogg) AppendLogLine("uucp.log", text);
}

void LogScript(std::string_view text) {
  if (Settings().ScriptLogging) AppendLogLine("script.log", text);
}

std::string FormatTrace(std::string_view data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t row = 0; row < data.size(); row += 16) {
    std::string_view part = data.substr(row, 16);
    std::string chars;
    for (unsigned char c : part) {
      out += ' ';
      out += kHex[c >> 4];
      out += kHex[c & 15];
      chars += c < 32 ? '.' : static_cast<char>(c);
    }
    chars.resize(16, ' ');
    out += "|" + chars + "|\r\n";
  }
  return out + "\r\n\r\n";
}

void ComLog(std::string_view caption, std::string_view data) {
  if (!Process().ComLogging) return;
  Append("com.log", EventLine(caption) + FormatTrace(data));
}

void SessionLog(int sessionIndex, std::string_view text) {
  if (text.empty()) {
    Append("smtppop3.log", "\r\n");
    return;
  }
  std::tm now = LocalNow();
  Append("smtppop3.log", LogDate(now) + " ; " + LogTime(now) + " ; (" + std::to_string(sessionIndex) + ") ; " +
                             std::string(text) + "\r\n");
}

void ReportError(int number, std::string_view what, std::string_view message, std::string_view action) {
  std::tm now = LocalNow();
  Append("ravenpost.log", LogDate(now) + " ; " + LogTime(now) + " ; " + Process().ErrorProgram + " ; " +
                              std::string(what) + " ; " + std::to_string(number) + " ; " + std::string(message) +
                              " ; " + std::string(action) + "\r\n");
}

void SetMessageSink(MessageSink* sink) { gSink = sink; }

void ShowMessageTitled(std::string_view text, std::string_view title, MessageIcon icon) {
  if (Process().SilentMode || gSink == nullptr) {
    LogEvent(text);
    return;
  }
  gSink->Show(text, title, icon);
}

void ShowMessage(std::string_view text, MessageIcon icon) {
  ShowMessageTitled(text, Process().ProgramTitle, icon);
}

void Beep() {
  if (!Process().SilentMode && gSink != nullptr) gSink->Beep();
}

void ErrorEpilogue(std::string_view procedure, int number, std::string_view message) {
  if (Process().ServerEpilogue) {
    ServerErrorEpilogue(procedure, number, message);
    return;
  }
  ReportError(number,
              std::to_string(Process().ErrorLocation) + " " + std::string(message) + " " + std::string(procedure),
              "Unexpected error", "Ravenpost continues...");
  if (!Process().SilentMode && gSink != nullptr)
    gSink->Show("Unexpected error at:" + std::to_string(Process().ErrorLocation) + ", Code :" + std::to_string(number),
                "", MessageIcon::None);
}

void ServerErrorEpilogue(std::string_view handler, int number, std::string_view message,
                         std::string_view description) {
  std::string where = std::to_string(Process().ErrorLocation) + " " + std::string(message);
  if (!handler.empty()) where += " " + std::string(handler);
  ReportError(number, where, description, "Ravenpost continues after OK");
  if (!Process().SilentMode)
    ShowMessageTitled("Unknown error: " + std::to_string(Process().ErrorLocation) + " " + std::to_string(number), "",
                      MessageIcon::None);
}

void ServerErrorEpilogue(std::string_view handler, std::string_view description) {
  auto [number, text] = DescribeException(std::current_exception());
  ServerErrorEpilogue(handler, number, text, description);
}

std::pair<int, std::string> DescribeException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FileError& e) {
    return {e.number(), e.what()};
  } catch (const std::bad_alloc&) {
    return {kErrOutOfMemory, ErrorText(kErrOutOfMemory)};
  } catch (const std::exception& e) {
    return {5, std::string("Invalid procedure call or argument (") + e.what() + ")"};
  } catch (...) {
    return {5, "Invalid procedure call or argument"};
  }
}

}  // namespace ravenpost
