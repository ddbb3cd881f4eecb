// Byte-string helpers of the script interpreter: ASCII case, blank trimming,
// the leading-number reading of script values and the symbol token form.
//
// All of them take any bytes and never fail; numbers too large to matter
// are clamped so that callers can range-check them without overflow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravenpost::script {

// "§" in the 8-bit character set of script files; reserved for tokens.
constexpr char kSymbolMark = '\xA7';
constexpr std::size_t kSymbolTokenLength = 4;
// Beyond this a number read from a script is clamped (it overflows anyway).
constexpr std::int64_t kNumberClamp = 1'000'000'000'000LL;

std::string UpperAscii(std::string_view text);
// Removes leading and trailing blanks (spaces only, as the script format has it).
std::string TrimBlanks(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);
bool Contains(std::string_view text, std::string_view part);
std::string TextAfter(std::string_view text, std::size_t count);

// The decimal number at the start of text ("-" allowed), 0 when none;
// leading blanks are skipped, the magnitude is clamped to kNumberClamp.
std::int64_t LeadingNumber(std::string_view text);
// As LeadingNumber, with a fraction allowed ("2.5").
double LeadingDecimal(std::string_view text);

// `SymbolToken`: the mark and the symbol number in three digits.
std::string SymbolToken(int number);
// The symbol number of the token at text[pos] (which holds the mark), or
// -1 when three digits do not follow.
int TokenNumberAt(std::string_view text, std::size_t pos);

// Case-insensitive find of an ASCII pattern.
std::size_t FindNoCase(std::string_view text, std::string_view pattern, std::size_t from = 0);

}  // namespace ravenpost::script
