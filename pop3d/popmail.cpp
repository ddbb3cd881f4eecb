// Message text for RETR and TOP. Both read the file as it lies in the
// mailbox; only the "." doubling touches the bytes, and only on the wire.
#include "pop3d/popmail.h"

namespace ravenpost {

std::string DotStuff(std::string_view text, bool& atLineStart) {
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 1);
  for (char c : text) {
    if (atLineStart && c == '.') out += '.';
    out += c;
    atLineStart = c == '\n';
  }
  return out;
}

namespace {

// Cuts a file into lines read block by block, so a TOP of a few lines does
// not read a large message whole.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : file_(path, File::Mode::Read) {}
  // The next line without its end; false at the end of the file.
  bool Next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == block_.size()) {
        block_ = file_.Read(static_cast<std::size_t>(kBlockSize));
        pos_ = 0;
        if (block_.empty()) return !line.empty();
      }
      char c = block_[pos_++];
      if (skipLf_) {
        skipLf_ = false;
        if (c == '\n') continue;
      }
      if (c == '\r') {
        skipLf_ = true;
        return true;
      }
      line += c;
    }
  }

 private:
  File file_;
  std::string block_;
  std::size_t pos_ = 0;
  bool skipLf_ = false;  // a CR ended the last line; a LF behind it belongs to it
};

}  // namespace

std::string GetLinesFromMail(const std::string& path, std::int64_t lineCount) {
  std::string out;
  LineReader reader(path);
  std::string line;
  bool inBody = false;
  std::int64_t bodyLines = 0;
  while (reader.Next(line)) {
    if (inBody && ++bodyLines > lineCount) break;
    out += line;
    out += "\r\n";
    if (!inBody && line.empty()) inBody = true;
  }
  return out;
}

}  // namespace ravenpost
