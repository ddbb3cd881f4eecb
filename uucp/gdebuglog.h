// Line layouts of the two g-protocol debug logs: the command log
// (uucpcmd.log), one entry per packet naming its fields, and the advanced
// log (uucpadv.log), a hex dump of every packet. Pure formatting; a header
// shorter than six bytes is shown as far as it goes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravenpost {

// `SimpleDebugPrint`: the entry for one packet header, ending with an empty line.
std::vector<std::string> SimpleDebugPrintLines(const std::string& time, const std::string& label,
                                               std::string_view header, std::size_t dataSize);

// The advanced log entry: caption line, control byte in binary, the fields,
// then the data rows (if any) and an empty line.
std::vector<std::string> AdvancedDumpLines(const std::string& time, const std::string& caption,
                                           std::string_view header, std::string_view data);

// "10 09 A2 AA 08 09": bytes as upper-case hex pairs separated by blanks.
std::string HexBytes(std::string_view bytes);
// Bytes as characters, those below 32 shown as ".".
std::string PrintableBytes(std::string_view bytes);

}  // namespace ravenpost
