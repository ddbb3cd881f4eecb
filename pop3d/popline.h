// Line assembly for a POP3 session: received bytes are cut into lines at
// CR LF, whatever the chunks look like. Memory stays bounded: a line longer
// than kMaxLineLength is dropped as it arrives and comes out as one
// "overlong" line once its CR LF is in; complete lines waiting to be
// handled (behind RETR while the message goes out) are capped at
// kMaxHeldBytes, and lines beyond that are dropped.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace ravenpost {

class PopLineBuffer {
 public:
  static constexpr std::size_t kMaxLineLength = 4096;  // without its CR LF
  static constexpr std::size_t kMaxHeldBytes = 16 * kMaxLineLength;

  struct Line {
    std::string Text;       // with its CR LF; empty when Overlong
    bool Overlong = false;  // the line was dropped for its length
  };

  // True when the chunk completed a line that was kept (lines dropped for
  // want of room do not count).
  bool Append(std::string_view chunk);
  // The next complete line, or nothing while none has its CR LF yet.
  std::optional<Line> Next();
  bool HasLine() const { return !lines_.empty(); }
  void Clear();
  // Bytes held: complete lines and the partial one.
  std::size_t Size() const { return held_ + partial_.size(); }

 private:
  bool Complete(Line line);
  std::deque<Line> lines_;
  std::size_t held_ = 0;
  std::string partial_;    // bytes of the line not yet ended
  bool dropping_ = false;  // the partial line is too long and being skipped
};

}  // namespace ravenpost
