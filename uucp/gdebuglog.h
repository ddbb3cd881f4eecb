// Line layouts of the two g-protocol debug logs: the command log
// (uucpcmd.log), one entry per packet naming its fields, and the advanced
// log (uucpadv.log), a hex dump of every packet. Pure formatting; a header
// shorter than six bytes is shown as far as it goes.
//
// Both logs hold plain lines (no event-line date prefix), each ended by
// CR LF; the file is opened when a g session starts and closed when it ends.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ravenpost {

// `SimpleDebugPrint`: the entry for one packet header, every line from
// column 10, ending with an empty line.
std::vector<std::string> SimpleDebugPrintLines(const std::string& time, const std::string& label,
                                               std::string_view header, std::size_t dataSize);

// The advanced log entry: caption line, control byte in binary, the fields,
// the note (if any: the check line of a received data packet), the data
// rows (if any) and an empty line.
std::vector<std::string> AdvancedDumpLines(const std::string& time, const std::string& caption, std::string_view header,
                                           std::string_view data, const std::string& note = {});

// One debug log for the length of a session. A log that cannot be opened
// writes nothing: the session goes on without it.
class DebugLogFile {
 public:
  DebugLogFile() = default;
  ~DebugLogFile() { Close(); }
  DebugLogFile(const DebugLogFile&) = delete;
  DebugLogFile& operator=(const DebugLogFile&) = delete;

  // `name` ("uucpcmd.log", "uucpadv.log") in HostSpoolDir, for appending.
  void Open(const std::string& name);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  // The text and CR LF; nothing when not open.
  void Line(std::string_view text);

 private:
  std::FILE* file_ = nullptr;
};

// "10 09 A2 AA 08 09": bytes as upper-case hex pairs separated by blanks.
std::string HexBytes(std::string_view bytes);
// Bytes as characters, those below 32 shown as ".".
std::string PrintableBytes(std::string_view bytes);

}  // namespace ravenpost
