// Log files and the common error report.
//
// Every line is appended to its file in HostSpoolDir and the file closed at
// once, so the three programs can share a file line by line and an operator
// can move or delete logs at any time. A log that cannot be written is
// passed over quietly: logging never stops the work it records.
#pragma once

#include <chrono>
#include <ctime>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/fileio.h"
#include "common/version.h"

namespace ravenpost {

// What the running program is; set once at start.
struct ProcessInfo {
  std::string ProgramTitle = kMainTitle;   // title of boxes and generated header lines
  std::string ErrorProgram = "Ravenpost";  // program field of ravenpost.log lines
  bool SilentMode = false;                 // "/S": no boxes, texts go to events.log
  bool ComLogging = false;                 // "/COM": write com.log
  // `OsVersionLevel`: 4 or more dials modems through the telephony layer.
  float OsVersionLevel = 3.51f;
  int ErrorLocation = 0;        // code location last entered
  bool ServerEpilogue = false;  // the servers' texts in the error epilogue
  // Waits that let events run (the event pump's Pause); a plain sleep
  // when the program has no event loop.
  std::function<void(double seconds)> Pause;
};
// Waits through ProcessInfo::Pause.
void PauseSeconds(double seconds);
ProcessInfo& Process();

// Local date "mm-dd-yyyy" and time "hh:mm:ss" of log lines.
std::string LogDate(const std::tm& t);
std::string LogTime(const std::tm& t);
std::tm LocalNow();

// Every text a writer takes is written through EscapeLogText: CR as "\r",
// LF as "\n", other control bytes (TAB kept) as "\xHH", so no text can end
// a line or begin a forged one. A writer of several lines takes them apart.
std::string EscapeLogText(std::string_view text);

// Event lines ("date ; time ; text"; an empty text writes an empty line).
void LogEvent(std::string_view text);                          // events.log, always
void LogMail(std::string_view text);                           // mail.log when MailLogging
void UucpLog(std::string_view text);                           // uucp.log when UucpTransferLogg
void LogScript(std::string_view text);                         // script.log when ScriptLogging
void ComLog(std::string_view caption, std::string_view data);  // com.log when ComLogging
// Session line of the servers: "date ; time ; (index) ; text" to smtppop3.log.
void SessionLog(int sessionIndex, std::string_view text);
// A session entry the program continues on further lines of its own
// (undated, as "\tAssigned session: 3").
void SessionLogLines(int sessionIndex, std::initializer_list<std::string_view> lines);
// An event line to any log file of the folder (the g-protocol debug logs).
void AppendLogLine(std::string_view fileName, std::string_view text);

// What the servers' session logs show of a client's request line: never a
// password or credentials in the clear. PASS shows as "PASS <password>   ",
// AUTH as its mechanism with "<credentials>" for anything after it, and
// each line behind an AUTH that is no command of the server (the answers
// to its challenges) as "<credentials>". One per session.
class RequestMask {
 public:
  // `line` without its line end; `verb` the server's reading of its
  // command (upper-cased); `known`: the verb is one of the server's.
  std::string Shown(std::string_view line, std::string_view verb, bool known);
  // The last line shown held credentials: an answer echoing it is masked too.
  bool Hidden() const { return hidden_; }

 private:
  bool afterAuth_ = false, hidden_ = false;
};
inline constexpr const char* kMaskedPassword = "PASS <password>   ";
inline constexpr const char* kMaskedCredentials = "<credentials>";

// Connections a server turns away because every session is in use,
// written to ravenpost.log as one line with their count at most once a
// minute, however many come and whatever the logging settings say: the
// first refusal after a quiet minute at once, the rest when their minute
// is over (Tick, from the server's timer).
class RefusalReport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kInterval = std::chrono::minutes(1);
  explicit RefusalReport(std::string procedure) : procedure_(std::move(procedure)) {}
  void Refused(Clock::time_point now = Clock::now());
  void Tick(Clock::time_point now = Clock::now());

 private:
  void Write(Clock::time_point now);
  std::string procedure_;
  long long counted_ = 0;  // refused since the last line
  Clock::time_point writtenAt_{};
  bool written_ = false;
};

// The com.log trace entry for `data` (without the caption line).
std::string FormatTrace(std::string_view data);

// `ReportError`: one error line to ravenpost.log; shows nothing.
void ReportError(int number, std::string_view what, std::string_view message, std::string_view action);

// Messages meant for the user: a box with windows, events.log when silent
// (where the CR LF of a box text still breaks its lines).
enum class MessageIcon { None, Information, Exclamation, Critical, Question };
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void Show(std::string_view text, std::string_view title, MessageIcon icon) = 0;
  virtual void Beep() {}
};
// No sink (the default) behaves as silent.
void SetMessageSink(MessageSink* sink);
void ShowMessage(std::string_view text, MessageIcon icon = MessageIcon::None);
void ShowMessageTitled(std::string_view text, std::string_view title, MessageIcon icon);
// True when ShowMessage shows a box (a sink, and not silent).
bool MessageBoxesShown();
// What a box would show, written to events.log instead.
void LogBoxText(std::string_view text);
void Beep();

// The error epilogue: the "Unexpected error" report under `procedure`
// ("Proc:SaveUser"), and a box unless silent.
void ErrorEpilogue(std::string_view procedure, int number, std::string_view message);
// The servers' error epilogue: the "Unknown error" report under `handler`
// (empty for Main and the timers) and, unless silent, the "Unknown error"
// box. ErrorEpilogue takes this form in a program that sets
// ProcessInfo::ServerEpilogue. The second form reports the exception being
// handled.
void ServerErrorEpilogue(std::string_view handler, int number, std::string_view message,
                         std::string_view description = "Unknown error");
void ServerErrorEpilogue(std::string_view handler, std::string_view description = "Unknown error");
// Number and text of a caught exception (FileError, bad_alloc, others).
std::pair<int, std::string> DescribeException(const std::exception_ptr& error);

// Runs `body`; an exception takes the error epilogue under `procedure` (in
// a server, its handler's name) and the neutral result is returned instead.
template <typename Result, typename Body>
Result Guarded(std::string_view procedure, Result neutral, Body&& body) {
  try {
    return body();
  } catch (...) {
    auto [number, text] = DescribeException(std::current_exception());
    ErrorEpilogue(procedure, number, text);
    return neutral;
  }
}
template <typename Body>
void GuardedVoid(std::string_view procedure, Body&& body) {
  Guarded(procedure, 0, [&] {
    body();
    return 0;
  });
}

}  // namespace ravenpost
