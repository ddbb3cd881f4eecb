// The commands that act on the line or jump within a block: `IfCommand`,
// `WaitFor`, `Transmit` and `ScriptDelay`.
//
// Their errors are script error numbers; a jump target outside the script
// is refused like any other wrong target. Waits end on their deadline, on a
// cancel or when the line is lost, never by spinning.
#include <algorithm>
#include <string>

#include "script/scriptrun.h"
#include "script/scripttext.h"

namespace ravenpost::script {

namespace {

// Length of the command word, which `ParseWaitFor` cuts off both the upper-case line and the line
// as written.
constexpr std::size_t kWaitForLength = 7;   // "WAITFOR"
constexpr std::size_t kTransmitLength = 8;  // "TRANSMIT"
constexpr std::size_t kIfLength = 2;        // "IF"

// The line of a label value, or -1 when it lies outside the script.
int LabelLine(const ScriptRun& run, const std::string& value) {
  // The range is checked on the 64-bit number before it is narrowed, so a huge value cannot wrap
  // into a valid line. In a script of 10 lines, 0 to 9 pass and 10 gives -1.
  std::int64_t line = LeadingNumber(value);
  return line >= 0 && line < static_cast<std::int64_t>(run.Lines.size()) ? static_cast<int>(line) : -1;
}

// The parts of a WAITFOR line as text. Awaited and Target are still unsolved expressions;
// `WaitFor` solves them after parsing.
struct WaitForForm {
  std::string Awaited;
  bool MatchCase = false;
  std::string Target;  // the text after "THEN", empty without it
  bool HasThen = false;
  bool Limited = false;
  double Limit = 0;
};

// Splits the line by keyword positions found in the upper-case text. `WAITFOR "OGIN:" THEN X UNTIL
// 30` gives Awaited `"OGIN:"`, Target `X` and Limit 30.
int ParseWaitFor(const ScriptRun& run, const std::string& u, std::size_t n, WaitForForm& form) {
  std::string p = TrimBlanks(TextAfter(u, kWaitForLength));
  std::size_t rest = 0;  // THEN and UNTIL are looked for behind the awaited text
  form.MatchCase = Contains(p, "MATCHCASE");
  if (form.MatchCase) {
    std::size_t comma = p.find(',');
    if (comma == std::string::npos) return kScriptCommaMissing;
    // Cut and trimmed exactly like p, so the comma position found in p fits here too. This copy
    // keeps the case that the comparison needs.
    std::string written = TrimBlanks(TextAfter(run.Lines[n], kWaitForLength));
    form.Awaited = TrimBlanks(written.substr(0, comma));
    rest = comma;
  }
  std::size_t then = p.find("THEN", rest);
  std::size_t until = p.find("UNTIL", rest);
  // Without THEN and UNTIL the position is npos, and the whole rest of the line is the awaited
  // text.
  if (!form.MatchCase) form.Awaited = TrimBlanks(p.substr(0, then != std::string::npos ? then : until));
  if (then != std::string::npos) {
    form.HasThen = true;
    std::string target = p.substr(then + 4);
    std::size_t cut = target.find("UNTIL");
    form.Target = TrimBlanks(target.substr(0, cut));
  }
  if (until != std::string::npos) {
    form.Limited = true;
    form.Limit = LeadingDecimal(TextAfter(p, until + 5));
  }
  return 0;
}

// Searches the awaited text in what has arrived until found, the limit,
// a cancel or a lost line.
int AwaitText(ScriptRun& run, const WaitForForm& form, const std::string& awaited, bool& found) {
  found = false;
  UucpLine* line = run.Context.Line;
  std::string needle = form.MatchCase ? awaited : UpperAscii(awaited);
  double start = run.Now();
  // Start of the part of ReceiveBuffer not yet searched, so each round looks at little more than
  // the new input.
  std::size_t from = 0;
  for (;;) {
    run.TakeArrivedInput();
    if (line != nullptr) {
      std::string& buffer = line->ReceiveBuffer;
      // The clamp matters because substr throws when the start lies behind the end.
      std::string_view region = std::string_view(buffer).substr(std::min(from, buffer.size()));
      std::size_t at = form.MatchCase ? region.find(needle) : UpperAscii(region).find(needle);
      if (at != std::string::npos) {
        // The position is relative to region, hence the added start. Everything up to the end of
        // the match goes, so the next WAITFOR sees only what came after it: "xxlogin: " searched
        // for "login:" leaves one blank.
        buffer.erase(0, std::min(from, buffer.size()) + at + needle.size());
        found = true;
        return 0;
      }
      // Must come before the new start is computed, because cutting the front of the buffer shifts
      // positions.
      run.BoundReceiveBuffer(needle.size());
      // Steps back by one character less than the needle, so a match split over two arrivals is
      // still found. With 100 characters and a needle of 6, the next search starts at 95.
      from = buffer.size() - std::min(buffer.size(), needle.empty() ? 0 : needle.size() - 1);
    }
    double elapsed = run.Now() - start;
    // Tested after the search, so text that has already arrived counts even with a limit of 0.
    // Running out of time is no error; found just stays false.
    if (form.Limited && elapsed >= form.Limit) return 0;
    if (run.CancelSet()) return kScriptTerminatedByUser;
    if (run.LineLost()) return 0;
    // Waits in slices so that a cancel is noticed in time; the last slice is shortened to end on
    // the limit.
    run.WaitForInput(form.Limited ? std::min(kWaitSlice, form.Limit - elapsed) : kWaitSlice);
  }
}

}  // namespace

int IfCommand(ScriptRun& run, const std::string& u, std::size_t n, int& jump) {
  jump = -1;
  std::string c = TrimBlanks(TextAfter(u, kIfLength));
  int end = -1;
  // The block is checked before the condition is read, so a nested IF or a missing ENDIF is an
  // error even when the condition would be false.
  for (std::size_t m = n + 1; m < run.Lines.size() && end < 0; ++m) {
    std::string um = UpperAscii(run.Lines[m]);
    if (StartsWith(um, "ENDIF")) end = static_cast<int>(m);
    else if (StartsWith(um, "IF")) return kScriptNestedIf;
  }
  if (end < 0) return kScriptEndifMissing;
  std::size_t then = c.find("THEN");
  if (then == std::string::npos) return kScriptThenMissing;
  bool holds = false;
  int error = EvaluateCondition(run.Scope(), c.substr(0, then), holds);
  if (error != 0) return error;
  // The ENDIF line itself does nothing in `ExecuteLine`, so the run goes on behind it.
  if (!holds) jump = end;
  return 0;
}

int WaitFor(ScriptRun& run, const std::string& u, std::size_t n, int& jump) {
  jump = -1;
  WaitForForm form;
  int error = ParseWaitFor(run, u, n, form);
  if (error != 0) return error;
  run.Log("Waiting for :" + form.Awaited);
  std::string awaited = form.Awaited;
  ValueType type = ValueType::Untyped;
  if (SolveExpression(run.Scope(), type, awaited) != 0) return kScriptCannotSolve;
  if (type != ValueType::String) return kScriptIllegalDataType;
  int target = 0;
  if (form.HasThen) {
    std::string label = form.Target;
    if (SolveExpression(run.Scope(), type, label) != 0) return kScriptCannotSolve;
    // The label is checked before the wait, so a bad target fails at once and not only when the
    // text arrives.
    target = type == ValueType::Label ? LabelLine(run, label) : -1;
    if (target < 0) return kScriptIllegalLabel;
  }
  bool found = false;
  error = AwaitText(run, form, awaited, found);
  if (error != 0) return error;
  if (found) {
    run.Log("Found: " + awaited);
    if (target > 0) jump = target;
  } else {
    run.Log("Failure, buffer contains: " + (run.Context.Line ? run.Context.Line->ReceiveBuffer : ""));
  }
  // The two symbols are always set as opposites, -1 for true and 0 for false. A timeout or a lost
  // line counts as failure; an error or a cancel returns earlier and leaves both as they were.
  run.Symbols[kSymbolSuccess].Number = found ? -1 : 0;
  run.Symbols[kSymbolFailure].Number = found ? 0 : -1;
  return 0;
}

// Takes the line as written, since `SolveExpression` keeps the case of a quoted text without "$".
int Transmit(ScriptRun& run, const std::string& line) {
  std::string v = TrimBlanks(TextAfter(line, kTransmitLength));
  ValueType type = ValueType::Untyped;
  if (SolveExpression(run.Scope(), type, v) != 0) return kScriptCannotSolve;
  if (type != ValueType::String) return kScriptIllegalLabel;
  UucpLine* uucp = run.Context.Line;
  // No error here: `FinalResult` reports a lost line for the whole run.
  if (uucp == nullptr || uucp->Line == nullptr || uucp->Lost()) return 0;
  uucp->Line->Write(v);
  run.Com("Script-data written to com:(Transmit cmd)", v);
  run.Log("Transmitted :" + v);
  return 0;
}

void ScriptDelay(ScriptRun& run, double seconds) {
  // One fixed deadline, so the time spent between slices does not lengthen the delay.
  double deadline = run.Now() + seconds;
  while (!run.ShouldStop()) {
    double remaining = deadline - run.Now();
    if (remaining <= 0) return;
    // `Pause` also takes arrived input into ReceiveBuffer, where a later WAITFOR can find it.
    run.Pause(std::min(remaining, kWaitSlice));
  }
}

}  // namespace ravenpost::script
