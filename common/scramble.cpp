// Scrambling: a random start byte, then each byte added to the previous
// output byte and XORed with the next key character.
#include "common/scramble.h"

#include <random>

#include "common/fileio.h"

namespace ravenpost {

namespace {

// Turns a text into pairs of hex digits and back under a repeating key. The first pair carries the
// start byte, which is why the reader needs only the key. Both directions step through the key
// alike and chain on the previous scrambled byte, so a change to one loop must be mirrored in the
// other.
const char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, unsigned v) {
  out += kHex[(v >> 4) & 15];
  out += kHex[v & 15];
}

unsigned HexValue(std::string_view pair) {
  std::string p = Trim(pair);
  unsigned v = 0;
  for (char c : p) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return 0;  // not hexadecimal: reads as 0
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v & 255;
}

std::string Unscramble(std::string_view key, std::string_view text) {
  if (text.empty()) return {};
  unsigned s = HexValue(text.substr(0, 2));
  std::string out;
  std::size_t j = 0;
  for (std::size_t pos = 2; pos < text.size(); pos += 2) {
    unsigned v = HexValue(text.substr(pos, 2));
    // One-based key position that wraps after the last character: 1, 2, 3, 1 for a three-character
    // key. The key must not be empty here; ScramblePassword checks that.
    j = j < key.size() ? j + 1 : 1;
    unsigned x = v ^ static_cast<unsigned char>(key[j - 1]);
    out += static_cast<char>((x + 256 - s) % 256);
    s = v;
  }
  return out;
}

}  // namespace

std::string ScrambleWithStart(unsigned char start, std::string_view key, std::string_view text) {
  if (key.empty()) return {};
  unsigned s = start;
  std::string out;
  AppendHex(out, s);
  std::size_t j = 0;
  for (unsigned char c : text) {
    // With start 10, text "A" (65) and key "B" (66): 75 XOR 66 is 9, giving "0A09". Unscramble
    // computes 9 XOR 66 = 75, then 75 - 10 = 65.
    unsigned v = (c + s) % 256;
    j = j < key.size() ? j + 1 : 1;
    v ^= static_cast<unsigned char>(key[j - 1]);
    AppendHex(out, v);
    s = v;
  }
  return out;
}

std::string ScramblePassword(std::string_view mode, std::string_view key, std::string_view text) {
  if (key.empty()) return {};
  std::string m = UpperCase(mode);
  if (m == "E") {
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> fraction(0, 9999);
    // The result is 1 to 255, never 0.
    unsigned char start = static_cast<unsigned char>(fraction(random) % 255 + 1);
    return ScrambleWithStart(start, key, text);
  }
  if (m == "D") return Unscramble(key, text);
  return {};
}

}  // namespace ravenpost
