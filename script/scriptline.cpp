// The run's view of the line and the logs: cancel and lost-line checks,
// bounded waits, taking input into ReceiveBuffer, and log sinks with the
// passwords masked.
//
// A run without a line behaves as on a lost line: nothing is sent, nothing
// arrives and waits end at once.
#include <algorithm>

#include "script/scriptrun.h"

namespace ravenpost::script {

namespace {

constexpr std::string_view kPasswordMask = "********";

void ReplaceEvery(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  for (std::size_t p = 0; (p = text.find(secret, p)) != std::string::npos; p += kPasswordMask.size()) {
    text.replace(p, secret.size(), kPasswordMask);
  }
}

}  // namespace

std::string ScriptRun::Masked(std::string text) const {
  ReplaceEvery(text, Context.Variables.Password);
  ReplaceEvery(text, Context.Variables.UucpPassword);
  return text;
}

void ScriptRun::Log(const std::string& text) const {
  if (Context.LogScript) Context.LogScript(Masked(text));
}

void ScriptRun::Com(const std::string& caption, const std::string& bytes) const {
  if (Context.ComLog) Context.ComLog(caption, Masked(bytes));
}

bool ScriptRun::LineLost() const {
  const UucpLine* line = Context.Line;
  if (line == nullptr || line->Line == nullptr) return true;
  return line->Lost();
}

bool ScriptRun::CancelSet() const {
  return Context.ScriptCancelled || (Context.Line != nullptr && Context.Line->CancelRequested);
}

double ScriptRun::Now() const {
  const UucpLine* line = Context.Line;
  return line != nullptr && line->Line != nullptr ? line->Line->Seconds() : 0.0;
}

void ScriptRun::WaitForInput(double seconds) const {
  UucpLine* line = Context.Line;
  if (line != nullptr && line->Line != nullptr) line->Line->WaitForInput(std::max(seconds, 0.0));
}

void ScriptRun::TakeArrivedInput() const {
  UucpLine* line = Context.Line;
  if (line == nullptr) return;
  std::string piece = line->PollLineInput();
  if (!piece.empty()) Com("Script-data received:(Waitfor cmd)", piece);
}

void ScriptRun::BoundReceiveBuffer(std::size_t keep) const {
  if (Context.Line == nullptr) return;
  std::string& buffer = Context.Line->ReceiveBuffer;
  std::size_t tail = std::max(kMaxReceiveBuffer / 2, keep);
  if (buffer.size() > kMaxReceiveBuffer && buffer.size() > tail) buffer.erase(0, buffer.size() - tail);
}

void ScriptRun::Pause(double seconds) const {
  TakeArrivedInput();
  BoundReceiveBuffer(0);
  WaitForInput(seconds);
}

}  // namespace ravenpost::script
