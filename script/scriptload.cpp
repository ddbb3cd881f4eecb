// `LoadScript`: reads a script file into `ScriptLines` - lines end at CR LF,
// CR or LF (a person writes scripts with any editor, and a Linux editor
// saves LF alone), comments from the first ";" are cut, TABs become blanks.
//
// A file that cannot be opened gives kScriptFileMissing with its message. A
// file with more than kMaxScriptLines lines or an over-long line is read only
// as far as that point and marked incomplete; the run then refuses it.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "script/scriptrun.h"
#include "script/scripttext.h"

namespace ravenpost::script {

namespace {

constexpr std::size_t kMaxRawLineLength = 65536;

class LineCollector {
 public:
  bool Full() const { return !complete_; }
  bool Complete() const { return complete_; }
  std::vector<std::string> TakeLines() { return std::move(lines_); }

  void Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && complete_; ++i) {
      char c = data[i];
      if (c == '\r') {
        EndLine();
        after_cr_ = true;
        continue;
      }
      const bool pairedWithCr = c == '\n' && after_cr_;
      after_cr_ = false;
      if (pairedWithCr) continue;
      if (c == '\n') {
        EndLine();
        continue;
      }
      if (raw_.size() >= kMaxRawLineLength) {
        complete_ = false;
        return;
      }
      raw_ += c;
    }
  }

  void Finish() {
    if (complete_ && !raw_.empty()) EndLine();
  }

 private:
  void EndLine() {
    std::string line = TrimBlanks(raw_);
    raw_.clear();
    if (line.empty() || line.front() == ';') return;
    line.erase(std::min(line.find(';'), line.size()));
    for (char& c : line) {
      if (c == '\t') c = ' ';
    }
    line = TrimBlanks(line);
    if (line.size() > kMaxLineLength || lines_.size() >= kMaxScriptLines) {
      complete_ = false;
      return;
    }
    lines_.push_back(std::move(line));
  }

  std::vector<std::string> lines_;
  std::string raw_;
  bool after_cr_ = false;
  bool complete_ = true;
};

}  // namespace

std::vector<std::string> ScriptTextLines(const std::string& text, bool& complete) {
  LineCollector collector;
  collector.Feed(text.data(), text.size());
  collector.Finish();
  complete = collector.Complete();
  return collector.TakeLines();
}

int LoadScript(ScriptRun& run, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ScriptContext& context = run.Context;
    if (context.Beep) context.Beep();
    if (!context.SilentMode && context.ShowCriticalBox) context.ShowCriticalBox("Scriptfile is missing");
    run.Log("Scriptfile is missing");
    return kScriptFileMissing;
  }
  LineCollector collector;
  char buffer[8192];
  while (!collector.Full() && in.read(buffer, sizeof buffer).gcount() > 0) {
    collector.Feed(buffer, static_cast<std::size_t>(in.gcount()));
  }
  collector.Finish();
  run.LinesComplete = collector.Complete();
  run.Lines = collector.TakeLines();
  return 0;
}

}  // namespace ravenpost::script
