// Line layouts of the g-protocol command and advanced debug logs. Only
// formatting happens here; the protocol decides when an entry is written.
// Short or odd headers are printed as they stand, never read past their end.
#include "uucp/gdebuglog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "common/fileio.h"
#include "common/settings.h"
#include "uucp/gprotocol.h"

namespace ravenpost {
namespace {

constexpr char kIndent[] = "         ";  // lines after the first start at column 10
constexpr std::size_t kRowBytes = 16;

// Reads past the end give 0 instead of undefined behaviour. A header too short to hold K is
// therefore reported as an illegal packet with K=0.
std::uint8_t At(std::string_view bytes, std::size_t i) {
  return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
}

std::string ControlName(int xxx) {
  switch (xxx) {
    case kClose: return "CLOSE";
    case kRj: return "NAK";
    case kSrj: return "SRJ";
    case kRr: return "ACK";
    case kInitC: return "INITC";
    case kInitB: return "INITB";
    case kInitA: return "INITA";
    default: return "Unknown control " + std::to_string(xxx);
  }
}

// The low three bits mean something different for each control type. INITB carries a size index,
// which is turned into bytes here. Types without a number give an empty string, and the caller
// then adds no line.
std::string ControlDetail(int xxx, int yyy) {
  switch (xxx) {
    case kRj:
    case kRr: return "Last OK pack: " + std::to_string(yyy);
    case kSrj: return "Retransmitt pack: " + std::to_string(yyy);
    case kInitA:
    case kInitC: return "No of TX Windows: " + std::to_string(yyy);
    case kInitB: return "TX Windows size: " + std::to_string(PacketSizeForIndex(yyy));
    default: return {};
  }
}

}  // namespace

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned because a negative char would index outside kDigits; 0xA2 becomes
  // "A2".
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string PrintableBytes(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    // Without the cast, bytes from 128 up would count as negative where char is signed and be
    // shown as dots. Each byte stays one character wide.
    if (static_cast<unsigned char>(c) < 32) c = '.';
  }
  return out;
}

std::vector<std::string> SimpleDebugPrintLines(const std::string& time, const std::string& label,
                                               std::string_view header, std::size_t dataSize) {
  const std::uint8_t k = At(header, kOffsetK);
  const std::uint8_t c = At(header, kOffsetControl);
  // The control byte is split as TT (two bits), XXX and YYY (three each). 0x22 is 00 100 010: TT
  // 0, XXX 4 (ACK), YYY 2.
  const int tt = c >> kTtShift;
  const int xxx = (c >> kXxxShift) & kFieldMask;
  const int yyy = c & kFieldMask;
  std::vector<std::string> lines{kIndent + time + " " + label};
  auto add = [&lines](const std::string& text) { lines.push_back(kIndent + text); };
  if (k == 0) {
    add("Illegal packet K=0");
  } else if (k == kControlK) {
    add("Control packet");
    add(ControlName(xxx));
    if (std::string detail = ControlDetail(xxx, yyy); !detail.empty()) add(detail);
  } else {
    add("Data packet: " + std::to_string(dataSize));
    // Any TT other than the short-data value is printed as long, so this line does not prove that
    // the type was valid.
    add(tt == kTtShortData ? "Data type: short data block" : "Data type: Long data block");
    add("Sequence number: " + std::to_string(xxx));
    add("Last ACK:ed pack: " + std::to_string(yyy));
  }
  lines.emplace_back();
  return lines;
}

std::vector<std::string> AdvancedDumpLines(const std::string& time, const std::string& caption, std::string_view header,
                                           std::string_view data, const std::string& note) {
  const std::uint8_t c = At(header, kOffsetControl);
  std::string first = time + " " + caption + HexBytes(header);
  if (At(header, kOffsetK) == kControlK) first += " |" + PrintableBytes(header) + "|";
  std::vector<std::string> lines{first};
  std::string bits;
  for (int bit = 7; bit >= 0; --bit) bits += ((c >> bit) & 1) ? '1' : '0';
  lines.push_back(bits);
  lines.push_back("TT=" + std::to_string(c >> kTtShift) + " XXX=" + std::to_string((c >> kXxxShift) & kFieldMask) +
                  " YYY=" + std::to_string(c & kFieldMask) + " ");
  if (!note.empty()) lines.push_back(note);
  for (std::size_t row = 0; row < data.size(); row += kRowBytes) {
    std::string_view part = data.substr(row, kRowBytes);
    lines.push_back(HexBytes(part) + " |" + PrintableBytes(part) + "|");
  }
  lines.emplace_back();
  return lines;
}

void DebugLogFile::Open(const std::string& name) {
  Close();
  // Never through a link planted in the spool folder, like every log.
  int fd = ::open(JoinPath(Settings().HostSpoolDir, name).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kMailFileMode);
  if (fd >= 0 && (file_ = ::fdopen(fd, "ab")) == nullptr) ::close(fd);
}

void DebugLogFile::Close() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  // Clearing the pointer lets the destructor run after an explicit Close without closing the file
  // twice.
  file_ = nullptr;
}

void DebugLogFile::Line(std::string_view text) {
  if (file_ == nullptr) return;
  // Written by length, since a string_view need not end in a zero byte.
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputs("\r\n", file_);
}

}  // namespace ravenpost
