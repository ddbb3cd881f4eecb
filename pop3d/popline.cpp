// Line assembly for POP3 sessions: lines end at CR LF, even when the CR and
// the LF arrive in different chunks. Nothing here can grow past its caps.
#include "pop3d/popline.h"

namespace ravenpost {

bool PopLineBuffer::Append(std::string_view chunk) {
  bool completed = false;
  while (!chunk.empty()) {
    std::size_t lf = chunk.find('\n');
    std::string_view piece = chunk.substr(0, lf == std::string_view::npos ? chunk.size() : lf + 1);
    chunk.remove_prefix(piece.size());
    bool ended = piece.back() == '\n';
    // A LF ends the line only after a CR; the CR may close the partial line.
    bool crBefore = piece.size() >= 2 ? piece[piece.size() - 2] == '\r'
                                      : (!partial_.empty() && partial_.back() == '\r');
    if (!dropping_) {
      partial_.append(piece);
      // One byte of slack for a CR whose LF is still to come.
      if (partial_.size() > kMaxLineLength + 2 || (!ended && partial_.size() > kMaxLineLength + 1)) {
        dropping_ = true;
        char last = partial_.back();
        partial_.clear();
        if (last == '\r' && !ended) partial_ = "\r";  // remember a CR that may start CR LF
      }
    } else {
      partial_ = piece.back() == '\r' ? "\r" : "";
    }
    if (!ended || !crBefore) continue;
    if (dropping_) {
      dropping_ = false;
      partial_.clear();
      completed = Complete(Line{{}, true}) || completed;
    } else {
      completed = Complete(Line{std::move(partial_), false}) || completed;
      partial_.clear();
    }
  }
  return completed;
}

bool PopLineBuffer::Complete(Line line) {
  if (held_ + line.Text.size() > kMaxHeldBytes) return false;
  held_ += line.Text.size() + 1;  // an overlong marker costs a byte too
  lines_.push_back(std::move(line));
  return true;
}

std::optional<PopLineBuffer::Line> PopLineBuffer::Next() {
  if (lines_.empty()) return std::nullopt;
  Line line = std::move(lines_.front());
  lines_.pop_front();
  held_ -= line.Text.size() + 1;
  return line;
}

void PopLineBuffer::Clear() {
  lines_.clear();
  held_ = 0;
  partial_.clear();
  dropping_ = false;
}

}  // namespace ravenpost
