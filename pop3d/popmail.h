// Message files as a POP3 session sends them: the file transfer in blocks
// of 4096 bytes with its pending block, the lines of TOP, and the doubling
// of a leading "." on every line so that clients, which remove it, get the
// stored text unchanged. A file that cannot be read raises FileError; the
// caller reports it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/fileio.h"

namespace ravenpost {

inline constexpr std::int64_t kBlockSize = 4096;
inline constexpr std::int32_t kTerminatorSent = -1;  // RestBytes once "." + CR LF is out

// Adds a "." before every line that begins with "." (a line begins at the
// start of the text, when `atLineStart`, and after every LF). `atLineStart`
// carries the state from one block to the next.
std::string DotStuff(std::string_view text, bool& atLineStart);

// `GetLinesFromMail`: every line up to and including the first empty one,
// then at most `lineCount` more, each ended by CR LF (a line ends at CR LF
// or at a CR alone). A file without an empty line comes back whole.
std::string GetLinesFromMail(const std::string& path, std::int64_t lineCount);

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
};

}  // namespace ravenpost
