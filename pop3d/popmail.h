// Message files as a POP3 session sends them: the file transfer in blocks
// of 4096 bytes (several of them at once when the socket takes them) with
// its pending block, the lines of TOP cut from the file
// block by block, and the doubling of a "." that begins a line so that
// clients, which remove it, get the stored text unchanged. Whatever the
// size of a message, a session holds at most a few blocks of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/fileio.h"

namespace ravenpost {

inline constexpr std::int64_t kBlockSize = 4096;
inline constexpr std::int32_t kTerminatorSent = -1;  // RestBytes once "." + CR LF is out
// Bytes of a TOP answer written to the session log.
inline constexpr std::size_t kTopLogExcerpt = 512;

// Adds a "." before every "." that begins a line. A line begins at the
// start of the text (when `atLineStart`) and after every LF or CR, a bare
// CR included: some clients end a line there, and must not take a "."
// behind it for the end of the message. `atLineStart` carries the state
// from one block to the next.
std::string DotStuff(std::string_view text, bool& atLineStart);
// The same, appended to `out`.
void DotStuffInto(std::string& out, std::string_view text, bool& atLineStart);
// The most of a message read and sent in one piece when the socket takes
// more than a block at a time.
inline constexpr std::int64_t kPieceSize = 64 * 1024;

// `GetLinesFromMail`, fed block by block: every line up to and including
// the first empty one, then at most `lineCount` more, each ended by CR LF
// (a line ends at CR LF or at a CR alone). A file without an empty line
// comes back whole.
class TopLines {
 public:
  explicit TopLines(std::int64_t lineCount) : bodyLinesLeft_(lineCount) {}
  // The lines taken from the next bytes of the file.
  std::string Take(std::string_view bytes);
  // At the end of the file: the line end of a last line that has none.
  std::string Finish();
  // The cut is reached: the rest of the file is not needed.
  bool Done() const { return done_; }

 private:
  void EndLine();
  std::int64_t bodyLinesLeft_;
  bool inBody_ = false;
  bool lineEmpty_ = true;
  bool skipLf_ = false;  // a CR ended the last line; a LF behind it belongs to it
  bool done_ = false;
};

// `FileTransfer`: the message file being sent by a session.
struct FileTransfer {
  bool Running = false;
  std::unique_ptr<File> FileHandle;  // held with an exclusive flock
  std::int32_t BlocksLeft = 0;
  std::int32_t RestBytes = 0;
  bool Pending = false;
  std::string PendingData;
  // Stuffing state and whether the file's last byte sent ended a line, so
  // the final "." always stands on a line of its own.
  bool AtLineStart = true;
  bool EndsWithCrLf = true;
  std::int64_t Length = 0;
  std::string Tail;  // the last two bytes read
  // TOP: the cut of the lines, and the start and length of the text for
  // the session log.
  std::optional<TopLines> Top;
  std::string TopExcerpt;
  std::int64_t TopBytes = 0;
};

}  // namespace ravenpost
