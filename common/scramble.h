// Password scrambling: a text of hex digits that the main program and
// Pickgate turn back into the password with the same key. It hides a
// password from a casual look at a file; it is not encryption.
#pragma once

#include <string>
#include <string_view>

namespace ravenpost {

// `ScramblePassword`: mode "E" scrambles, "D" unscrambles (either case);
// any other mode, or an empty key, gives the empty text.
std::string ScramblePassword(std::string_view mode, std::string_view key, std::string_view text);
// With an explicit start byte (1..255), so tests can fix the output.
std::string ScrambleWithStart(unsigned char start, std::string_view key, std::string_view text);

}  // namespace ravenpost
