// Byte-string helpers of the script interpreter (see scripttext.h). Only
// ASCII letters change case; every other byte passes through unchanged.
#include "script/scripttext.h"

#include <cctype>

namespace ravenpost::script {

namespace {

// Turns raw script text into trimmed or upper-case copies, numbers and symbol tokens, and searches
// it. The functions share no state and can be called in any order; results are new strings,
// numbers or offsets, so the caller's text is never changed. The number readers stop quietly at
// the first byte that does not fit, while the token reader and the search report a miss with -1 or
// npos.
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string TrimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string TextAfter(std::string_view text, std::size_t count) {
  // The size test comes first because substr throws when count lies past the end.
  return count >= text.size() ? std::string() : std::string(text.substr(count));
}

std::int64_t LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // Either sign is consumed, but only "-" negates; a sign without digits gives 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping after each digit keeps the next multiplication far inside 64 bits, however many
    // digits follow.
    if (value > kNumberClamp) value = kNumberClamp;
  }
  return negative ? -value : value;
}

double LeadingDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  double value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<double>(kNumberClamp)) value = static_cast<double>(kNumberClamp);
  }
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    // Each digit weighs a tenth of the one before: "2.5" adds 5 * 0.1 to 2. No whole digits are
    // needed, so ".5" gives 0.5.
    for (++i; i < text.size() && IsDigit(text[i]); ++i, scale /= 10) value += (text[i] - '0') * scale;
  }
  return negative ? -value : value;
}

// Number must be 0 to 999: 7 becomes the mark and "007", but 1000 would wrap to "000", symbol 0's
// token.
std::string SymbolToken(int number) {
  std::string token(1, kSymbolMark);
  token += static_cast<char>('0' + number / 100 % 10);
  token += static_cast<char>('0' + number / 10 % 10);
  token += static_cast<char>('0' + number % 10);
  return token;
}

int TokenNumberAt(std::string_view text, std::size_t pos) {
  if (pos + kSymbolTokenLength > text.size()) return -1;
  int number = 0;
  // Starts behind the mark, which the caller must have checked.
  for (std::size_t i = pos + 1; i < pos + kSymbolTokenLength; ++i) {
    if (!IsDigit(text[i])) return -1;
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

std::size_t FindNoCase(std::string_view text, std::string_view pattern, std::size_t from) {
  if (pattern.size() > text.size()) return std::string_view::npos;
  // An empty pattern matches at from, if that is within the text.
  for (std::size_t i = from; i + pattern.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < pattern.size() && UpperChar(text[i + k]) == UpperChar(pattern[k])) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace ravenpost::script
