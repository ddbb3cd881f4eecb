// The login script interpreter: runs a host's ".scp" login script on the
// open byte line before the UUCP session starts.
//
// Everything the interpreter needs from outside (the line, the host's names
// and passwords, the log sinks, the cancel flag) comes in through
// ScriptContext, so it runs on any ByteLine, real or simulated. It never
// throws: a broken script ends with its error number, a missing file with
// kScriptFileMissing, a lost line or a cancel with the codes below.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "line/byteline.h"

namespace ravenpost {

// Results of RunScript; 1 to 16 are also the numbers of ScriptErrorText.
constexpr int kScriptFileMissing = -1;
constexpr int kScriptDone = 0;
constexpr int kScriptOpenProcedure = 1;
constexpr int kScriptDeclarationError = 2;
constexpr int kScriptIllegalLabel = 3;
constexpr int kScriptTerminatedByUser = 4;
constexpr int kScriptCannotSolve = 5;
constexpr int kScriptWrongDataType = 6;
constexpr int kScriptIllegalGoto = 7;
constexpr int kScriptNotSupported = 8;
constexpr int kScriptHalt = 9;
constexpr int kScriptEndifMissing = 10;
constexpr int kScriptIllegalOperator = 11;
constexpr int kScriptThenMissing = 12;
constexpr int kScriptTypesMixed = 13;
constexpr int kScriptNestedIf = 14;
constexpr int kScriptCommaMissing = 15;
constexpr int kScriptIllegalDataType = 16;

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
// ScriptCancelled first. Returns kScriptFileMissing, kScriptDone or 1..16.
int RunScript(ScriptContext& context);

// `ScriptErrorTexts`: the text of error 1..16, empty for other numbers.
std::string_view ScriptErrorText(int number);

}  // namespace ravenpost
