// `RunScript`: loads a login script, checks PROC/ENDPROC, enters labels and
// declarations, replaces names by symbol tokens and executes the lines.
//
// A script error ends the run with its number; an overflow ends it with
// "Error 6 in script, line:" and kScriptTerminatedByUser; an unforeseen
// failure is reported under "Proc:RunScript". Every line, jumps included,
// first checks for a cancel or a lost line, so no loop outlives either.
#include <array>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "script/scriptrun.h"
#include "script/scripttext.h"

namespace ravenpost::script {

namespace {

// clang-format off
constexpr std::array<std::string_view, 16> kErrorTexts = {
    "Open procedure",
    "Variabel declaration error",
    "Illegal label",
    "Script terminated by user",
    "Cannot solve expression",
    "Wrong data type",
    "Illegal GOTO",
    "Command not supported",
    "HALT encountered",
    "ENDIF missing",
    "Illegal operator",
    "THEN is missing",
    "Data types are mixed",
    "Nested loops or IF-THEN is not allowed",
    "Comma is missing",
    "Illegal data type"};
// clang-format on

// Every this many lines without a wait the run pauses briefly, so a loop
// without WAITFOR or DELAY does not take the whole processor.
constexpr unsigned kLinesBetweenPauses = 1000;
// In seconds. A loop of 10 lines thus pauses once in 100 rounds.
constexpr double kLoopPause = 0.05;

// Returns false when the table is full; the callers turn that into their own error number.
bool AddSymbol(ScriptRun& run, Symbol symbol) {
  if (run.Symbols.size() >= kMaxSymbols) return false;
  run.Symbols.push_back(std::move(symbol));
  return true;
}

// A label ("NAME:" alone, or "NAME:" before the first blank) is entered and
// cut off the line; returns 0 or kScriptIllegalLabel.
int EnterLabel(ScriptRun& run, std::size_t n, std::string& u) {
  std::size_t colon = u.find(':');
  std::size_t blank = u.find(' ');
  // A blank before the colon means the colon belongs to an argument, as in `WAITFOR "login:"`, and
  // the line is no label.
  if (colon == std::string::npos || (blank != std::string::npos && blank < colon)) return 0;
  std::string name = u.substr(0, colon);
  u = blank == std::string::npos ? std::string() : UpperAscii(TrimBlanks(TextAfter(u, colon + 1)));
  // The line stays in place even when nothing is left of it, because label values and jumps are
  // line indices. u is changed too, so `EnterDeclaration` sees the line without its label.
  run.Lines[n] = u;
  if (name.empty()) return kScriptIllegalLabel;
  // The value of a label is the index of its line, which `Goto` and `WaitFor` jump to.
  if (!AddSymbol(run, {name, ValueType::Label, static_cast<std::int32_t>(n), {}})) return kScriptIllegalLabel;
  return 0;
}

// Enters the variable with its starting value; a line that is no declaration returns 0. The line
// stays in the script, but `ExecuteLine` ignores it, so a loop passing over it does not reset the
// variable.
int EnterDeclaration(ScriptRun& run, std::size_t n, const std::string& u) {
  ValueType type = ValueType::Untyped;
  if (StartsWith(u, "INTEGER")) type = ValueType::Integer;
  else if (StartsWith(u, "STRING")) type = ValueType::String;
  else if (StartsWith(u, "BOOLEAN")) type = ValueType::Boolean;
  else return 0;
  Symbol symbol{GetVaribName(u), type, 0, {}};
  if (symbol.Name.empty()) return kScriptDeclarationError;
  if (type == ValueType::String) {
    // Read from the line as stored, since upper-casing would change the text of the string.
    symbol.Text = VaribValue(run.Scope(), run.Lines[n]);
  } else if (WholeNumber16(VaribValue(run.Scope(), u), symbol.Number) != 0) {
    return kArithmeticOverflow;
  }
  return AddSymbol(run, std::move(symbol)) ? 0 : kScriptDeclarationError;
}

// Runs over the whole script before anything executes, so a GOTO can name a label further down. On
// an error n stays at the failing line, which `RunChecked` needs for its overflow message.
int DeclarationPass(ScriptRun& run, std::size_t& n) {
  for (n = 0; n < run.Lines.size(); ++n) {
    std::string u = UpperAscii(run.Lines[n]);
    // Comes first because it cuts the label off u, and a declaration may follow on the same line.
    int error = EnterLabel(run, n, u);
    if (error == 0) error = EnterDeclaration(run, n, u);
    if (error != 0) return error;
  }
  return 0;
}

bool IsWordEdge(char c) { return std::string_view(" ><=+-*/()").find(c) != std::string_view::npos; }

// `ReplaceSymbolNames`: whole-word names become tokens, searched upper-case
// while the rest of the line keeps its case. The scan never revisits a
// replacement, so it ends whatever the names are.
void ReplaceSymbolNames(ScriptRun& run) {
  // Upper-case copies of the lines, kept in step with them so that a position found in one is
  // valid in the other.
  std::vector<std::string> uppers;
  for (const std::string& line : run.Lines) uppers.push_back(UpperAscii(line));
  for (std::size_t number = 0; number < run.Symbols.size(); ++number) {
    const std::string& name = run.Symbols[number].Name;
    // An empty name would match everywhere without moving the scan forward.
    if (name.empty()) continue;
    std::string token = SymbolToken(static_cast<int>(number));
    // Padded so that a replacement is never shorter than the name it stands for.
    if (name.size() > token.size()) token.append(name.size() - token.size(), ' ');
    for (std::size_t i = 0; i < run.Lines.size(); ++i) {
      std::string& line = run.Lines[i];
      std::string& upper = uppers[i];
      if (upper.find(name) == std::string::npos) continue;
      std::string out;
      std::size_t from = 0;
      for (std::size_t p; (p = upper.find(name, from)) != std::string::npos;) {
        std::size_t end = p + name.size();
        // For the name N, both places in `N=N+1` are whole words, while the N of `NEXT` is not.
        bool whole = (p == 0 || IsWordEdge(upper[p - 1])) && (end == upper.size() || IsWordEdge(upper[end]));
        out.append(line, from, p - from);
        out += whole ? token : line.substr(p, 1);
        // After a partial match the scan moves on by one character only, so a match overlapping it
        // is not missed.
        from = whole ? end : p + 1;
      }
      out.append(line, from, std::string::npos);
      line = std::move(out);
      // A token may be longer than the name, so the old positions no longer fit and the copy is
      // rebuilt before the next symbol is searched.
      upper = UpperAscii(line);
    }
  }
}

// Handles a line that begins with a symbol token. The first equals sign splits it, the right side
// is solved, and `AssignVariable` stores the result and may report an overflow.
int Assignment(ScriptRun& run, const std::string& u) {
  std::size_t equals = u.find('=');
  if (equals == std::string::npos) return kScriptCannotSolve;
  int target = TokenNumberAt(u, 0);
  std::string value = u.substr(equals + 1);
  ValueType type = ValueType::Untyped;
  if (target < 0 || SolveExpression(run.Scope(), type, value) != 0) return kScriptCannotSolve;
  return AssignVariable(run.Symbols, target, value);
}

int Delay(ScriptRun& run, const std::string& u) {
  std::string value = TextAfter(u, 5);
  ValueType type = ValueType::Untyped;
  if (SolveExpression(run.Scope(), type, value) != 0) return kScriptCannotSolve;
  // A plain number such as `DELAY 5` also solves to Integer; booleans, strings and labels are
  // refused.
  if (type != ValueType::Integer) return kScriptWrongDataType;
  ScriptDelay(run, static_cast<double>(LeadingNumber(value)));
  return 0;
}

// Works because `ReplaceSymbolNames` has turned the label name into a token, which solves to the
// line index with type Label. `GOTO 5` solves to Integer and is refused.
int Goto(ScriptRun& run, const std::string& u, int& jump) {
  std::string value = TextAfter(u, 4);
  ValueType type = ValueType::Untyped;
  if (SolveExpression(run.Scope(), type, value) != 0) return kScriptCannotSolve;
  std::int64_t line = LeadingNumber(value);
  if (type != ValueType::Label || line < 0 || line >= static_cast<std::int64_t>(run.Lines.size()))
    return kScriptIllegalGoto;
  jump = static_cast<int>(line);
  return 0;
}

// One line; the commands are told apart by their leading characters.
int ExecuteLine(ScriptRun& run, std::size_t n, int& jump) {
  jump = -1;
  std::string u = UpperAscii(run.Lines[n]);
  // A line starts with the mark when its first word was a known name, so it is an assignment.
  if (StartsWith(u, std::string_view(&kSymbolMark, 1))) return Assignment(run, u);
  if (StartsWith(u, "DELAY")) return Delay(run, u);
  if (StartsWith(u, "GOTO")) return Goto(run, u, jump);
  for (std::string_view word : {"GETIP", "WHILE", "ENDWHILE", "SET "}) {
    if (StartsWith(u, word)) return kScriptNotSupported;
  }
  if (StartsWith(u, "BEEP")) {
    if (run.Context.Beep) run.Context.Beep();
    return 0;
  }
  if (StartsWith(u, "HALT")) return kScriptHalt;
  if (StartsWith(u, "IF")) return IfCommand(run, u, n, jump);
  if (StartsWith(u, "WAITFOR")) return WaitFor(run, u, n, jump);
  // Gets the stored line, not u, to keep the case of the text to send.
  if (StartsWith(u, "TRANSMIT")) return Transmit(run, run.Lines[n]);
  // Whatever matches no command is passed over without an error: PROC, ENDPROC, ENDIF,
  // declarations and lines emptied by `EnterLabel`.
  return 0;
}

int ExecutionPass(ScriptRun& run, std::size_t& n) {
  unsigned executed = 0;
  for (n = 0; n < run.Lines.size() && !run.ShouldStop(); ++executed) {
    if (run.Context.ShowMessageLine) run.Context.ShowMessageLine(run.Lines[n]);
    // executed counts lines run, not positions, so a short loop reaches the pause as well; the
    // first one comes with the 1000th line.
    if (executed % kLinesBetweenPauses == kLinesBetweenPauses - 1) run.Pause(kLoopPause);
    else run.WaitForInput(0);
    int jump = -1;
    int error = ExecuteLine(run, n, jump);
    if (error != 0) return error;
    n = jump >= 0 ? static_cast<std::size_t>(jump) : n + 1;
  }
  return 0;
}

// Sets the precedence: a cancel hides everything else, and a lost line hides a script error, which
// is often just its consequence.
int FinalResult(const ScriptRun& run, int error) {
  if (run.CancelSet()) return kScriptTerminatedByUser;
  return run.LineLost() ? kScriptDone : error;
}

int RunChecked(ScriptRun& run, int& result) {
  ScriptContext& context = run.Context;
  // Drops a cancel left from an earlier run. CancelRequested on the line is not cleared and still
  // ends this run.
  context.ScriptCancelled = false;
  if (LoadScript(run, context.ScriptPath) == kScriptFileMissing) return kScriptFileMissing;
  run.Log("");
  run.Log("Script started");
  // The test for an empty script must stand before front() and back(), which need at least one
  // line.
  if (!run.LinesComplete || run.Lines.empty() || UpperAscii(run.Lines.front()) != "PROC" ||
      UpperAscii(run.Lines.back()) != "ENDPROC")
    return kScriptOpenProcedure;
  EnterFixedSymbols(run.Symbols);
  std::size_t n = 0;
  int error = DeclarationPass(run, n);
  if (error == 0) {
    // Needs the complete symbol table, so it follows the declaration pass; execution in turn
    // relies on the tokens it puts in.
    ReplaceSymbolNames(run);
    error = ExecutionPass(run, n);
  }
  if (error == kArithmeticOverflow) {
    // The line shown is upper-case and, if the overflow came during execution, has tokens in place
    // of names.
    std::string line = n < run.Lines.size() ? UpperAscii(run.Lines[n]) : std::string();
    run.Log("Error 6 in script, line:" + line);
    return kScriptTerminatedByUser;
  }
  // Stored before the last log call, so `RunScript` can still return this number if something
  // throws from here on.
  result = error;
  run.Log("Script ended");
  return FinalResult(run, error);
}

// Removes trailing blanks and NUL characters only; those at the front or inside stay. Text made up
// of nothing else becomes empty.
std::string TrimPadding(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

}  // namespace ravenpost::script

namespace ravenpost {

// Number 1 reads entry 0; anything outside 1 to 16 gives an empty view. The view points into
// static storage and stays valid.
std::string_view ScriptErrorText(int number) {
  return number >= 1 && number <= 16 ? script::kErrorTexts[number - 1] : std::string_view();
}

// The two results with names of their own are tested first; a number that fits nowhere gives
// "Unknown", so the index never leaves the table.
const char* ResultName(ScriptResult r) {
  // clang-format off
  static constexpr const char* kNames[] = {
      "OpenProcedure", "DeclarationError", "IllegalLabel", "TerminatedByUser", "CannotSolve", "WrongDataType",
      "IllegalGoto", "NotSupported", "Halt", "EndifMissing", "IllegalOperator", "ThenMissing", "TypesMixed",
      "NestedIf", "CommaMissing", "IllegalDataType"};
  // clang-format on
  const int n = ErrorNumber(r);
  if (n == kScriptFileMissing) return "FileMissing";
  if (n == kScriptDone) return "Done";
  return n >= 1 && n <= 16 ? kNames[n - 1] : "Unknown";
}

// Prints name and number, for example "CannotSolve (5)".
std::ostream& operator<<(std::ostream& out, ScriptResult r) {
  return out << ResultName(r) << " (" << ErrorNumber(r) << ")";
}

// Call it before `RunScript`, which reads these values while solving and masking. Padding left on
// a password would be sent with it, and the mask would look for the padded text. The initializers
// must follow the field order of ScriptVariables.
void SetScriptVariables(ScriptContext& context, const ScriptVariables& hostFields) {
  // clang-format off
  context.Variables = {script::TrimPadding(hostFields.UserId), script::TrimPadding(hostFields.Password),
                       script::TrimPadding(hostFields.UucpLogin), script::TrimPadding(hostFields.UucpPassword),
                       script::TrimPadding(hostFields.RemoteHostName),
                       script::TrimPadding(hostFields.LocalHostName)};
  // clang-format on
}

// Each call builds a fresh ScriptRun, so lines and symbols do not carry over between runs.
ScriptResult RunScript(ScriptContext& context) {
  // The value returned if an exception cuts the run short; `RunChecked` replaces it once the
  // passes are through.
  int result = kScriptDone;
  try {
    script::ScriptRun run(context);
    return static_cast<ScriptResult>(script::RunChecked(run, result));
  } catch (const std::exception&) {
    // Out of memory or the like: reported, and the run ends with what it had.
    constexpr int kOutOfMemory = 7;
    // The report callback may throw as well, and that must not escape from the handler.
    try {
      if (context.ReportError) context.ReportError(kOutOfMemory, "Proc:RunScript");
    } catch (...) {
    }
    return static_cast<ScriptResult>(result);
  }
}

}  // namespace ravenpost
