// The state of one script run and the commands that act on the line
// (`IfCommand`, `WaitFor`, `Transmit`, `ScriptDelay`), shared by the passes
// of the interpreter.
//
// Internal to the interpreter. Waits block in ByteLine::WaitForInput in
// short slices so that a cancel or a lost line ends them promptly; the
// receive buffer is kept to a bounded tail while the script waits.
#pragma once

#include <string>
#include <vector>

#include "script/script.h"
#include "script/scriptvalues.h"

namespace ravenpost::script {

constexpr std::size_t kMaxScriptLines = 1001;
constexpr std::size_t kMaxLineLength = 2048;      // a longer line makes the file invalid
constexpr std::size_t kMaxReceiveBuffer = 65536;  // while waiting, older bytes are dropped
constexpr double kWaitSlice = 0.25;               // how often a wait looks at the cancel flags

struct ScriptRun {
  explicit ScriptRun(ScriptContext& context) : Context(context) {}

  ScriptContext& Context;
  std::vector<std::string> Lines;  // `ScriptLines`
  bool LinesComplete = true;       // false: the file had too many or too long lines
  std::vector<Symbol> Symbols;     // `SymbolTable`

  ValueScope Scope() { return ValueScope{Symbols, Context.Variables}; }

  void Log(const std::string& text) const;
  void Com(const std::string& caption, const std::string& bytes) const;
  // Passwords in log texts are replaced by asterisks.
  std::string Masked(std::string text) const;

  bool LineLost() const;
  bool CancelSet() const;
  bool ShouldStop() const { return LineLost() || CancelSet(); }
  double Now() const;
  void WaitForInput(double seconds) const;
  // Moves what has arrived into ReceiveBuffer, with a com.log entry.
  void TakeArrivedInput() const;
  // Past kMaxReceiveBuffer, drops the oldest bytes but keeps at least the
  // last `keep` (so a partly received awaited text survives).
  void BoundReceiveBuffer(std::size_t keep) const;
  // A wait that input cannot cut short: what arrives is taken first.
  void Pause(double seconds) const;
};

// `LoadScript`: fills run.Lines; kScriptFileMissing or 0.
int LoadScript(ScriptRun& run, const std::string& path);
// The cleaned lines of a script text (comments, TABs, blanks); complete is
// false when the text has more than kMaxScriptLines or an over-long line.
std::vector<std::string> ScriptTextLines(const std::string& text, bool& complete);

// The commands: each returns 0 or a script error number; jump is the line to
// continue with, or -1 for the next one.
int IfCommand(ScriptRun& run, const std::string& u, std::size_t n, int& jump);
int WaitFor(ScriptRun& run, const std::string& u, std::size_t n, int& jump);
int Transmit(ScriptRun& run, const std::string& line);
void ScriptDelay(ScriptRun& run, double seconds);

}  // namespace ravenpost::script
