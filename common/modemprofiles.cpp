#include "common/modemprofiles.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <unordered_set>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/records.h"

namespace ravenpost {

namespace {

bool LessNoCase(std::string_view a, std::string_view b) { return LowerCase(a) < LowerCase(b); }

// Low byte first whatever the machine's byte order, as FieldBuffer::Int32 reads it back: 447
// (0x1BF) becomes BF 01 00 00.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

}  // namespace

std::string ModemProfile::Encode() const { return EncodeFields(kModemProfileFields, *this); }

ModemProfile ModemProfile::Decode(const std::string& bytes) {
  std::string raw = bytes;
  // Forces exactly one record: short input is filled with NUL and longer input cut, so every field
  // offset in the table lies inside the buffer.
  raw.resize(kLength, '\0');
  return DecodeFields(kModemProfileFields, raw);
}

// Takes the profiles by value because it rewrites their links; the caller's list keeps its own.
std::string EncodeModemFile(std::vector<ModemProfile> profiles) {
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    // A link left over from earlier is dropped; 0 stays for the last record of a make.
    profiles[i].NextOfMake = 0;
    for (std::size_t j = i + 1; j < profiles.size(); ++j)
      if (EqualsNoCase(Trim(profiles[j].Make), Trim(profiles[i].Make))) {
        // j is 0-based and links are 1-based. For makes A, B, A the links come out as 3, 0, 0.
        profiles[i].NextOfMake = static_cast<std::int32_t>(j + 1);
        break;
      }
  }
  std::string out = Le32(static_cast<std::uint32_t>(profiles.size()));
  for (const ModemProfile& p : profiles) out += p.Encode();
  return out;
}

std::vector<std::string> ModemProfiles::MakeNames() const {
  std::vector<std::string> names;
  for (const Make& m : Makes) names.push_back(m.Name);
  return names;
}

int ModemProfiles::MakePosition(std::string_view make) const {
  // `SearchModemList`: a binary search over the sorted makes.
  std::string key = LowerCase(Trim(make));
  // The comparison has to order names exactly as the sort in LoadModemProfiles does, or the binary
  // search misses makes that are present.
  auto it = std::lower_bound(Makes.begin(), Makes.end(), key,
                             [](const Make& m, const std::string& k) { return LowerCase(m.Name) < k; });
  // lower_bound gives the first make not less than the key, which may be a different one: with
  // makes A and C, a search for B lands on C and returns -1.
  if (it == Makes.end() || LowerCase(it->Name) != key) return -1;
  return static_cast<int>(it - Makes.begin());
}

// Every record is visited once, so a damaged chain cannot loop.
std::vector<const ModemProfile*> ModemProfiles::Chain(std::string_view make) const {
  const ModemProfiles& p = *this;
  std::vector<const ModemProfile*> chain;
  int pos = p.MakePosition(make);
  if (pos < 0) return chain;
  const std::string name = p.Makes[pos].Name;
  const auto count = static_cast<std::int64_t>(p.Records.size());
  std::vector<bool> seen(p.Records.size(), false);
  std::int64_t n = p.Makes[pos].FirstRecord;
  while (n >= 1 && n <= count && !seen[n - 1]) {
    const ModemProfile& r = p.Records[n - 1];
    if (!EqualsNoCase(Trim(r.Make), name)) break;
    seen[n - 1] = true;
    if (r.InUse()) chain.push_back(&r);
    n = r.NextOfMake != 0 ? r.NextOfMake : n + 1;
  }
  std::stable_sort(chain.begin(), chain.end(),
                   [](const ModemProfile* a, const ModemProfile* b) { return LessNoCase(a->Model, b->Model); });
  return chain;
}

std::vector<std::string> ModemProfiles::Models(std::string_view make) const {
  std::vector<std::string> models;
  for (const ModemProfile* r : Chain(make)) models.push_back(r->Model);
  return models;
}

int ModemProfiles::ModelPosition(std::string_view make, std::string_view model) const {
  std::vector<const ModemProfile*> chain = Chain(make);
  for (std::size_t i = 0; i < chain.size(); ++i)
    if (EqualsNoCase(chain[i]->Model, Trim(model))) return static_cast<int>(i);
  return -1;
}

const ModemProfile* ModemProfiles::Find(std::string_view make, std::string_view model) const {
  std::vector<const ModemProfile*> chain = Chain(make);
  int i = ModelPosition(make, model);
  return i < 0 ? nullptr : chain[i];
}

ModemProfiles LoadModemProfiles(const std::string& path) {
  ModemProfiles p;
  std::int64_t length = FileLength(path);
  if (length < 0) {
    p.Error = "Cannot find " + std::string(kModemFile) + " (" + path + ")";
    return p;
  }
  if (length == 0) {
    DeleteFile(path);
    return p;
  }
  try {
    File f(path, File::Mode::ReadThroughLink);
    const std::string head = f.ReadAt(0, 4);
    if (head.size() < 4) {
      p.Error = std::string(kModemFile) + " is damaged: " + std::to_string(length) + " bytes, no record count";
      return p;
    }
    const std::int32_t count = FieldBuffer(head).Int32(0);
    // The count is checked against the length before anything is sized
    // by it, so a damaged count costs no memory.
    const std::int64_t room = (length - 4) / static_cast<std::int64_t>(ModemProfile::kLength);
    if (count > kMaxModemProfiles) {
      p.Error = std::string(kModemFile) + " is damaged: it counts " + std::to_string(count) + " records, more than " +
                std::to_string(kMaxModemProfiles);
      return p;
    }
    if (count < 0 || count > room) {
      p.Error = std::string(kModemFile) + " is damaged: it counts " + std::to_string(count) + " records but holds " +
                std::to_string(room);
      return p;
    }
    const std::string body = f.ReadAt(4, static_cast<std::size_t>(count) * ModemProfile::kLength);
    if (body.size() != static_cast<std::size_t>(count) * ModemProfile::kLength) {
      p.Error = std::string(kModemFile) + " is damaged: it ends inside a record";
      return p;
    }
    p.Records.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
      p.Records.push_back(ModemProfile::Decode(body.substr(i * ModemProfile::kLength, ModemProfile::kLength)));
  } catch (const FileError& e) {
    ReportError(e.number(), "Proc:LoadModemData", e.what(), "");
    p.Error = std::string("Cannot read ") + kModemFile + ": " + e.what();
    p.Records.clear();
    return p;
  }
  // Each make once, found by its lower-case name: a file of many makes
  // costs no more than one pass.
  std::unordered_set<std::string> listed;
  for (std::size_t i = 0; i < p.Records.size(); ++i) {
    const ModemProfile& r = p.Records[i];
    std::string make = Trim(r.Make);
    if (!r.InUse() || make.empty()) continue;
    if (!listed.insert(LowerCase(make)).second) continue;
    p.Makes.push_back({make, static_cast<std::int32_t>(i + 1)});
  }
  std::stable_sort(p.Makes.begin(), p.Makes.end(), [](const ModemProfiles::Make& a, const ModemProfiles::Make& b) {
    return LessNoCase(a.Name, b.Name);
  });
  return p;
}

std::string ModemFilePath() {
  std::string inInstall = DataFilePath(kModemFile);
  if (FileExists(inInstall)) return inInstall;
  char exe[PATH_MAX];
  // readlink writes no terminating NUL, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return inInstall;
  std::string self(exe, static_cast<std::size_t>(n));
  std::string beside = ResolveName(self.substr(0, self.rfind('/')), kModemFile);
  // When neither place has the file, the install path is returned, and the loader's error then
  // names that path.
  return FileExists(beside) ? beside : inInstall;
}

bool AsksHardwareFlowControl(std::string_view make, std::string_view commands) {
  const std::string upperMake = UpperCase(make);
  const bool robotics = upperMake.find("ROBOTICS") != std::string::npos || upperMake.rfind("USR", 0) == 0;
  bool on = false;
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
    const char lead = commands[i];
    if (lead != '&' && lead != '\\') continue;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(commands[i + 1])));
    const char digit = i + 2 < commands.size() && std::isdigit(static_cast<unsigned char>(commands[i + 2]))
                           ? commands[i + 2]
                           : '0';
    const std::string command{lead, letter, digit};
    if (command == "&K3" || command == "\\Q2" || command == "\\Q3" || command == "&H1" || command == "&H3") on = true;
    if (command == "&K0" || command == "&K4" || command == "\\Q0" || command == "\\Q1" || command == "&H0" ||
        command == "&H2" || command == "&H4")
      on = false;
    if (robotics && letter == 'F' && lead == '&') on = digit == '1';
  }
  return on;
}

bool AsksHardwareFlowControl(const HostRecord& host) {
  return AsksHardwareFlowControl(TrimPadding(host.ModemMake),
                                 TrimPadding(host.ResetCommand) + TrimPadding(host.InitString));
}

bool AsksHardwareFlowControl(const ModemProfile& profile) {
  return AsksHardwareFlowControl(Trim(profile.Make), profile.ResetCommand + profile.InitString);
}

const char* FlowControlText(bool hardware) { return hardware ? "RTS/CTS" : "None"; }

void ApplyModemDefaults(HostRecord& h) {
  auto fill = [](std::string& field, const char* value) {
    // A field holding only blanks counts as empty.
    if (Trim(field).empty()) field = value;
  };
  fill(h.ConnectResponse, "CONNECT");
  fill(h.AttentionCommand, "AT");
  // The ^M is stored as the two characters shown; nothing here turns it into a carriage return.
  fill(h.HangUpCommand, "ATH^M");
  fill(h.ResetCommand, "ATZ^M");
  fill(h.AnswerCommand, "ATA^M");
  fill(h.DialPrefix, "ATDT");
  fill(h.ModemMake, "None");
  fill(h.BusyResponse, "BUSY");
  if (h.ModemMaxSpeed == 0) h.ModemMaxSpeed = 115200;
}

bool ApplyModemProfile(const ModemProfiles& profiles, std::string_view make, std::string_view model, HostRecord& host) {
  const ModemProfile* r = profiles.Find(make, model);
  if (r == nullptr) return false;
  host.ModemMake = r->Make;
  host.ModemModel = r->Model.empty() ? "Generic 2400 Baud Modem" : r->Model;
  host.ModemMaxSpeed = r->MaxSpeed;
  host.InitString = r->InitString.empty() ? "AT^M" : r->InitString;
  host.ConnectResponse = r->ConnectResponse;
  host.AttentionCommand = r->AttentionCommand;
  host.HangUpCommand = r->HangUpCommand;
  host.ResetCommand = r->ResetCommand;
  host.AnswerCommand = r->AnswerCommand;
  host.DialPrefix = r->DialPrefix;
  host.BusyResponse = r->BusyResponse;
  // The speed is the profile's; 0 becomes 115200 only when the host is stored.
  const std::int32_t speed = host.ModemMaxSpeed;
  ApplyModemDefaults(host);
  host.ModemMaxSpeed = speed;
  host.ModemMakeIndex = static_cast<std::int16_t>(profiles.MakePosition(make));
  host.ModemModelIndex = static_cast<std::int16_t>(profiles.ModelPosition(make, model));
  return true;
}

}  // namespace ravenpost
