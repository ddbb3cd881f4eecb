// String constants: `ConvertStringConst` (the "<CR>", "<LF>", backslash and
// caret escapes) and `FinishStringValue` (blanks and "+" outside quotes
// dropped, quotes removed).
//
// Each escape step is repeated until its pattern is gone; the scan resumes
// just before the last replacement, which gives the same result as starting
// over while keeping long texts linear. Nothing here can fail.
#include <string_view>

#include "script/scriptpieces.h"
#include "script/scripttext.h"
#include "script/scriptvalues.h"

namespace ravenpost::script {

namespace {

void ReplaceUntilGone(std::string& s, std::string_view pattern, char with, bool noCase, bool keepAtEnd) {
  std::size_t from = 0;
  for (;;) {
    std::size_t p = noCase ? FindNoCase(s, pattern, from) : s.find(pattern, from);
    if (p == std::string::npos) return;
    if (keepAtEnd && p + pattern.size() == s.size()) return;
    s.replace(p, pattern.size(), 1, with);
    from = p >= pattern.size() - 1 ? p - (pattern.size() - 1) : 0;
  }
}

// "\\" becomes "\"; the scan goes on behind each replacement.
void CollapseBackslashPairs(std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
  }
  s = std::move(out);
}

// "^" + c: codes 64-95 and the lower-case letters give control characters.
void ConvertCarets(std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (s[i] == '^' && i + 1 < s.size() && next >= 64 && next <= 95) {
      out += static_cast<char>(next - 64);
      ++i;
    } else if (s[i] == '^' && i + 1 < s.size() && next >= 'a' && next <= 'z') {
      out += static_cast<char>(next - 96);
      ++i;
    } else {
      out += s[i];
    }
  }
  s = std::move(out);
}

}  // namespace

std::string ConvertStringConst(std::string_view text) {
  std::string s(text);
  ReplaceUntilGone(s, "<CR>", '\r', true, false);
  ReplaceUntilGone(s, "<LF>", '\n', true, false);
  ReplaceUntilGone(s, "\\\"", '"', false, true);
  ReplaceUntilGone(s, "\\^", '^', false, false);
  ReplaceUntilGone(s, "\\<", '<', false, false);
  CollapseBackslashPairs(s);
  ConvertCarets(s);
  return s;
}

std::string Flatten(const Pieces& pieces) {
  std::string out;
  for (const Piece& piece : pieces) out += piece.Raw ? "\"" + piece.Text + "\"" : piece.Text;
  return out;
}

bool FinishStringPieces(Pieces pieces, std::string& out) {
  for (Piece& piece : pieces) {
    if (!piece.Raw) piece.Text = ConvertStringConst(piece.Text);
  }
  // The inside-quotes flag carries from one pass into the next.
  bool inside = false;
  for (char dropped : {' ', '+'}) {
    for (Piece& piece : pieces) {
      if (piece.Raw) continue;
      std::string kept;
      for (char c : piece.Text) {
        if (c == '"') inside = !inside;
        if (c != dropped || inside) kept += c;
      }
      piece.Text = std::move(kept);
    }
  }
  out.clear();
  for (const Piece& piece : pieces) {
    for (char c : piece.Text) {
      if (piece.Raw || c != '"') out += c;
    }
    if (out.size() > kMaxValueLength) return false;
  }
  return true;
}

}  // namespace ravenpost::script
