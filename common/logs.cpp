// Log writers and the error epilogue. Paths come from HostSpoolDir of the
// process settings; switches come from the settings and ProcessInfo.
// Texts are escaped here, in the writers, since any of them may carry
// bytes from a client or a neighbour: a line ends only where a writer ends
// it.
#include "common/logs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>
#include <cstdio>
#include <thread>
#include <new>

#include "common/settings.h"

namespace ravenpost {

namespace {

// Not owned: the pointer is only stored, so the sink must outlive its use here or be replaced by
// nullptr first.
MessageSink* gSink = nullptr;

std::string TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Every log write in this file ends here. Only FileError is swallowed; ReportError comes through
// here too, so a failing log does not raise a second report.
void Append(std::string_view file, std::string_view bytes) {
  try {
    AppendFile(JoinPath(Settings().HostSpoolDir, file), bytes);
  } catch (const FileError&) {
    // A log that cannot be written must not stop the work it records.
  }
}

std::string Stamp() {
  std::tm now = LocalNow();
  return LogDate(now) + " ; " + LogTime(now) + " ; ";
}

// `head` and the first piece, then the others on lines of their own,
// every piece escaped.
template <typename Pieces>
std::string Lines(std::string head, const Pieces& pieces) {
  bool first = true;
  for (std::string_view piece : pieces) {
    // The break is added outside EscapeLogText, which would turn it into visible characters.
    // Pieces "a" and "b" give head, "a", CR LF, "b", CR LF.
    if (!first) head += "\r\n";
    head += EscapeLogText(piece);
    first = false;
  }
  return head + "\r\n";
}

std::string EventLine(std::string_view text) { return text.empty() ? "\r\n" : Lines(Stamp(), std::array{text}); }

// A box text breaks its own lines with CR LF.
std::string BoxEventLines(std::string_view text) {
  if (text.empty()) return "\r\n";
  std::vector<std::string_view> pieces;
  // A text without CR LF yields one piece; "a\r\n" yields "a" and an empty piece, hence a trailing
  // blank line. A lone CR or LF does not split and is escaped by Lines.
  for (std::size_t start = 0;;) {
    std::size_t end = text.find("\r\n", start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return Lines(Stamp(), pieces);
}

}  // namespace

std::string EscapeLogText(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: as signed char, bytes from 128 up would be negative, pass the c <
  // 32 test and index kHex out of range.
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if ((c < 32 && c != '\t') || c == 127) {
      out += "\\x";
      // High half first, then low: byte 27 gives 27 >> 4 = 1 and 27 & 15 = 11, so "\x1B".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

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
  // tm_mon counts from 0 and tm_year from 1900, so 2, 5 and 99 give "03-05-1999".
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

// Builds rows of up to 16 bytes, hex first, then the characters between bars, and closes with two
// empty lines. Empty data skips the loop and gives just those two line breaks.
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
      // Control bytes below 32 become dots, so a CR or LF in the data cannot break the row; other
      // bytes are kept as they are.
      chars += c < 32 ? '.' : static_cast<char>(c);
    }
    // Only the character column is padded: "AB" gives " 41 42|AB", 14 spaces and the closing bar,
    // so a short row's first bar stands further left.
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
  if (text.empty()) return Append("smtppop3.log", "\r\n");
  SessionLogLines(sessionIndex, {text});
}

void SessionLogLines(int sessionIndex, std::initializer_list<std::string_view> lines) {
  Append("smtppop3.log", Lines(Stamp() + "(" + std::to_string(sessionIndex) + ") ; ", lines));
}

std::string RequestMask::Shown(std::string_view line, std::string_view verb, bool known) {
  hidden_ = false;
  if (verb == "PASS") {
    afterAuth_ = false;
    hidden_ = true;
    return kMaskedPassword;
  }
  if (verb == "AUTH") {
    afterAuth_ = true;
    std::string_view rest = line.substr(std::min(line.size(), verb.size()));
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    std::string_view mechanism = rest.substr(0, rest.find(' '));
    // SASL names are upper-case letters, digits, "-" and "_"; anything else
    // may be a client's credentials given in its place.
    constexpr std::size_t kMaxMechanism = 20;
    bool named = !mechanism.empty() && mechanism.size() <= kMaxMechanism &&
                 mechanism.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string_view::npos;
    rest.remove_prefix(named ? mechanism.size() : 0);
    hidden_ = rest.find_first_not_of(' ') != std::string_view::npos;
    std::string shown = "AUTH";
    if (named) shown += " " + std::string(mechanism);
    return hidden_ ? shown + " " + kMaskedCredentials : shown;
  }
  if (afterAuth_ && !known) {
    hidden_ = true;
    return kMaskedCredentials;
  }
  afterAuth_ = false;
  return std::string(line);
}

void RefusalReport::Refused(Clock::time_point now) {
  ++counted_;
  if (!written_ || now - writtenAt_ >= kInterval) Write(now);
}

void RefusalReport::Tick(Clock::time_point now) {
  if (counted_ > 0 && now - writtenAt_ >= kInterval) Write(now);
}

void RefusalReport::Write(Clock::time_point now) {
  ReportError(0, procedure_, "Connections refused, every session in use: " + std::to_string(counted_),
              "Ravenpost continues...");
  counted_ = 0;
  writtenAt_ = now;
  written_ = true;
}

void ReportError(int number, std::string_view what, std::string_view message, std::string_view action) {
  Append("ravenpost.log", Stamp() + EscapeLogText(Process().ErrorProgram) + " ; " + EscapeLogText(what) + " ; " +
                              std::to_string(number) + " ; " + EscapeLogText(message) + " ; " + EscapeLogText(action) +
                              "\r\n");
}

void SetMessageSink(MessageSink* sink) { gSink = sink; }

bool MessageBoxesShown() { return !Process().SilentMode && gSink != nullptr; }

void ShowMessageTitled(std::string_view text, std::string_view title, MessageIcon icon) {
  if (!MessageBoxesShown()) return LogBoxText(text);
  gSink->Show(text, title, icon);
}

void LogBoxText(std::string_view text) { Append("events.log", BoxEventLines(text)); }

void ShowMessage(std::string_view text, MessageIcon icon) { ShowMessageTitled(text, Process().ProgramTitle, icon); }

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
  // The sink is called directly, not through ShowMessageTitled, which in silent mode would repeat
  // the error in events.log after ReportError has recorded it.
  if (!Process().SilentMode && gSink != nullptr)
    gSink->Show("Unexpected error at:" + std::to_string(Process().ErrorLocation) + ", Code :" + std::to_string(number),
                "", MessageIcon::None);
}

void ServerErrorEpilogue(std::string_view handler, int number, std::string_view message, std::string_view description) {
  std::string where = std::to_string(Process().ErrorLocation) + " " + std::string(message);
  if (!handler.empty()) where += " " + std::string(handler);
  ReportError(number, where, description, "Ravenpost continues after OK");
  if (!Process().SilentMode)
    ShowMessageTitled("Unknown error: " + std::to_string(Process().ErrorLocation) + " " + std::to_string(number), "",
                      MessageIcon::None);
}

void ServerErrorEpilogue(std::string_view handler, std::string_view description) {
  // Call only while an exception is being handled: elsewhere current_exception() is null, and
  // rethrowing a null pointer in DescribeException is undefined.
  auto [number, text] = DescribeException(std::current_exception());
  ServerErrorEpilogue(handler, number, text, description);
}

std::pair<int, std::string> DescribeException(const std::exception_ptr& error) {
  try {
    // Rethrowing lets the catch clauses sort the exception by type. The first match wins, so
    // bad_alloc must stand before its base std::exception.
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
