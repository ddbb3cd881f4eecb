// The rules a typed value must meet to be stored exactly as typed, with
// their refusals: whole numbers within a range, names without control
// characters or nothing but blanks, texts that fit their record field.
// The windows and ravenpostctl both call these, so a refusal names the
// same field and limit in either; nothing here cuts or clamps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravenpost {

// True when `text` holds a byte below 32 or DEL.
bool HoldsControlCharacters(std::string_view text);

// `text` as a whole number (optional sign, digits, nothing else) within
// low..high into `value`; otherwise the refusal, e.g. "The 'UUCP - port'
// must be a whole number from 1 to 32767!".
std::string CheckNumberText(const std::string& field, std::string_view text, long long low, long long high,
                            long long* value = nullptr);

// A text without control characters: "The 'TimeZone' may not hold
// control characters!".
std::string CheckPlainText(const std::string& field, std::string_view text);

// A name field: no control characters, and not only blanks (an empty one
// is the caller's own rule). "The 'Host setup name' may not hold control
// characters!", "The 'Host setup name' may not be only blanks!".
std::string CheckNameText(const std::string& field, std::string_view text);

// A text longer than its record field: "The 'Mail domain' may hold at
// most 30 characters!" followed by `why` when given.
std::string CheckTextWidth(const std::string& field, std::string_view text, std::size_t width,
                           const std::string& why = {});

// A typed character outside the records' 8-bit set (Latin-1).
std::string NotStorableRefusal(const std::string& field);

}  // namespace ravenpost
