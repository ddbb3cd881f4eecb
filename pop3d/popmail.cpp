// Message text for RETR and TOP. Both read the file as it lies in the
// mailbox, one block at a time; only the "." doubling (and, for TOP, the
// line ends) touches the bytes, and only on the wire.
#include "pop3d/popmail.h"

#include <cstring>

namespace ravenpost {

std::string DotStuff(std::string_view text, bool& atLineStart) {
  std::string out;
  DotStuffInto(out, text, atLineStart);
  return out;
}

void DotStuffInto(std::string& out, std::string_view text, bool& atLineStart) {
  if (text.empty()) return;
  out.reserve(out.size() + text.size() + text.size() / 64 + 1);
  // Dots are rare in mail: look only at each dot and the byte before it,
  // and copy the runs between in one piece.
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  bool lineStart = atLineStart;
  while (const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<std::size_t>(end - p)))) {
    bool starts = dot == text.data() ? lineStart : (dot[-1] == '\n' || dot[-1] == '\r');
    if (starts) {
      out.append(run, static_cast<std::size_t>(dot - run));
      out += '.';
      run = dot;  // the dot itself goes out with the next run
    }
    p = dot + 1;
    if (p == end) break;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  atLineStart = text.back() == '\n' || text.back() == '\r';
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
