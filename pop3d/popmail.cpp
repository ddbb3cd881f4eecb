// Message text for RETR and TOP. Both read the file as it lies in the
// mailbox, one block at a time; only the "." doubling (and, for TOP, the
// line ends) touches the bytes, and only on the wire.
#include "pop3d/popmail.h"

namespace ravenpost {

std::string DotStuff(std::string_view text, bool& atLineStart) {
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 1);
  for (char c : text) {
    if (atLineStart && c == '.') out += '.';
    out += c;
    atLineStart = c == '\n' || c == '\r';
  }
  return out;
}

void TopLines::EndLine() {
  if (!inBody_) {
    if (lineEmpty_) {
      inBody_ = true;
      done_ = bodyLinesLeft_ <= 0;
    }
  } else if (--bodyLinesLeft_ <= 0) {
    done_ = true;
  }
  lineEmpty_ = true;
}

std::string TopLines::Take(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 64);
  for (char c : bytes) {
    if (done_) break;
    if (skipLf_) {
      skipLf_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r') {
      out += "\r\n";
      skipLf_ = true;
      EndLine();
      continue;
    }
    out += c;
    lineEmpty_ = false;
  }
  return out;
}

std::string TopLines::Finish() {
  if (done_ || lineEmpty_) return {};
  EndLine();
  return "\r\n";
}

}  // namespace ravenpost
