// Text as the whole system reads it: paths joined, fixed-length fields
// trimmed, names compared ignoring case (ASCII letters only: the records
// are 8-bit text), lines split at the system's line ends, file names
// matched against a wildcard. Nothing here fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravenpost {

// `JoinPath`: folder + "/" + name, without doubling a trailing "/".
std::string JoinPath(std::string_view folder, std::string_view name);
// `TrimPadding`: drops trailing blanks and NUL characters.
std::string TrimPadding(std::string_view text);
// Blanks removed at both ends.
std::string Trim(std::string_view text);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Lines of a text: a line ends at CR LF or at a CR alone (a LF alone does
// not end a line); a last line without its end is kept.
std::vector<std::string> TextLines(std::string_view text);
// Lines of a text a person writes with any editor (distribution lists,
// reply texts): a LF alone ends a line as well.
std::vector<std::string> PersonTextLines(std::string_view text);
// "*" and "?" of a folder listing, ignoring case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace ravenpost
