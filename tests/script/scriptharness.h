// Runs a script text through RunScript on a FakeLine and records what the
// interpreter logged: script.log texts and com.log captions with their bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fakeline.h"
#include "script/script.h"
#include "testsupport.h"

namespace ravenpost::test {

class ScriptHarness {
 public:
  ScriptHarness() {
    uucp.Line = &line;
    context.Line = &uucp;
    context.SilentMode = true;
    context.Variables = {"joe", "se cr+et", "nuucp", "uupass", "remote", "local"};
    context.LogScript = [this](const std::string& text) { log.push_back(text); };
    context.ComLog = [this](const std::string& caption, const std::string& bytes) { com.emplace_back(caption, bytes); };
  }

  // Lines are given with "\n" and written with CR LF, as the programs save them.
  ScriptResult Run(const std::string& text) {
    std::string bytes;
    for (char c : text) bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteBytes(dir / "test.scp", bytes);
    context.ScriptPath = dir / "test.scp";
    return RunScript(context);
  }

  bool Logged(const std::string& text) const {
    for (const std::string& line : log) {
      if (line == text) return true;
    }
    return false;
  }

  TempDir dir;
  FakeLine line;
  UucpLine uucp;
  ScriptContext context;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>> com;
};

}  // namespace ravenpost::test
