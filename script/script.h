// The login script interpreter: runs a host's ".scp" login script on the
// open byte line before the UUCP session starts.
//
// Everything the interpreter needs from outside (the line, the host's names
// and passwords, the log sinks, the cancel flag) comes in through
// ScriptContext, so it runs on any ByteLine, real or simulated. It never
// throws: a broken script ends with its error number, a missing file with
// FileMissing, a lost line or a cancel with the results below.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "line/byteline.h"

namespace ravenpost {

// Results of RunScript; 1 to 16 are also the numbers of ScriptErrorText.
enum class ScriptResult : int {
  FileMissing = -1,  // the script file could not be opened
  Done = 0,          // login done
  OpenProcedure = 1,
  DeclarationError = 2,
  IllegalLabel = 3,
  TerminatedByUser = 4,
  CannotSolve = 5,
  WrongDataType = 6,
  IllegalGoto = 7,
  NotSupported = 8,
  Halt = 9,
  EndifMissing = 10,
  IllegalOperator = 11,
  ThenMissing = 12,
  TypesMixed = 13,
  NestedIf = 14,
  CommaMissing = 15,
  IllegalDataType = 16,
};

// A result's name for the logs ("Halt", "CannotSolve", ...).
const char* ResultName(ScriptResult r);
std::ostream& operator<<(std::ostream& out, ScriptResult r);

// Inside the interpreter an error travels as its number (0: none).
constexpr int ErrorNumber(ScriptResult r) { return static_cast<int>(r); }
constexpr int kScriptFileMissing = ErrorNumber(ScriptResult::FileMissing);
constexpr int kScriptDone = ErrorNumber(ScriptResult::Done);
constexpr int kScriptOpenProcedure = ErrorNumber(ScriptResult::OpenProcedure);
constexpr int kScriptDeclarationError = ErrorNumber(ScriptResult::DeclarationError);
constexpr int kScriptIllegalLabel = ErrorNumber(ScriptResult::IllegalLabel);
constexpr int kScriptTerminatedByUser = ErrorNumber(ScriptResult::TerminatedByUser);
constexpr int kScriptCannotSolve = ErrorNumber(ScriptResult::CannotSolve);
constexpr int kScriptWrongDataType = ErrorNumber(ScriptResult::WrongDataType);
constexpr int kScriptIllegalGoto = ErrorNumber(ScriptResult::IllegalGoto);
constexpr int kScriptNotSupported = ErrorNumber(ScriptResult::NotSupported);
constexpr int kScriptHalt = ErrorNumber(ScriptResult::Halt);
constexpr int kScriptEndifMissing = ErrorNumber(ScriptResult::EndifMissing);
constexpr int kScriptIllegalOperator = ErrorNumber(ScriptResult::IllegalOperator);
constexpr int kScriptThenMissing = ErrorNumber(ScriptResult::ThenMissing);
constexpr int kScriptTypesMixed = ErrorNumber(ScriptResult::TypesMixed);
constexpr int kScriptNestedIf = ErrorNumber(ScriptResult::NestedIf);
constexpr int kScriptCommaMissing = ErrorNumber(ScriptResult::CommaMissing);
constexpr int kScriptIllegalDataType = ErrorNumber(ScriptResult::IllegalDataType);

// The connection variables a script may read ("$USERID" and so on).
// Passwords are given in clear: the caller unscrambles them.
struct ScriptVariables {
  std::string UserId;          // "$USERID": LoginName
  std::string Password;        // "$PASSWORD": LoginPassword
  std::string UucpLogin;       // "$UUCPLOGIN"
  std::string UucpPassword;    // "$UUCPPASSWORD"
  std::string RemoteHostName;  // "$REMOTEHOSTNAME": RemoteUucpName
  std::string LocalHostName;   // "$LOCALHOSTNAME": LocalUucpName
};

struct ScriptContext {
  UucpLine* Line = nullptr;  // the open connection; ReceiveBuffer keeps what follows the login
  ScriptVariables Variables;
  std::string ScriptPath;
  bool ScriptCancelled = false;  // set by the Cancel button while the run waits
  bool SilentMode = false;       // "/S": no message box when the file is missing

  // Sinks; any may be left empty. LogScript is called for every script.log
  // line (the sink checks ScriptLogging), ComLog for every com.log entry.
  std::function<void(const std::string& text)> LogScript;
  std::function<void(const std::string& caption, const std::string& bytes)> ComLog;
  std::function<void(const std::string& text)> ShowMessageLine;  // transport window
  std::function<void(const std::string& text)> ShowCriticalBox;
  std::function<void()> Beep;
  // An unforeseen failure (out of memory): number and procedure name.
  std::function<void(int number, const std::string& procedure)> ReportError;
};

// `SetScriptVariables`: the host record's fields with TrimPadding applied.
void SetScriptVariables(ScriptContext& context, const ScriptVariables& hostFields);

// `RunScript`: runs context.ScriptPath on context.Line. Clears
// ScriptCancelled first. Returns FileMissing, Done or an error 1..16.
ScriptResult RunScript(ScriptContext& context);

// `ScriptErrorTexts`: the text of error 1..16, empty for other numbers.
std::string_view ScriptErrorText(int number);
inline std::string_view ScriptErrorText(ScriptResult r) { return ScriptErrorText(ErrorNumber(r)); }

}  // namespace ravenpost
