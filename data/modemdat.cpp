// modemdat SOURCE OUTPUT: builds MODEMS.DAT from the readable profile
// table (data/modems.txt). Every value is checked against the width the
// record and the host record keep, so nothing is cut on the way to a host.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/modemprofiles.h"

namespace {

using ravenpost::ModemProfile;

// The text fields by their names in the source, with the width the host
// record keeps for each (less than the file for some).
struct NamedField {
  const char* Name;
  // Pointing at the member lets main use one table entry both to ask for the field's width in the
  // file and to store the value.
  std::string ModemProfile::*Member;
  std::size_t HostWidth;
};
const NamedField kFields[] = {
    {"make", &ModemProfile::Make, 30},
    {"model", &ModemProfile::Model, 30},
    {"init", &ModemProfile::InitString, 60},
    {"attention", &ModemProfile::AttentionCommand, 30},
    {"hangup", &ModemProfile::HangUpCommand, 30},
    {"reset", &ModemProfile::ResetCommand, 30},
    {"answer", &ModemProfile::AnswerCommand, 30},
    {"dial", &ModemProfile::DialPrefix, 30},
    {"busy", &ModemProfile::BusyResponse, 30},
    {"connect", &ModemProfile::ConnectResponse, 30},
};

// Matches the name exactly, case included, and gives null for an unknown one. "speed" is not in
// the table because it is a number; main handles it before calling this.
const NamedField* FindField(const std::string& name) {
  for (const NamedField& f : kFields)
    if (name == f.Name) return &f;
  return nullptr;
}

// Returns 1 so that a caller can report and pass on the exit status in one statement.
int Fail(const std::string& source, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), line, what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: modemdat SOURCE OUTPUT\n");
    return 2;
  }
  const std::string source = argv[1];
  std::vector<ModemProfile> profiles;
  try {
    std::string text = ravenpost::ReadFile(source);
    std::vector<std::string> lines;
    // The <= yields one more, empty line after a final newline: "a\n" gives "a" and "".
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
    bool open = false;
    int blockLine = 0;
    // Ends the open block, if there is one, so repeated blank lines do no harm. Errors name the
    // block's first line. The new profile is the last in the list and is compared with those
    // before it, ignoring case.
    auto close = [&]() -> int {
      if (!open) return 0;
      open = false;
      const ModemProfile& p = profiles.back();
      if (p.Make.empty() || p.Model.empty()) return Fail(source, blockLine, "a profile needs a make and a model");
      for (std::size_t i = 0; i + 1 < profiles.size(); ++i)
        if (ravenpost::EqualsNoCase(profiles[i].Make, p.Make) && ravenpost::EqualsNoCase(profiles[i].Model, p.Model))
          return Fail(source, blockLine, "the profile " + p.Make + " / " + p.Model + " is there twice");
      return 0;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int number = static_cast<int>(i + 1);
      std::string line = ravenpost::Trim(lines[i]);
      // Skipped before the blank test, so a comment line inside a block does not end it.
      if (!line.empty() && line[0] == '#') continue;
      if (line.empty()) {
        if (close() != 0) return 1;
        continue;
      }
      if (!open) {
        profiles.emplace_back();
        // Ids count from 1 in source order; inserting a block renumbers all those after it.
        profiles.back().ModemId = static_cast<std::int32_t>(profiles.size());
        open = true;
        blockLine = number;
      }
      std::size_t gap = line.find_first_of(" \t");
      std::string name = line.substr(0, gap);
      std::string value = gap == std::string::npos ? "" : ravenpost::Trim(line.substr(gap));
      ModemProfile& p = profiles.back();
      if (name == "speed") {
        char* end = nullptr;
        long v = std::strtol(value.c_str(), &end, 10);
        // The whole value must be digits strtol accepts: "9600x" stops at the x and is refused, as
        // are 0 and negative speeds.
        if (value.empty() || *end != '\0' || v <= 0 || v > 2147483647L)
          return Fail(source, number, "speed takes a number of bit/s: " + value);
        p.MaxSpeed = static_cast<std::int32_t>(v);
        continue;
      }
      const NamedField* field = FindField(name);
      if (field == nullptr) return Fail(source, number, "unknown field: " + name);
      // The narrower width decides: a make of 31 characters fails whatever the file allows, since
      // its host width is 30.
      const std::size_t width = std::min(field->HostWidth, ravenpost::ModemFieldWidth(field->Member));
      for (unsigned char c : value)
        if (c < 32 || c > 126) return Fail(source, number, name + " holds a character outside printable ASCII");
      if (value.size() > width)
        return Fail(source, number, name + " is longer than " + std::to_string(width) + " characters");
      // A field repeated within a block overwrites the earlier value.
      p.*(field->Member) = value;
    }
    // Without a final newline the last block is still open here and has not been checked.
    if (close() != 0) return 1;
    // Reached only when every profile has passed, so a faulty source leaves an existing output as
    // it was.
    ravenpost::WriteFileAtomic(argv[2], ravenpost::EncodeModemFile(profiles));
  } catch (const ravenpost::FileError& e) {
    std::fprintf(stderr, "modemdat: %s\n", e.what());
    return 1;
  }
  return 0;
}
